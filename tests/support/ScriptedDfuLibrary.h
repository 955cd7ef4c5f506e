#pragma once
// A scripted fake of the ten vendor DFU calls. It records every call as one
// line of text, in order, and answers from a script: per-call return codes,
// a queue of GETSTATUS replies, the descriptors and strings of a device, and
// the bytes that uploads return. Tests use it to see the exact request order
// or to inject a failure.

#include "dfu/DfuLibrary.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QQueue>
#include <QStringList>

class ScriptedDfuLibrary : public DfuLibrary {
public:
    // The log, one line per call, e.g. "Open path", "GetStatus", "ClrStatus", "Abort",
    // "Select alt=1", "Dnload block=0 len=5 21 00 70 00 08", "Upload block=2 len=184",
    // "GetDeviceDescriptor", "GetDFUDescriptor", "GetInterfaceDescriptor alt=0",
    // "GetStringDescriptor index=4".
    QStringList calls;

    // Return codes: the next calls of a function (by the name used in the log's
    // first word) return these codes in order; afterwards STDFU_NOERROR.
    QHash<QString, QQueue<quint32>> codes;
    // GETSTATUS replies in order; when empty, statusDefault.
    QQueue<DfuStatus> statuses;
    DfuStatus statusDefault{0, 0, 2, 0}; // OK, dfuIDLE
    // How long the next GETSTATUS calls hold their reply, in milliseconds, in
    // order (a ROM that answers only once a long erase is over).
    QQueue<int> statusDelaysMs;

    // The device.
    quint16 bcdDevice = 0x011A;
    quint16 wTransferSize = 1024;
    quint32 interfaceNumber = 0;
    QStringList alternates;           // layout text of each alternate setting
    QMap<int, quint8> iInterfaceOf;   // overrides of an alternate's string index (default 4 + alt)
    QHash<quint32, QByteArray> strings; // extra strings by index
    QByteArray uploadData;            // what every upload returns (padded with 0xFF)

    // Removes the first calls from the log (e.g. those of an open).
    void clearCalls() { calls.clear(); }

    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;
    quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) override;
    quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                   quint32 *alternateSettings, quint8 *functionalDescriptor) override;
    quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                         quint32 interfaceNumber, quint32 alternateSetting,
                                         quint8 *descriptor) override;
    quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                      quint32 length) override;
    quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                             quint32 interfaceNumber, quint32 alternateSetting) override;
    quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                         quint16 blockNumber) override;
    quint32 STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber) override;
    quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) override;
    quint32 STDFU_Clrstatus(DfuHandle *handle) override;
    quint32 STDFU_Abort(DfuHandle *handle) override;

private:
    quint32 next(const QString &function);
};
