// The DfuSe command layer: ST's DfuSe extension of USB DFU 1.1 (AN3156,
// UM0391) over the vendor DFU calls, and the status wait that runs between
// requests. Everything here runs synchronously on the caller's thread (the
// GUI thread in the window) and returns when the device work has ended.
#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "dfu/PollSleep.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// The bound of the status wait. A device may stay away from dfuIDLE for the
// largest bwPollTimeout it reported plus WAIT_GRACE_MS; then the wait gives up.
// The grace covers an STM32F4 ROM that reports 100 ms for a 128 KB sector
// erase taking up to 2 s at 3.3 V (DS8626) and holds the status reply
// meanwhile. A stuck device therefore costs about three seconds per wait.
constexpr quint32 WAIT_GRACE_MS = 3000;
// bwPollTimeout is 24 bits wide; we honour at most this much of it, well
// above the longest sector erase reported by STM32 parts (H7: 1000 ms).
constexpr quint32 MAX_POLL_MS = 10000;
// A device that reports 0 while busy is polled again at once, then at most
// once per millisecond.
constexpr quint32 MIN_BUSY_POLL_MS = 1;
// A stalled GETSTATUS is asked again, this many times at most and within the
// wait's bound, before the node counts as gone: a stall ends one request, not
// the device's presence (USB DFU 1.1, A.1: the device then reports dfuERROR,
// which the wait clears).
constexpr int MAX_STATUS_STALLS = 4;
constexpr quint32 STALL_RETRY_MS = 10;
// dfuERROR clears with one CLRSTATUS; dfuDNLOAD-IDLE and dfuUPLOAD-IDLE take
// two on devices that answer the first with dfuERROR. More means it never will.
constexpr int MAX_CLEARS = 4;

// DfuSe devices have one configuration and one DFU interface.
constexpr quint32 DFU_CONFIGURATION = 0;
constexpr quint32 DFU_INTERFACE = 0;
// On the info setting of Zemvar's bootloader, its region starts here; a short
// upload from it first puts the setting's upload path in order.
constexpr quint32 INFO_REGION_ADDRESS = 0x08000000;
constexpr quint32 INFO_PRIMING_LENGTH = 16;

const char *const RECONNECT_HINT = "Reconnect the node in DFU mode and press Scan again.";

// States in which the device is working and wants only GETSTATUS, after
// bwPollTimeout (USB DFU 1.1, 6.1.2 and A.2). A CLRSTATUS there would stall it.
bool isBusy(quint8 state)
{
    return state == dfu::dfuDNLOAD_SYNC || state == dfu::dfuDNBUSY || state == dfu::dfuMANIFEST_SYNC
        || state == dfu::dfuMANIFEST;
}

// Leaving succeeded when the device answers from the manifestation phase;
// after that it detaches and starts the application (AN3156, 5.5).
bool isManifesting(quint8 state)
{
    return state == dfu::dfuMANIFEST_SYNC || state == dfu::dfuMANIFEST
        || state == dfu::dfuMANIFEST_WAIT_RESET;
}

QString statusText(quint8 status)
{
    return QStringLiteral("%1 (%2)").arg(dfu::statusName(status), dfu::statusDescription(status));
}

// "STDFU_NODEVICE: the device is gone"
QString codeText(quint32 code)
{
    const QString name = dfuLibraryCodeName(code);
    const QString message = dfuLibraryCodeMessage(code);
    return message.isEmpty() || message == name ? name : QStringLiteral("%1: %2").arg(name, message);
}

// "STDFU_Dnload returned 305397792 (STDFU_NODEVICE: ...)": the call and its code in decimal.
QString callText(const char *call, quint32 code)
{
    return QStringLiteral("%1 returned %2 (%3)").arg(QLatin1String(call)).arg(code).arg(codeText(code));
}

} // namespace

DfuFirmware::IdleWait DfuFirmware::WaitForIdle(DfuDevice &device, WaitPoint point)
{
    QElapsedTimer clock;
    clock.start();
    DfuStatus status;
    const quint32 code = askStatus(device, status, clock, WAIT_GRACE_MS);
    if (code != STDFU_NOERROR) {
        IdleWait wait;
        wait.outcome = IdleWait::Outcome::Gone;
        wait.code = code;
        return wait;
    }
    return waitFrom(device, point, status);
}

quint32 DfuFirmware::askStatus(DfuDevice &device, DfuStatus &status, const QElapsedTimer &clock,
                               quint32 boundMs)
{
    for (int stalls = 0;; ++stalls) {
        const quint32 code = lib().STDFU_Getstatus(&device.handle, &status);
        if (code != STDFU_VENDOR_RQ_PB || stalls == MAX_STATUS_STALLS
            || quint64(clock.elapsed()) > boundMs)
            return code;
        QThread::msleep(STALL_RETRY_MS);
    }
}

// The bound (largest reported poll + WAIT_GRACE_MS) ends only a wait whose
// device still reports itself busy. A reply that shows it done is taken
// whenever it comes, however long a ROM held it through a slow erase; the
// states that want CLRSTATUS are bounded by MAX_CLEARS instead.
DfuFirmware::IdleWait DfuFirmware::waitFrom(DfuDevice &device, WaitPoint point, DfuStatus status)
{
    QElapsedTimer clock;
    clock.start();
    IdleWait wait;
    quint32 largestPoll = 0;
    int clears = 0;
    int busyPolls = 0;
    const bool afterRequest = point == WaitPoint::AfterRequest || point == WaitPoint::AfterDownload;
    // In the lean sequence a download may follow dfuDNLOAD-IDLE directly (USB DFU 1.1, A.2).
    const bool downloadIdleReady = point == WaitPoint::BeforeDownload || point == WaitPoint::AfterDownload;
    for (;;) {
        wait.bState = status.bState;
        const quint32 poll = std::min(status.bwPollTimeout, MAX_POLL_MS);
        largestPoll = std::max(largestPoll, poll);
        if (status.bState == dfu::dfuERROR && afterRequest && clears == 0 && !wait.refused) {
            wait.refused = true;
            wait.refusedStatus = status.bStatus;
        }
        if (status.bState == dfu::dfuIDLE || (downloadIdleReady && status.bState == dfu::dfuDNLOAD_IDLE)) {
            wait.outcome = wait.refused ? IdleWait::Outcome::Refused : IdleWait::Outcome::Idle;
            return wait;
        }
        wait.elapsedMs = quint32(clock.elapsed());
        if (isBusy(status.bState)) {
            if (wait.elapsedMs > largestPoll + WAIT_GRACE_MS) {
                wait.outcome = IdleWait::Outcome::Stuck;
                return wait;
            }
            // A device that asks for no wait is asked again at once, then no
            // more than once per millisecond.
            if (poll > 0 || busyPolls > 0)
                dfu::sleepForPoll(std::max(poll, MIN_BUSY_POLL_MS));
            ++busyPolls;
        } else {
            if (clears == MAX_CLEARS) {
                wait.outcome = IdleWait::Outcome::Stuck;
                return wait;
            }
            // Its code does not matter: a device that stalls CLRSTATUS shows
            // dfuERROR on the next GETSTATUS, and one that is gone fails it.
            lib().STDFU_Clrstatus(&device.handle);
            ++clears;
        }
        const quint32 code = askStatus(device, status, clock, largestPoll + WAIT_GRACE_MS);
        if (code != STDFU_NOERROR) {
            wait.outcome = IdleWait::Outcome::Gone;
            wait.code = code;
            return wait;
        }
    }
}

QString DfuFirmware::describeWait(const IdleWait &wait)
{
    const QString refusal = wait.refused
        ? QStringLiteral("the node refused it with %1").arg(statusText(wait.refusedStatus))
        : QString();
    switch (wait.outcome) {
    case IdleWait::Outcome::Idle:
        return QString();
    case IdleWait::Outcome::Refused:
        return refusal;
    case IdleWait::Outcome::Gone:
        return (wait.refused ? refusal + QStringLiteral(", then ") : QString())
            + QStringLiteral("the node stopped answering (%1)").arg(codeText(wait.code));
    case IdleWait::Outcome::Stuck:
        break;
    }
    return (wait.refused ? refusal + QStringLiteral(", then ") : QString())
        + QStringLiteral("the node stayed in %1 for %2 ms and did not return to dfuIDLE. %3")
              .arg(dfu::stateName(wait.bState))
              .arg(wait.elapsedMs)
              .arg(QLatin1String(RECONNECT_HINT));
}

bool DfuFirmware::fail(const DfuFailure &failure)
{
    setError(failure);
    qDebug().noquote() << failure.message;
    return false;
}

DfuFailure DfuFirmware::waitFailure(const IdleWait &wait, const QString &message, qint64 address)
{
    DfuFailure failure(DfuFailureKind::Refused, message, 0, address);
    if (wait.outcome == IdleWait::Outcome::Gone) {
        failure.kind = DfuFailure::kindOfCode(wait.code, false);
        failure.libraryCode = wait.code;
    } else if (wait.outcome == IdleWait::Outcome::Stuck) {
        failure.kind = DfuFailureKind::Stuck;
    }
    if (wait.refused)
        failure.deviceStatus = wait.refusedStatus;
    return failure;
}

DfuFailure DfuFirmware::stepFailure(const DownloadStep &step, const QString &message, qint64 address)
{
    if (step.dnloadCode != STDFU_NOERROR)
        return DfuFailure(DfuFailure::kindOfCode(step.dnloadCode, false), message, step.dnloadCode, address);
    return waitFailure(step.wait, message, address);
}

DfuFirmware::DownloadStep DfuFirmware::download(DfuDevice &device, const quint8 *bytes, quint32 length,
                                                quint16 blockNumber)
{
    DownloadStep step;
    // The lean sequence waits first only when the last reply did not show
    // the device ready.
    if (!lean() || !leanState_.ready) {
        const IdleWait before = WaitForIdle(device, lean() ? WaitPoint::BeforeDownload : WaitPoint::BeforeRequest);
        if (before.lost()) {
            step.kind = DownloadStep::Kind::Lost;
            step.reason = describeWait(before);
            step.wait = before;
            return step;
        }
    }
    leanState_.ready = false;
    const quint32 code = lib().STDFU_Dnload(&device.handle, bytes, length, blockNumber);
    if (code != STDFU_NOERROR) {
        step.kind = DownloadStep::Kind::Lost;
        step.reason = callText("STDFU_Dnload", code);
        step.dnloadCode = code;
        return step;
    }
    const IdleWait after = WaitForIdle(device, lean() ? WaitPoint::AfterDownload : WaitPoint::AfterRequest);
    leanState_.ready = after.idle() || after.outcome == IdleWait::Outcome::Refused;
    leanState_.state = after.bState;
    if (!after.idle()) {
        step.wait = after;
        step.kind = after.lost() ? DownloadStep::Kind::Lost : DownloadStep::Kind::Refused;
        step.reason = describeWait(after);
    }
    return step;
}

DfuFirmware::DownloadStep DfuFirmware::sendCommand(DfuDevice &device, quint8 command, quint32 address)
{
    const quint8 bytes[dfu::DFUSE_COMMAND_LENGTH] = {command, quint8(address), quint8(address >> 8),
                                                     quint8(address >> 16), quint8(address >> 24)};
    return download(device, bytes, sizeof(bytes), dfu::DFUSE_COMMAND_BLOCK);
}

bool DfuFirmware::SetAddressPointer(DfuDevice &device, quint32 address)
{
    clearError();
    if (device.closed) {
        qDebug() << "SetAddressPointer DFU not open";
        setError(DfuFailure(DfuFailureKind::NoDevice, tr("No node is open. Press Scan first.")));
        return false;
    }
    leanState_.pointerKnown = false;
    const DownloadStep step = sendCommand(device, dfu::DFUSE_CMD_SET_ADDRESS_POINTER, address);
    if (!step.done())
        return fail(stepFailure(
            step, QStringLiteral("Setting the address pointer to %1 failed: %2").arg(dfu::addressText(address), step.reason),
            address));
    leanState_.pointerKnown = true;
    leanState_.pointer = address;
    return true;
}

quint32 DfuFirmware::abortTransfer(DfuDevice &device)
{
    if (leanState_.ready && leanState_.state == dfu::dfuIDLE)
        return STDFU_NOERROR;
    const quint32 code = lib().STDFU_Abort(&device.handle);
    leanState_.ready = code == STDFU_NOERROR;
    leanState_.state = dfu::dfuIDLE;
    return code;
}

bool DfuFirmware::WriteBlock(DfuDevice &device, quint32 address, const quint8 *bytes, quint32 count,
                             quint32 blockIndex)
{
    clearError();
    if (count > device.transferSize) {
        qDebug() << "Block size too big " << count;
        setError(DfuFailure(DfuFailureKind::Other,
                            tr("A block of %1 bytes is longer than the node's transfer size of %2 bytes.")
                                .arg(count)
                                .arg(device.transferSize),
                            0, address));
        return false;
    }
    if (blockIndex > quint32(0xFFFF - dfu::DFUSE_FIRST_DATA_BLOCK))
        return fail(DfuFailure(DfuFailureKind::Other,
                               QStringLiteral("Writing block %1 failed: DfuSe numbers no block that far").arg(blockIndex)));
    // A block after a pointer the node did not take would land at the wrong address.
    if (blockIndex == 0 && !SetAddressPointer(device, address))
        return false;
    const quint16 blockNumber = quint16(blockIndex + dfu::DFUSE_FIRST_DATA_BLOCK);
    const DownloadStep step = download(device, bytes, count, blockNumber);
    if (!step.done()) {
        const quint32 at = address + blockIndex * device.transferSize;
        return fail(stepFailure(
            step, QStringLiteral("Writing block %1 at %2 failed: %3").arg(blockIndex).arg(dfu::addressText(at), step.reason),
            at));
    }
    return true;
}

// Zemvar's bootloader keeps the identity in its info setting; when the node
// has no such setting, the selection fails and Read's upload reads the address
// it was given instead. Refusals here are left to that upload to show.
DfuFailure DfuFirmware::enterInfoSetting(DfuDevice &device)
{
    const quint32 selected = lib().STDFU_SelectCurrentConfiguration(&device.handle, DFU_CONFIGURATION,
                                                                    DFU_INTERFACE, dfu::ZEMVAR_INFO_ALTERNATE);
    if (selected != STDFU_NOERROR) {
        // A device whose map shows the setting has it: the selection failed
        // on the way (a stall, an unplug), and reading elsewhere would pass
        // for an answer.
        const bool announced = std::any_of(device.sectors.cbegin(), device.sectors.cend(), [](const MemorySector &s) {
            return s.alternate == dfu::ZEMVAR_INFO_ALTERNATE;
        });
        if (!announced)
            return DfuFailure();
        return DfuFailure(DfuFailure::kindOfCode(selected, false), callText("STDFU_SelectCurrentConfiguration", selected),
                          selected);
    }
    const DownloadStep info = sendCommand(device, dfu::DFUSE_CMD_SET_ADDRESS_POINTER, INFO_REGION_ADDRESS);
    if (info.kind == DownloadStep::Kind::Lost)
        return stepFailure(info, info.reason, INFO_REGION_ADDRESS);
    quint8 scratch[INFO_PRIMING_LENGTH];
    lib().STDFU_Upload(&device.handle, scratch, sizeof(scratch), dfu::DFUSE_FIRST_DATA_BLOCK);
    const IdleWait primed = WaitForIdle(device, WaitPoint::AfterRequest);
    return primed.lost() ? waitFailure(primed, describeWait(primed), INFO_REGION_ADDRESS) : DfuFailure();
}

bool DfuFirmware::Read(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, quint16 blockNumber)
{
    clearError();
    // A read that fails leaves zeros, never what the buffer held before.
    if (buffer && count)
        std::memset(buffer, 0, count);
    if (device.closed) {
        qDebug() << "Read DFU not open";
        setError(DfuFailure(DfuFailureKind::NoDevice, tr("No node is open. Press Scan first.")));
        return false;
    }
    // The identity read keeps the sequence it was made with, whatever the caller chose.
    const RequestSequence chosen = sequence_;
    sequence_ = RequestSequence::Standard;
    forgetDeviceState();
    const bool read = readIdentity(device, address, count, buffer, blockNumber);
    sequence_ = chosen;
    forgetDeviceState();
    return read;
}

bool DfuFirmware::readIdentity(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer,
                               quint16 blockNumber)
{
    const QString readFailure = QStringLiteral("Reading %1 bytes at %2 failed: %3").arg(count);
    const DownloadStep pointer = sendCommand(device, dfu::DFUSE_CMD_SET_ADDRESS_POINTER, address);
    if (pointer.kind == DownloadStep::Kind::Lost)
        return fail(stepFailure(pointer, readFailure.arg(dfu::addressText(address), pointer.reason), address));

    DfuStatus before;
    QElapsedTimer clock;
    clock.start();
    const quint32 code = askStatus(device, before, clock, WAIT_GRACE_MS);
    if (code != STDFU_NOERROR)
        return fail(DfuFailure(DfuFailure::kindOfCode(code, false),
                               readFailure.arg(dfu::addressText(address), callText("STDFU_Getstatus", code)), code,
                               address));

    DfuFailure lost = enterInfoSetting(device);
    if (lost.failed()) {
        lost.message = readFailure.arg(dfu::addressText(address), lost.message);
        lost.address = address;
        return fail(lost);
    }
    if (before.bState != dfu::dfuIDLE) {
        const IdleWait cleared = waitFrom(device, WaitPoint::BeforeRequest, before);
        if (cleared.lost())
            return fail(waitFailure(cleared, readFailure.arg(dfu::addressText(address), describeWait(cleared)), address));
    }
    const quint32 upload = lib().STDFU_Upload(&device.handle, buffer, count, blockNumber);
    if (upload != STDFU_NOERROR) {
        if (buffer && count)
            std::memset(buffer, 0, count);
        qDebug() << "STDFU_Upload error";
        setError(DfuFailure(DfuFailure::kindOfCode(upload, false),
                            readFailure.arg(dfu::addressText(address), callText("STDFU_Upload", upload)), upload,
                            address));
        return false;
    }
    WaitForIdle(device, WaitPoint::AfterRequest);
    clearError();
    return true;
}

bool DfuFirmware::SelectAlternate(DfuDevice &device, quint8 alternate)
{
    clearError();
    if (device.closed) {
        setError(DfuFailure(DfuFailureKind::NoDevice, tr("No node is open. Press Scan first.")));
        return false;
    }
    const quint32 code =
        lib().STDFU_SelectCurrentConfiguration(&device.handle, DFU_CONFIGURATION, DFU_INTERFACE, alternate);
    if (code != STDFU_NOERROR)
        return fail(DfuFailure(DfuFailure::kindOfCode(code, false),
                               QStringLiteral("Selecting alternate setting %1 failed: %2")
                                   .arg(alternate)
                                   .arg(callText("STDFU_SelectCurrentConfiguration", code)),
                               code));
    // Hosts check the status after a selection and clear a dfuERROR it left.
    const IdleWait wait = WaitForIdle(device, WaitPoint::BeforeRequest);
    if (wait.lost())
        return fail(waitFailure(
            wait, QStringLiteral("After selecting alternate setting %1: %2").arg(alternate).arg(describeWait(wait)), -1));
    return true;
}

void DfuFirmware::throwEraseError(const DfuFailure &failure)
{
    setError(failure);
    qDebug().noquote() << failure.message;
    throw DfuError(failure);
}

void DfuFirmware::eraseSector(DfuDevice &device, const MemorySector &sector)
{
    // The lean sequence selects the setting once; a status request follows.
    if (!lean() || leanState_.alternate != qint32(dfu::FLASH_ALTERNATE)) {
        forgetDeviceState();
        const quint32 selected = lib().STDFU_SelectCurrentConfiguration(&device.handle, DFU_CONFIGURATION,
                                                                        DFU_INTERFACE, dfu::FLASH_ALTERNATE);
        if (selected != STDFU_NOERROR)
            throwEraseError(DfuFailure(DfuFailure::kindOfCode(selected, false),
                                       QStringLiteral("%1 before erasing the sector at %2. %3")
                                           .arg(callText("STDFU_SelectCurrentConfiguration", selected),
                                                dfu::addressText(sector.address), QLatin1String(RECONNECT_HINT)),
                                       selected, sector.address));
        leanState_.alternate = qint32(dfu::FLASH_ALTERNATE);
    }
    leanState_.pointerKnown = false;
    work_.eraseSent = true;
    const DownloadStep step = sendCommand(device, dfu::DFUSE_CMD_ERASE, sector.address);
    if (step.done())
        return;
    // A failed library call keeps the message that names the call first.
    if (step.dnloadCode != STDFU_NOERROR)
        throwEraseError(stepFailure(step,
                                    QStringLiteral("%1 while erasing the sector at %2. %3")
                                        .arg(step.reason, dfu::addressText(sector.address), QLatin1String(RECONNECT_HINT)),
                                    sector.address));
    throwEraseError(stepFailure(
        step, QStringLiteral("Erasing the sector at %1 failed: %2").arg(dfu::addressText(sector.address), step.reason),
        sector.address));
}

// Every erase runs with the flash setting selected, so only its own sectors
// can be erased: a DfuSe ROM erases internal flash alone (AN3156), and a
// region another setting announces would be refused there after the flash was
// already gone. Those are skipped like sectors whose type letter forbids the
// erase.
QString DfuFirmware::eraseSkipReason(const MemorySector &sector)
{
    if (!sector.erasable)
        return QStringLiteral("not erasable");
    if (sector.alternate != dfu::FLASH_ALTERNATE)
        return QStringLiteral("not in the flash setting");
    return QString();
}

bool DfuFirmware::erasesSector(const MemorySector &sector)
{
    return eraseSkipReason(sector).isEmpty();
}

bool DfuFirmware::EraseSectors(DfuDevice &device)
{
    return EraseSectors(device, device.sectors);
}

bool DfuFirmware::EraseSectors(DfuDevice &device, const QList<MemorySector> &sectors)
{
    clearError();
    work_ = NodeWork();
    int tick = 1;
    for (const MemorySector &sector : sectors) {
        const QString skip = eraseSkipReason(sector);
        if (skip.isEmpty()) {
            try {
                eraseSector(device, sector);
            } catch (const DfuError &error) {
                // A sector the node refused to erase is as it was; one it was
                // erasing when it was lost may be half erased.
                if (error.failure().kind == DfuFailureKind::Refused && work_.sectorsErased == 0)
                    work_.eraseSent = false;
                throw;
            }
            ++work_.sectorsErased;
        } else {
            qDebug().noquote() << QStringLiteral("Erase skips the sector at %1 of %2 (alternate setting %3): %4")
                                      .arg(dfu::addressText(sector.address), sector.name)
                                      .arg(sector.alternate)
                                      .arg(skip);
        }
        emit SetUpdateTick(tick);
        ++tick;
    }
    return true;
}

bool DfuFirmware::answersInDfuMode(DfuDevice &device)
{
    if (device.closed || !device.handle)
        return false;
    DfuStatus status;
    if (lib().STDFU_Getstatus(&device.handle, &status) != STDFU_NOERROR)
        return false;
    return status.bState == dfu::dfuIDLE || status.bState == dfu::dfuDNLOAD_IDLE
        || status.bState == dfu::dfuUPLOAD_IDLE || status.bState == dfu::dfuERROR;
}

bool DfuFirmware::LeaveDfu(DfuDevice &device, quint32 address)
{
    // The lean sequence keeps a pointer the device already holds.
    const bool pointed = lean() && !device.closed && leanState_.pointerKnown && leanState_.pointer == address;
    if (!pointed && !SetAddressPointer(device, address))
        return false;
    if (lean() && !leanState_.ready)
        WaitForIdle(device, WaitPoint::BeforeDownload);
    const quint32 sent = lib().STDFU_Dnload(&device.handle, nullptr, 0, dfu::DFUSE_COMMAND_BLOCK);
    // The device answers this one GETSTATUS from the manifestation phase and
    // then detaches: the CLRSTATUS and GETSTATUS after it normally find no
    // device, which is the leave succeeding. The lean sequence leaves them out.
    DfuStatus status;
    const quint32 answered = lib().STDFU_Getstatus(&device.handle, &status);
    if (!lean()) {
        lib().STDFU_Clrstatus(&device.handle);
        DfuStatus ignored;
        lib().STDFU_Getstatus(&device.handle, &ignored);
    }
    forgetDeviceState();
    if (sent != STDFU_NOERROR)
        return fail(DfuFailure(DfuFailure::kindOfCode(sent, false),
                               QStringLiteral("LeaveDfu: the request to leave DFU mode failed: %1")
                                   .arg(callText("STDFU_Dnload", sent)),
                               sent, address));
    if (answered != STDFU_NOERROR)
        return fail(DfuFailure(DfuFailure::kindOfCode(answered, false),
                               QStringLiteral("LeaveDfu: no answer to the request to leave DFU mode: %1")
                                   .arg(callText("STDFU_Getstatus", answered)),
                               answered, address));
    if (!isManifesting(status.bState)) {
        DfuFailure stayed(DfuFailureKind::Refused,
                          QStringLiteral("LeaveDfu: the node stayed in DFU mode (%1, %2). %3")
                              .arg(dfu::stateName(status.bState), statusText(status.bStatus),
                                   QLatin1String(RECONNECT_HINT)),
                          0, address);
        stayed.deviceStatus = status.bStatus;
        return fail(stayed);
    }
    return true;
}
