// Reading device memory back, for verification and for tools that dump a node.

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"

#include <algorithm>
#include <cstring>

// The pointer is set once per run of uploads; upload k of a run (wValue 2 + k)
// then reads at pointer + k x transferSize by DfuSe addressing (AN3156), and
// consecutive uploads need no status wait between them: the device stays in
// dfuUPLOAD-IDLE (USB DFU 1.1, A.2). A run ends before a short last chunk,
// whose offset some devices count in units of the request's own length, and
// before the 16-bit block number would overflow.
bool DfuFirmware::ReadMemory(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer)
{
    clearError();
    if (buffer && count)
        std::memset(buffer, 0, count);
    if (device.closed || device.transferSize == 0) {
        setError(tr("No node is open. Press Scan first."));
        return false;
    }
    const quint32 blockSize = device.transferSize;
    constexpr quint32 maxBlocksPerRun = 0xFFFF - dfu::DFUSE_FIRST_DATA_BLOCK;
    quint32 done = 0;
    while (done < count) {
        const quint32 runStart = address + done;
        if (!SetAddressPointer(device, runStart))
            return false;
        for (quint32 k = 0; done < count && k <= maxBlocksPerRun; ++k) {
            const quint32 length = std::min(blockSize, count - done);
            if (length < blockSize && k > 0)
                break; // a short chunk starts a run of its own
            const quint32 code = lib().STDFU_Upload(&device.handle, buffer + done, length,
                                                    quint16(dfu::DFUSE_FIRST_DATA_BLOCK + k));
            if (code != STDFU_NOERROR) {
                std::memset(buffer + done, 0, length);
                const IdleWait wait = WaitForIdle(device, WaitPoint::AfterRequest);
                const QString why = wait.refused || wait.lost()
                    ? describeWait(wait)
                    : QStringLiteral("%1 (%2)").arg(dfuLibraryCodeName(code), dfuLibraryCodeMessage(code));
                return fail(QStringLiteral("Reading %1 bytes at %2 failed: %3")
                                .arg(length)
                                .arg(dfu::addressText(address + done), why));
            }
            done += length;
        }
        const IdleWait wait = WaitForIdle(device, WaitPoint::AfterRequest);
        if (wait.lost() || wait.refused)
            return fail(QStringLiteral("Reading at %1 failed: %2").arg(dfu::addressText(runStart), describeWait(wait)));
    }
    return true;
}
