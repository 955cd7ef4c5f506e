#pragma once
// The human-readable output of artnet-dfu: the device list, a device's
// memory map and a firmware file's structure, as plain text for a terminal.

#include "cli/DeviceReport.h"
#include "firmware/DfuSeFile.h"

#include <QList>
#include <QString>

class TextOutput {
public:
    // One line per device: index, serial, description and path.
    static QString deviceList(const QList<DfuDeviceInfo> &devices);
    // A device's bootloader, identity, transfer size and memory map table.
    static QString device(const DeviceReport &report);
    // A file's structure, suffix, CRC and flash's verdict: refusal says why
    // flash would refuse it, empty when it would take it.
    static QString check(const QString &path, const DfuSeFile::Check &check, const DfuSeFile::Info &info,
                         const QString &refusal);

    // "0x0800C000".
    static QString hex32(quint64 value);
    // Text that came from outside (a device's strings, its identity, a
    // name) as a terminal may show it: control characters written as \n,
    // \r, \t or \xNN, so that none moves the cursor or clears the screen.
    static QString shown(const QString &text);
    // "16 KiB" for whole KiB, "512 bytes" otherwise.
    static QString size(quint64 bytes);
};
