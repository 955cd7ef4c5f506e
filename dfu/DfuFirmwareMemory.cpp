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
// before the 16-bit block number would overflow. The lean sequence frames
// each run with ABORT instead of status waits.
bool DfuFirmware::ReadMemory(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, int firstTick)
{
    clearError();
    if (buffer && count)
        std::memset(buffer, 0, count);
    if (device.closed || device.transferSize == 0) {
        setError(DfuFailure(DfuFailureKind::NoDevice, tr("No node is open. Press Scan first.")));
        return false;
    }
    const quint32 blockSize = device.transferSize;
    constexpr quint32 maxBlocksPerRun = 0xFFFF - dfu::DFUSE_FIRST_DATA_BLOCK;
    quint32 done = 0;
    while (done < count) {
        const quint32 runStart = address + done;
        if (!SetAddressPointer(device, runStart))
            return false;
        // The lean sequence leaves the device in dfuDNLOAD-IDLE, where an
        // upload would stall; ABORT takes it to dfuIDLE.
        if (lean() && abortTransfer(device) != STDFU_NOERROR && WaitForIdle(device).lost())
            return fail(DfuFailure(DfuFailureKind::Lost,
                                   QStringLiteral("Reading at %1 failed: the node did not return to dfuIDLE")
                                       .arg(dfu::addressText(runStart)),
                                   0, runStart));
        for (quint32 k = 0; done < count && k <= maxBlocksPerRun; ++k) {
            const quint32 length = std::min(blockSize, count - done);
            if (length < blockSize && k > 0)
                break; // a short chunk starts a run of its own
            leanState_.ready = false;
            const quint32 code = lib().STDFU_Upload(&device.handle, buffer + done, length,
                                                    quint16(dfu::DFUSE_FIRST_DATA_BLOCK + k));
            if (code != STDFU_NOERROR) {
                std::memset(buffer + done, 0, length);
                const IdleWait wait = WaitForIdle(device, WaitPoint::AfterRequest);
                const bool explained = wait.refused || wait.lost();
                const QString why = explained
                    ? describeWait(wait)
                    : QStringLiteral("%1 (%2)").arg(dfuLibraryCodeName(code), dfuLibraryCodeMessage(code));
                const QString message = QStringLiteral("Reading %1 bytes at %2 failed: %3")
                                            .arg(length)
                                            .arg(dfu::addressText(address + done), why);
                return fail(explained ? waitFailure(wait, message, address + done)
                                      : DfuFailure(DfuFailure::kindOfCode(code, false), message, code, address + done));
            }
            done += length;
            if (firstTick >= 0)
                emit SetUpdateTick(firstTick + int((done - 1) / blockSize));
        }
        if (lean()) {
            // ABORT ends the upload; the device is then in dfuIDLE.
            if (abortTransfer(device) == STDFU_NOERROR)
                continue;
        }
        const IdleWait wait = WaitForIdle(device, WaitPoint::AfterRequest);
        if (wait.lost() || wait.refused)
            return fail(waitFailure(
                wait, QStringLiteral("Reading at %1 failed: %2").arg(dfu::addressText(runStart), describeWait(wait)),
                runStart));
    }
    return true;
}
