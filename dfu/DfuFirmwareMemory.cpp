// Reading device memory back, for verification and for tools that dump a node.

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"

#include <algorithm>
#include <cstring>

bool DfuFirmware::ReadMemory(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer)
{
    clearError();
    if (buffer && count)
        std::memset(buffer, 0, count);
    if (device.closed || device.transferSize == 0) {
        setError(tr("No node is open. Press Scan first."));
        return false;
    }
    // The pointer is set before every chunk, which is then uploaded as block
    // number 2: the chunk lands at the pointer whether the device multiplies
    // later block numbers by its own transfer size or by the request's length
    // (both are found on DfuSe devices).
    for (quint32 done = 0; done < count;) {
        const quint32 at = address + done;
        const quint32 length = std::min<quint32>(device.transferSize, count - done);
        if (!SetAddressPointer(device, at))
            return false;
        const quint32 code = lib().STDFU_Upload(&device.handle, buffer + done, length, dfu::DFUSE_FIRST_DATA_BLOCK);
        const IdleWait wait = WaitForIdle(device, WaitPoint::AfterRequest);
        if (code != STDFU_NOERROR || !wait.idle()) {
            std::memset(buffer + done, 0, length);
            const QString why = code != STDFU_NOERROR && !wait.refused
                ? QStringLiteral("%1 (%2)").arg(dfuLibraryCodeName(code), dfuLibraryCodeMessage(code))
                : describeWait(wait);
            return fail(QStringLiteral("Reading %1 bytes at 0x%2 failed: %3")
                            .arg(length)
                            .arg(QString::number(at, 16).rightJustified(8, QLatin1Char('0')).toUpper(), why));
        }
        done += length;
    }
    return true;
}
