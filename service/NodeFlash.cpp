/*
 * Takes one node from its interface path to a finished NodeResult. run() and runFromApplication()
 * both lead to flash(); the second first calls switchToDfu() and hands on the run-time path as
 * switchedFrom. flash() scans, opens the node, reads its identity and applies the bootloader rule
 * and the fit check before the update may erase anything, then waits for the restart where one is
 * expected. Each way out of flash() passes through ended(), which stamps and logs the result. A
 * NodeControl, when given, receives copies of the record along the way and supplies the stop.
 */
#include "service/NodeFlash.h"

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "dfu/DriverRoutes.h"
#include "dfu/NodeIdentity.h"
#include "dfu/RestartWatch.h"
#include "dfu/RuntimeSwitch.h"
#include "service/NodeStateText.h"
#include "service/PhaseTracker.h"
#include "dfu/PrintableText.h"
#include "service/RunLog.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// The cure of a refused open, said in full: the README may not be at hand.
const char *const PermissionHint =
    "On Linux the udev rule 70-zemvar-artnet-dfu.rules gives the user at the machine access to the nodes "
    "(installed into lib/udev/rules.d; in the source at packaging/linux/): install it, then plug the node in "
    "again.";

// Why a node with this identity must not be written under requirement;
// empty when it may. A node without the marker counts as the chip's standard
// bootloader, as Scan and info show it (the ROMs refuse the identity read).
QString guardRefusal(const NodeIdentity &identity, const FlashJob &job)
{
    // The job may bring its own wording for the rule in force; without it the command-line option
    // is named.
    const auto rule = [&job](const char *option) {
        return job.requireRule.isEmpty() ? QStringLiteral("--require %1 is in force").arg(QLatin1String(option))
                                         : job.requireRule;
    };
    // With BootloaderRequirement::Any neither test applies, so a node whose identity is unknown
    // passes here too. Under the other two requirements such a node has already been ended by
    // flash().
    if (job.require == BootloaderRequirement::Zemvar && !identity.zemvar)
        return QStringLiteral("the chip's standard bootloader answered, and %1; nothing was written").arg(rule("zemvar"));
    if (job.require == BootloaderRequirement::Standard && identity.zemvar)
        return QStringLiteral("Zemvar's bootloader answered, and %1; nothing was written").arg(rule("standard"));
    return QString();
}

// Completes a result for return: sets the outcome, exit code, reason and total time and writes the
// log line. It works on its own copy, so the caller must use what is returned. The failure kind is
// not a parameter: a caller that knows one sets result.kind before the call.
NodeResult ended(NodeResult result, NodeResult::Outcome outcome, ExitCode code, const QString &reason,
                 const QElapsedTimer &clock)
{
    result.outcome = outcome;
    result.code = code;
    result.reason = reason;
    result.totalMs = clock.elapsed();
    qDebug().noquote() << result.line();
    return result;
}

} // namespace

QString NodeFlash::openFailureText(int index, const DfuDeviceInfo &info, const DfuFailure &failure)
{
    // The description comes from the device, so it goes through printableText() before it is
    // shown.
    const QString node = QStringLiteral("Device %1 (%2)").arg(index).arg(printableText(info.description));
    switch (failure.kind) {
    case DfuFailureKind::AccessDenied:
        // A missing driver is refused access too, but its text names its own cure.
        if (failure.libraryCode == STDFU_NODRIVER)
            return node + QStringLiteral(" could not be opened: ") + dfuLibraryCodeMessage(STDFU_NODRIVER)
                + QLatin1Char('.');
        return node + QStringLiteral(" could not be opened: no permission. ") + QLatin1String(PermissionHint);
    case DfuFailureKind::Busy:
        return node + QStringLiteral(" is in use by another program (the Artnet Updater window, dfu-util or another "
                                     "artnet-dfu): close it, then try again.");
    case DfuFailureKind::NoDevice:
        return node + QStringLiteral(" is gone: it was unplugged or left DFU mode. Put it back into DFU mode, then "
                                     "try again.");
    // Kinds without a cure of their own fall through to the failure's own message below.
    default:
        break;
    }
    return node + QStringLiteral(" could not be opened: ") + failure.message;
}

NodeResult NodeFlash::run(const std::shared_ptr<usb::UsbTransport> &transport, const QString &path,
                          const FlashJob &job, const NodeProgress &progress, NodeControl *control,
                          const std::shared_ptr<VendorDriverPath> &vendor)
{
    // The empty switchedFrom marks a node found in DFU mode: flash() then does not end it for a
    // stop that comes before the erase.
    return flash(transport, path, job, progress, control, QString(), vendor);
}

QString NodeFlash::stoppedBeforeEraseText(const QString &name)
{
    return QStringLiteral("stopped before anything was erased: %1 was switched to DFU mode and stays there, with its "
                          "firmware as it was; flash it again, or replug it to start its application")
        .arg(name);
}

NodeResult NodeFlash::flash(const std::shared_ptr<usb::UsbTransport> &transport, const QString &path,
                            const FlashJob &job, const NodeProgress &progress, NodeControl *control,
                            const QString &switchedFrom, const std::shared_ptr<VendorDriverPath> &vendor)
{
    NodeResult result;
    result.path = path;
    result.switchedFrom = switchedFrom;
    result.started = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();

    // Belongs to this call alone, so its device list, last failure and work counts are those of
    // this node's flash.
    DfuFirmware firmware(DfuBackend::forNode(transport, vendor, path));
    // Each node is driven as artnet-dfu flash drives one.
    firmware.setRequestSequence(RequestSequence::Lean);
    firmware.ScanDevices();
    // OpenDevice() takes an index into this object's own scan, so the path is looked up again
    // here; an index from another list could mean another node. The loop ends at the first match.
    int index = -1;
    for (int i = 0; i < firmware.devices().size() && index < 0; ++i) {
        if (firmware.devices().at(i).path == path)
            index = i;
    }
    if (index < 0)
        return ended(result, NodeResult::Outcome::Failed, ExitCode::NoDevice,
                     QStringLiteral("the node is gone (unplugged, or it left DFU mode)"), clock);
    result.serial = firmware.devices().at(index).serial;
    result.description = firmware.devices().at(index).description;

    DfuDevice device;
    // The exit code is DeviceError for every failed open; result.kind tells a refused access from
    // a busy or vanished node.
    if (!firmware.OpenDevice(device, index)) {
        result.kind = firmware.lastFailure().kind;
        return ended(result, NodeResult::Outcome::Failed, ExitCode::DeviceError,
                     openFailureText(index, firmware.devices().at(index), firmware.lastFailure()), clock);
    }
    // The identity must be read before the update, because the bootloader rule below decides on
    // it. The node's line is logged at once, so that a node refused further down is in the log as
    // well.
    const NodeIdentity identity = NodeIdentity::read(firmware, device);
    qDebug().noquote() << RunLog::nodeLine(firmware.devices().at(index), firmware.openedBootloaderVersion(),
                                           device.transferSize, device.sectors, &identity);
    // known() is tested first: a read that failed must show as unknown and not pass for the
    // standard bootloader.
    result.bootloader = !identity.known() ? QStringLiteral("unknown")
        : identity.zemvar                 ? QStringLiteral("zemvar")
                                          : QStringLiteral("standard");
    result.identity = identity.zemvar ? identity.text : QString();
    // A node that stalled, stopped answering or stayed busy while its
    // identity was read is failing, whatever its bootloader: it is no
    // standard bootloader to be skipped. Only --require any goes on to write it.
    if (!identity.known() && job.require != BootloaderRequirement::Any) {
        // A failed read that carries no kind is recorded as Lost, so the result has a kind and the
        // exit code can be worked out from it.
        result.kind = identity.errorKind == DfuFailureKind::None ? DfuFailureKind::Lost : identity.errorKind;
        return ended(result, NodeResult::Outcome::Failed, exitCodeFor(result.kind),
                     QStringLiteral("its bootloader could not be identified (%1); nothing was written")
                         .arg(identity.error),
                     clock);
    }
    const QString refusal = guardRefusal(identity, job);
    if (!refusal.isEmpty())
        return ended(result, NodeResult::Outcome::Skipped, ExitCode::NodeSkipped, refusal, clock);
    // The fit check gets only the address and the size; the bytes themselves go to UpdateImage()
    // later.
    DfuImage image;
    image.address = job.address;
    image.size = job.size;
    // An empty text means that the image fits. Otherwise the node counts as skipped, not failed,
    // but with the exit code FileRefused, which sets it apart from a node skipped by the
    // bootloader rule (NodeSkipped).
    const QString fit = firmware.imageFitProblem(device, image);
    if (!fit.isEmpty())
        return ended(result, NodeResult::Outcome::Skipped, ExitCode::FileRefused, fit + QStringLiteral(" Nothing was written."), clock);

    // Noted before the update starts, so that a flash cut off early still has a record with the
    // node's serial number and bootloader.
    if (control)
        control->note(result);
    // A node switched from its application for this run is left as it was
    // when the stop came before its erase; a node found in DFU mode is
    // finished, as a first stop promises for the nodes being flashed.
    if (!switchedFrom.isEmpty() && control && control->stopRequested()) {
        result.kind = DfuFailureKind::Interrupted;
        return ended(result, NodeResult::Outcome::Failed, ExitCode::Interrupted,
                     stoppedBeforeEraseText(QStringLiteral("the node")), clock);
    }
    // The tracker follows the update from here until end(); its last phase is used below to say
    // what the node was doing when it failed.
    PhaseTracker phases(result, progress, control);
    phases.follow(firmware);
    // Must be armed before the update, since the leave is part of UpdateImage(): when that
    // returns, the node may already be gone from the bus or back on it.
    RestartWatch restart = RestartWatch::arm(transport, path.toStdString(), job.restartWaitMs, vendor);
    const bool done = firmware.UpdateImage(device, job.image, true, job.update);
    phases.end();
    // Copied before success is looked at, so that a failed or interrupted result also says how
    // many sectors were erased, how many blocks were written and what state the node is in.
    const NodeWork &work = firmware.lastWork();
    result.sectorsErased = work.sectorsErased;
    result.blocksWritten = work.blocksWritten;
    result.nodeState = NodeStateText::name(NodeStateText::stateAfter(work));
    if (job.update.skipUnchanged)
        result.skippedSectors = firmware.lastUpdateSkippedSectors();
    // Tested before the general failure: a cut also makes the update fail, and would otherwise be
    // reported as a fault of the device. Whether the image was written whole chooses between the
    // two texts of interruptedReason().
    if (!done && firmware.backend().isCut()) {
        result.kind = DfuFailureKind::Interrupted;
        return ended(result, NodeResult::Outcome::Failed, ExitCode::Interrupted, NodeResult::interruptedReason(work.imageWritten),
                     clock);
    }
    if (!done) {
        // The reason is worded for the user from the failure, the work done and the phase; the
        // failure's own message is kept beside it in detail.
        const DfuFailure &failure = firmware.lastFailure();
        result.kind = failure.kind;
        result.detail = failure.message;
        return ended(result, NodeResult::Outcome::Failed, exitCodeFor(failure.kind),
                     NodeStateText::flashFailure(failure, work, NodeStateText::doingOf(phases.lastPhase()),
                                                 int(dfu::blockCount(job.size, device.transferSize))),
                     clock);
    }
    // A simulated node saves its memory now, as the single flash has it do:
    // a flash that its node could not keep is no flash.
    const std::string unkept = transport->keepDeviceState(path.toStdString());
    // An empty text means that the state was kept. This comes before verified and left are set, so
    // a node that fails here claims neither.
    if (!unkept.empty())
        return ended(result, NodeResult::Outcome::Failed, ExitCode::DeviceError,
                     QStringLiteral("the node could not keep what was written: %1").arg(QString::fromStdString(unkept)),
                     clock);
    // Reached only after UpdateImage() succeeded, so the option that was asked for can stand for
    // what was done.
    result.verified = job.update.verify;
    if (job.update.skipUnchanged) {
        result.skippedSectors = firmware.lastUpdateSkippedSectors();
        result.touchedSectors = firmware.lastUpdateTouchedSectors();
    }
    // A written node that would not leave DFU mode has not started its new
    // firmware: it fails as one that came back in DFU mode does.
    const bool notLeft = job.update.leave && !firmware.lastError().isEmpty();
    // The update can succeed although the leave failed; the error text left behind is what tells
    // them apart. When no leave was asked for, left and notLeft are both false and the node ends
    // as flashed.
    result.left = job.update.leave && !notLeft;
    if (notLeft && firmware.backend().isCut()) {
        result.kind = DfuFailureKind::Interrupted;
        return ended(result, NodeResult::Outcome::Failed, ExitCode::Interrupted, NodeResult::leaveInterruptedReason(),
                     clock);
    }
    if (notLeft) {
        // notLeft() fills in outcome, code and reason; they are passed back unchanged, so ended()
        // adds just the time and the log line.
        result.notLeft(NodeStateText::leaveFailure(firmware.lastFailure()), firmware.lastFailure().message);
        return ended(result, result.outcome, result.code, result.reason, clock);
    }
    QStringList notes;
    // A compare that could not read the node fell back to a full update.
    if (job.update.skipUnchanged && !firmware.lastUpdateSkipNote().isEmpty())
        notes << firmware.lastUpdateSkipNote();
    // Noted again before the wait, now with left set: a node cut off while its restart is awaited
    // can then be reported by NodeResult::cutOff() as written whole.
    if (control)
        control->note(result);
    // Without a leave, or when the watch is not pending, there is nothing to wait for: the node is
    // flashed, and its restart fields are not filled in.
    if (!result.left || restart.outcome() != RestartWatch::Outcome::Pending)
        return ended(result, NodeResult::Outcome::Flashed, ExitCode::Ok, notes.join(QLatin1Char(' ')), clock);
    // An empty function stands for no stop when there is no control.
    restart.wait(control ? control->stopCheck() : std::function<bool()>());
    result.restart = RestartWatch::outcomeName(restart.outcome());
    result.cameBackAs = QString::fromStdString(restart.returnedPath());
    result.restartMessage = restart.message();
    // The watch ends with this function, so what it knows of the awaited node is kept in the
    // result. NodeResult::cameBackLate() drops it when the node turns up in DFU mode after all.
    if (restart.outcome() == RestartWatch::Outcome::NoUsbFunction)
        result.awaited = std::make_shared<const NodeReturn>(restart.nodeReturn());
    // The image is in the node, but a restart that failed makes the whole flash fail, with
    // NotRestarted as its code.
    if (RestartWatch::failed(restart.outcome()))
        return ended(result, NodeResult::Outcome::Failed, ExitCode::NotRestarted,
                     QStringLiteral("written, but the node ") + restart.message(), clock);
    // Unwatched here: the node was found before the leave, so a stop ended the wait.
    if (restart.outcome() == RestartWatch::Outcome::Unwatched)
        notes << (result.restartMessage = QStringLiteral("its restart was not watched: a stop ended the wait for it"));
    else if (restart.outcome() != RestartWatch::Outcome::Restarted)
        notes << QStringLiteral("the node ") + restart.message();
    return ended(result, NodeResult::Outcome::Flashed, ExitCode::Ok, notes.join(QLatin1Char(' ')), clock);
}

NodeFlash::Switched NodeFlash::switchToDfu(const std::shared_ptr<usb::UsbTransport> &transport,
                                           const usb::UsbDeviceInfo &node, int waitMs,
                                           const std::function<bool()> &stopped)
{
    RuntimeSwitch runtimeSwitch(transport, node, waitMs);
    Switched switched;
    // Blocks until the node is back in DFU mode, the switch has failed or stopped() returns true.
    // The state it returns tells the three apart.
    const RuntimeSwitch::State state = runtimeSwitch.wait(stopped);
    if (state == RuntimeSwitch::State::Switched) {
        switched.dfuPath = QString::fromStdString(runtimeSwitch.dfuPath());
        return switched;
    }
    // Still pending after the wait means that the stop ended it. The kind is not set here;
    // runFromApplication() fills in Interrupted from the code.
    if (state == RuntimeSwitch::State::Pending) {
        switched.code = ExitCode::Interrupted;
        switched.message = QStringLiteral("stopped while %1 was switching to DFU mode: nothing was erased; it may be "
                                          "in DFU mode now, with its firmware as it was")
                               .arg(RuntimeSwitch::nameOf(node));
        return switched;
    }
    switched.message = runtimeSwitch.message();
    switched.kind = runtimeSwitch.failureKind();
    // The cause chooses the exit code: too late gives NoDevice, an ambiguous node gives Usage, and
    // the rest count as a device error.
    switch (runtimeSwitch.failure()) {
    case RuntimeSwitch::Failure::TimedOut:
        // A node that never came back may only need longer (a driver install).
        switched.code = ExitCode::NoDevice;
        switched.message += QStringLiteral(" Give --wait a longer time if it needs one.");
        break;
    case RuntimeSwitch::Failure::Ambiguous:
        switched.code = ExitCode::Usage;
        break;
    default:
        switched.code = ExitCode::DeviceError;
        break;
    }
    return switched;
}

NodeResult NodeFlash::runFromApplication(const std::shared_ptr<usb::UsbTransport> &transport,
                                         const usb::UsbDeviceInfo &node, const FlashJob &job,
                                         const NodeProgress &progress, NodeControl *control,
                                         const std::shared_ptr<VendorDriverPath> &vendor)
{
    const QDateTime started = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    const QString runtimePath = QString::fromStdString(node.interfacePath);
    // A total of 0 goes with this phase, as the switch has no steps to count.
    if (progress)
        progress(QStringLiteral("Switching to DFU mode..."), 0, 0);
    NodeResult result;
    // The node has no DFU-mode path yet, so the run-time path stands in both fields until flash()
    // returns its own record.
    result.path = runtimePath;
    result.switchedFrom = runtimePath;
    result.serial = QString::fromStdString(node.serial);
    result.description = QString::fromStdU16String(node.description);
    result.started = started;
    if (control)
        control->note(result);
    // The job's restart wait also bounds the switch: 20000 gives it 20 seconds, while 0 or a
    // negative value takes the default.
    const Switched switched =
        switchToDfu(transport, node, job.restartWaitMs > 0 ? job.restartWaitMs : RuntimeSwitch::DEFAULT_TIMEOUT_MS,
                    control ? control->stopCheck() : std::function<bool()>());
    if (switched.code != ExitCode::Ok) {
        result.kind = switched.code == ExitCode::Interrupted ? DfuFailureKind::Interrupted : switched.kind;
        // The message names the node and says that it runs its application.
        return ended(result, NodeResult::Outcome::Failed, switched.code, switched.message, clock);
    }
    // It may have come back under the chip maker's DfuSe driver.
    const QString dfuPath = transport ? pathOnEitherWay(*transport, vendor.get(), switched.dfuPath) : switched.dfuPath;
    // Replaces the whole record, including the path, which is now the DFU-mode one. The start and
    // total time are then set again to cover the switch: 4 s of switching and 20 s of flashing
    // give 24 s. The line logged inside flash() shows the time of the flash alone.
    result = flash(transport, dfuPath, job, progress, control, runtimePath, vendor);
    result.started = started;
    result.totalMs = clock.elapsed();
    return result;
}
