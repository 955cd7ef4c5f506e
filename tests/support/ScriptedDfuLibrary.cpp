/*
 * Logs a call first and then takes its return code from the queue under its name, so a call that
 * is scripted to fail still shows in the log. The descriptor calls fill their output whatever the
 * code is, while open, string, upload and status hand out a result only on STDFU_NOERROR. Status
 * replies have a queue of their own, so a test can fail the transfer itself or let it succeed and
 * report a device error.
 */
#include "ScriptedDfuLibrary.h"

#include <QThread>

#include <cstring>

namespace {
class FakeHandle : public DfuLibraryHandle {};
} // namespace

quint32 ScriptedDfuLibrary::next(const QString &function)
{
    // Looking up with find() adds no empty queue for a function without a script. With one code
    // queued for "Dnload", the first call returns it and the second succeeds.
    auto it = codes.find(function);
    if (it == codes.end() || it->isEmpty())
        return STDFU_NOERROR;
    return it->dequeue();
}

quint32 ScriptedDfuLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    calls << QStringLiteral("Open %1").arg(QString::fromLocal8Bit(path));
    const quint32 code = next(QStringLiteral("Open"));
    if (code == STDFU_NOERROR)
        *handle = std::make_shared<FakeHandle>();
    return code;
}

quint32 ScriptedDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *, quint8 *descriptor)
{
    calls << QStringLiteral("GetDeviceDescriptor");
    // The caller's buffer needs room for 18 bytes. USB puts the low byte first, so the default
    // bcdDevice 0x011A goes out as 1A 01.
    const quint8 bytes[18] = {18, 1, 0x00, 0x01, 0, 0, 0, 64, 0x83, 0x04, 0x11, 0xDF,
                              quint8(bcdDevice & 0xFF), quint8(bcdDevice >> 8), 1, 2, 3, 1};
    std::memcpy(descriptor, bytes, sizeof(bytes));
    return next(QStringLiteral("GetDeviceDescriptor"));
}

quint32 ScriptedDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *, quint32 *number, quint32 *count,
                                                   quint8 *functional)
{
    calls << QStringLiteral("GetDFUDescriptor");
    *number = interfaceNumber;
    *count = quint32(alternates.size());
    // The transfer size is low byte first too: 1024 becomes 00 04.
    const quint8 bytes[9] = {9, 0x21, 0x0B, 0xFF, 0x00, quint8(wTransferSize & 0xFF),
                             quint8(wTransferSize >> 8), 0x1A, 0x01};
    std::memcpy(functional, bytes, sizeof(bytes));
    return next(QStringLiteral("GetDFUDescriptor"));
}

quint32 ScriptedDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *, quint32, quint32 number,
                                                         quint32 alt, quint8 *descriptor)
{
    calls << QStringLiteral("GetInterfaceDescriptor alt=%1").arg(alt);
    const quint8 iInterface = iInterfaceOf.value(int(alt), quint8(4 + alt));
    const quint8 bytes[9] = {9, 4, quint8(number), quint8(alt), 0, 0xFE, 0x01, 0x02, iInterface};
    std::memcpy(descriptor, bytes, sizeof(bytes));
    return next(QStringLiteral("GetInterfaceDescriptor"));
}

quint32 ScriptedDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *, quint32 index, char *buffer,
                                                      quint32 length)
{
    calls << QStringLiteral("GetStringDescriptor index=%1").arg(index);
    QByteArray text = strings.value(index);
    // Alternate a's layout text sits at the index its descriptor names.
    for (int alt = 0; alt < alternates.size(); ++alt) {
        // With no overrides, index 5 gives the text of alternate 1. An entry in strings for the
        // same index wins over the layout text.
        if (iInterfaceOf.value(alt, quint8(4 + alt)) == index && !strings.contains(index))
            text = alternates.at(alt).toUtf8();
    }
    const quint32 code = next(QStringLiteral("GetStringDescriptor"));
    if (code == STDFU_NOERROR && length > 0) {
        // One byte is kept for the end mark: a length of 4 takes three bytes of text and a zero.
        // The check for length 0 above keeps length - 1 from wrapping round.
        const quint32 n = qMin(quint32(text.size()), length - 1);
        std::memcpy(buffer, text.constData(), n);
        buffer[n] = 0;
    }
    return code;
}

quint32 ScriptedDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *, quint32, quint32, quint32 alt)
{
    calls << QStringLiteral("Select alt=%1").arg(alt);
    return next(QStringLiteral("Select"));
}

quint32 ScriptedDfuLibrary::STDFU_Dnload(DfuHandle *, const quint8 *buffer, quint32 length,
                                         quint16 block)
{
    // Length alone decides what is shown, so a data block of five bytes or fewer would appear with
    // its bytes too.
    QString line = QStringLiteral("Dnload block=%1 len=%2").arg(block).arg(length);
    // Commands are short: show their bytes; data blocks only by length.
    if (length > 0 && length <= 5)
        line += QLatin1Char(' ')
            + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(buffer), int(length)).toHex(' '));
    calls << line;
    return next(QStringLiteral("Dnload"));
}

quint32 ScriptedDfuLibrary::STDFU_Upload(DfuHandle *, quint8 *buffer, quint32 length, quint16 block)
{
    calls << QStringLiteral("Upload block=%1 len=%2").arg(block).arg(length);
    const quint32 code = next(QStringLiteral("Upload"));
    if (code == STDFU_NOERROR) {
        // Filling first gives the padding: 10 bytes of uploadData and a length of 16 leave six
        // bytes of 0xFF. The block number does not move the start.
        std::memset(buffer, 0xFF, length);
        std::memcpy(buffer, uploadData.constData(), qMin(quint32(uploadData.size()), length));
    }
    return code;
}

quint32 ScriptedDfuLibrary::STDFU_Getstatus(DfuHandle *, DfuStatus *status)
{
    calls << QStringLiteral("GetStatus");
    // The delay is used up before the return code is known, so a failing call waits as well.
    if (!statusDelaysMs.isEmpty())
        QThread::msleep(ulong(statusDelaysMs.dequeue()));
    const quint32 code = next(QStringLiteral("GetStatus"));
    // A failed call leaves the queue of replies alone; the next successful one gets the reply that
    // was due.
    if (code == STDFU_NOERROR)
        *status = statuses.isEmpty() ? statusDefault : statuses.dequeue();
    return code;
}

quint32 ScriptedDfuLibrary::STDFU_Clrstatus(DfuHandle *)
{
    calls << QStringLiteral("ClrStatus");
    return next(QStringLiteral("ClrStatus"));
}

quint32 ScriptedDfuLibrary::STDFU_Abort(DfuHandle *)
{
    calls << QStringLiteral("Abort");
    return next(QStringLiteral("Abort"));
}
