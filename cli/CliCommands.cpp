/*
 * Carries out one command of the tool on nodes in DFU mode or running their application, and turns
 * its result into text or JSON and an exit code. run() prepares the shared firmware object and
 * dispatches once; commands for a single node go through openOne(), which scans, chooses and
 * opens, so an index counts in the list of the latest scan. Failures go through fail(), which
 * writes the message to the error stream and, in JSON mode, prints jsonBase_ merged with the
 * failure's fields. Flash, erase and read fill jsonBase_ as they advance, so a failure also tells
 * how far they came.
 */
#include "cli/CliCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/DeviceChooser.h"
#include "cli/JsonOutput.h"
#include "cli/MultiNodeCommands.h"
#include "cli/NodesCommand.h"
#include "service/NodeStateText.h"
#include "cli/ProgressPrinter.h"
#include "cli/ReadableMemory.h"
#include "cli/RuntimeNodes.h"
#include "cli/StopWatcher.h"
#include "cli/TextOutput.h"
#include "dfu/DfuProtocol.h"
#include "dfu/DriverRoutes.h"
#include "dfu/NodeIdentity.h"
#include "dfu/RuntimeSwitch.h"
#include "service/NodeCandidates.h"
#include "service/NodeFlash.h"
#include "service/PhaseTracker.h"
#include "service/RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDebug>
#include <QJsonArray>
#include <QSaveFile>
#include <cstdio>

CliCommands::CliCommands(const CliOptions &options, DfuFirmware &firmware, CliStreams streams)
    : options_(options)
    , firmware_(firmware)
    , io_(streams)
{
}

ExitCode CliCommands::run()
{
    // The tool drives nodes with the least traffic DfuSe allows; the window
    // keeps the standard sequence.
    firmware_.setRequestSequence(RequestSequence::Lean);
    // A backend that could not be set up ends the run before any scan. Whether backend().vendor is
    // set decides only which of the two subjects the sentence names.
    if (!firmware_.backend().error.isEmpty())
        return fail(ExitCode::Usage, QStringLiteral("%1 could not be set up: %2")
                                         .arg(firmware_.backend().vendor ? QStringLiteral("The chip maker's DFU library")
                                                                         : QStringLiteral("The simulated nodes"),
                                              firmware_.backend().error));
    switch (options_.command) {
    case CliCommand::List:
        return list();
    case CliCommand::Info:
        return info();
    case CliCommand::Check:
        return check();
    case CliCommand::Flash:
        return flash();
    case CliCommand::Erase:
        return erase();
    case CliCommand::Read:
        return read();
    case CliCommand::Watch:
        return MultiNodeCommands(options_, firmware_, io_).watch();
    case CliCommand::Detach:
        return detach();
    case CliCommand::Nodes:
        return NodesCommand(options_, firmware_.backend().transport, io_).run();
    }
    // Reached only when command holds none of the values above. The switch has no default on
    // purpose of use: a compiler that warns about unhandled enumerators then points here when a
    // command is added.
    return ExitCode::Usage;
}

// Numbers both kinds of node in one sequence: devices in DFU mode from 0, running ones from
// devices.size() on. With two devices in DFU mode (0 and 1) the first running node is 2, and
// info() tests --device against the same count.
ExitCode CliCommands::list()
{
    firmware_.ScanDevices();
    const QList<DfuDeviceInfo> &devices = firmware_.devices();
    const std::vector<usb::UsbDeviceInfo> runtime = RuntimeNodes::list(firmware_.backend());
    // No device is a failure like any other command's, for scripts that test
    // it; the JSON error still carries the (empty) device list. Nodes that
    // run their application are listed apart.
    if (devices.isEmpty() && runtime.empty())
        return fail(ExitCode::NoDevice, DeviceChooser::chosenOrAll(devices, options_).message,
                    QJsonObject{{QStringLiteral("devices"), QJsonArray()}});
    // In JSON both arrays are present even when one of them is empty, while the text leaves out
    // the list of DFU devices when there are none.
    if (options_.json) {
        QJsonArray array;
        for (int i = 0; i < devices.size(); ++i)
            array.append(JsonOutput::listEntry(i, devices.at(i)));
        printJson(QJsonObject{{QStringLiteral("devices"), array},
                              {QStringLiteral("runtime"), RuntimeNodes::json(runtime, devices.size())}});
    } else {
        if (!devices.isEmpty())
            io_.out << TextOutput::deviceList(devices);
        io_.out << RuntimeNodes::text(runtime, devices.size());
    }
    return ExitCode::Ok;
}

// Opens the device at index and collects what info() shows of it. A failed open is not printed
// here: the report comes back with its error set and without transfer size, identity or sectors,
// and the caller decides on the message and exit code. The index must belong to the latest scan,
// as it is used in devices() without a range test.
DeviceReport CliCommands::describe(int index)
{
    DeviceReport report;
    report.index = index;
    report.info = firmware_.devices().at(index);
    DfuDevice device;
    if (!firmware_.OpenDevice(device, index)) {
        report.error = NodeFlash::openFailureText(index, report.info, firmware_.lastFailure());
        return report;
    }
    report.transferSize = device.transferSize;
    report.identity = NodeIdentity::read(firmware_, device);
    report.sectors = device.sectors;
    // noquote() keeps the log line as it was built; qDebug would otherwise put a QString in quotes
    // and escape its special characters. The identity goes along here, while openOne() passes
    // nullptr because it has read none.
    qDebug().noquote() << RunLog::nodeLine(report.info, firmware_.openedBootloaderVersion(), device.transferSize,
                                           device.sectors, &report.identity);
    return report;
}

// Handles three cases in turn: a running node named by its number, no choice made and only running
// nodes present, and then a report for each chosen device in DFU mode. A device that fails does
// not end the loop; the others are still shown and the exit code tells of the failure.
ExitCode CliCommands::info()
{
    firmware_.ScanDevices();
    const std::vector<usb::UsbDeviceInfo> runtime = RuntimeNodes::list(firmware_.backend());
    // --device may name a running node, as list counts them: it has no memory map to show.
    const NodeCandidates candidates(firmware_.devices(), runtime);
    // With two devices in DFU mode and one running node, dfuCount() is 2 and size() is 3, so
    // --device 2 comes here and --device 3 goes on to the chooser. openOne() scans and chooses
    // anew from the options; the device and index it fills are not used, only its exit code.
    if (options_.device >= candidates.dfuCount() && options_.device < candidates.size()) {
        DfuDevice unused;
        int index = 0;
        return openOne(unused, index);
    }
    const DeviceChooser::Choice choice = DeviceChooser::chosenOrAll(firmware_.devices(), options_);
    // The test for deviceChosen() keeps a named device that is not there an error: without it,
    // asking for a missing device would succeed as soon as some other node ran its application.
    if (choice.code == ExitCode::NoDevice && firmware_.devices().isEmpty() && !runtime.empty()
        && !options_.deviceChosen()) {
        // Only nodes that run their application: what can be said of them.
        if (options_.json)
            printJson(QJsonObject{{QStringLiteral("devices"), QJsonArray()},
                                  {QStringLiteral("runtime"), RuntimeNodes::json(runtime)}});
        else
            io_.out << RuntimeNodes::text(runtime);
        return ExitCode::Ok;
    }
    if (choice.code != ExitCode::Ok)
        return fail(choice.code, choice.message, QJsonObject{{QStringLiteral("devices"), QJsonArray()}});
    // Starts as Ok and is only ever set to DeviceError below, so a device that reads well after a
    // failed one does not hide the failure.
    ExitCode code = ExitCode::Ok;
    QJsonArray devices;
    for (int index : choice.indexes) {
        const DeviceReport report = describe(index);
        if (!report.opened()) {
            code = ExitCode::DeviceError;
            io_.err << "artnet-dfu: " << report.error << '\n';
        } else if (!report.identity.known()) {
            // An unreadable identity counts as a failure for the exit code, but the device did
            // open, so its report is still printed below with its sectors.
            code = ExitCode::DeviceError;
            io_.err << "artnet-dfu: " << QStringLiteral("The identity of device %1 could not be read: %2")
                                              .arg(index)
                                              .arg(report.identity.error)
                    << '\n';
        }
        // A device that did not open still gets an entry in the JSON array. In text mode its error
        // line, written above, is all there is of it.
        if (options_.json)
            devices.append(JsonOutput::device(report));
        else if (report.opened())
            io_.out << TextOutput::device(report);
    }
    if (options_.json)
        printJson(QJsonObject{{QStringLiteral("devices"), devices},
                              {QStringLiteral("runtime"), RuntimeNodes::json(runtime, firmware_.devices().size())}});
    else if (!options_.deviceChosen())
        io_.out << RuntimeNodes::text(runtime, firmware_.devices().size());
    // The loop wrote its messages without flushing them, unlike fail(), which flushes its own.
    io_.err.flush();
    return code;
}

// Reports a failure itself through fail(), so a caller returns at once and prints nothing more. An
// empty file counts as read: judging the contents is left to DfuSeFile::check().
ExitCode CliCommands::readFile(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ExitCode::FileRefused, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    bytes = file.readAll();
    return ExitCode::Ok;
}

// Gives the first reason to refuse the file, or an empty string when it is accepted. The reasons
// are tried in order: the file's structure, the image in it, the CRC. force lifts the CRC reason
// alone, so a file with a wrong CRC and an image problem is refused with --force as well.
QString CliCommands::fileRefusal(const DfuSeFile::Check &check, bool force)
{
    if (!check.ok) {
        const QString explained = DfuSeFile::explanation(check.message);
        return explained.isEmpty() ? check.message : check.message + QStringLiteral(". ") + explained;
    }
    const QString problem = DfuFirmware::imageProblem(check.image);
    if (!problem.isEmpty())
        return problem;
    if (!check.crcOk && !force)
        return QStringLiteral("The file's CRC does not match (the file holds %1, its bytes give %2): it may be "
                              "damaged; give --force to flash it anyway.")
            .arg(TextOutput::hex32(check.storedCrc), TextOutput::hex32(check.computedCrc));
    return QString();
}

// Judges a file without writing to a node. The exit code follows refusal: Ok while it is empty,
// FileRefused otherwise. When a device was chosen, a failure to open it ends the command earlier
// with openOne()'s own code, before any verdict on the file is printed.
ExitCode CliCommands::check()
{
    QByteArray bytes;
    if (readFile(options_.file, bytes) != ExitCode::Ok)
        return ExitCode::FileRefused;
    // The same bytes are needed twice, so they are not moved away here as flash() does: check()
    // gives the verdict and the image, describe() the structure to print and the suffix for
    // idNote().
    const DfuSeFile::Check verdict = DfuSeFile::check(bytes);
    const DfuSeFile::Info structure = DfuSeFile::describe(bytes);
    // The verdict is flash's: the reader's, the image, the CRC, the fit.
    QString refusal = fileRefusal(verdict, false);
    // True when the CRC is the only reason against the file: the structure passed and the image
    // has no problem. It has to be worked out before the fit below, which may put a reason of its
    // own into refusal.
    const bool crcRefused = !refusal.isEmpty() && verdict.ok && !verdict.crcOk
        && DfuFirmware::imageProblem(verdict.image).isEmpty();

    QJsonObject fit;
    QString note;
    // Without a chosen device, or with a file that gave no image, no node is touched. fit then
    // stays empty, which is how the output below knows to leave the fit out.
    if (options_.deviceChosen() && verdict.ok) {
        DfuDevice device;
        int index = 0;
        const ExitCode opened = openOne(device, index);
        if (opened != ExitCode::Ok)
            return opened;
        const QString problem = firmware_.imageFitProblem(device, verdict.image);
        fit = QJsonObject{{QStringLiteral("device"), index},
                          {QStringLiteral("fits"), problem.isEmpty()},
                          {QStringLiteral("fitMessage"), problem}};
        // The first reason stays. A file with a wrong CRC that also does not fit the node keeps
        // the CRC text as its refusal, and the fit's problem is found in fitMessage.
        if (refusal.isEmpty())
            refusal = problem;
        note = idNote(structure.suffix, device);
    }
    if (options_.json) {
        QJsonObject object = JsonOutput::check(verdict, structure, refusal);
        for (auto it = fit.constBegin(); it != fit.constEnd(); ++it)
            object.insert(it.key(), it.value());
        object.insert(QStringLiteral("note"), note);
        printJson(object);
    } else {
        // The CRC line above says the CRC's values; the verdict says the rest.
        const QString said = crcRefused ? QStringLiteral("the file may be damaged (its CRC does not match); flash "
                                                         "writes it only with --force.")
                                        : refusal;
        io_.out << TextOutput::check(options_.file, verdict, structure, said);
        if (!fit.isEmpty())
            io_.out << QStringLiteral("Fits:     device %1: %2\n")
                           .arg(fit.value(QStringLiteral("device")).toInt())
                           .arg(fit.value(QStringLiteral("fits")).toBool() ? QStringLiteral("yes")
                                                                            : QStringLiteral("no (see above)"));
        if (!note.isEmpty())
            io_.out << QStringLiteral("Note:     %1\n").arg(note);
    }
    return refusal.isEmpty() ? ExitCode::Ok : ExitCode::FileRefused;
}

// Compares the USB ID in the file's suffix with the node's and words a hint when they differ; it
// never changes the exit code. A device ID of 0 counts as not known and is not compared. A suffix
// of 0483:ffff on a node 0483:df11 gives no note, as the product is left open; 0483:5740 gives
// one.
QString CliCommands::idNote(const DfuSeFile::Suffix &suffix, const DfuDevice &device)
{
    // Many files carry 0xFFFF ("any"); only a named ID that differs is worth a word.
    const bool vendorDiffers = suffix.idVendor != 0xFFFF && device.vendorId != 0 && suffix.idVendor != device.vendorId;
    const bool productDiffers =
        suffix.idProduct != 0xFFFF && device.productId != 0 && suffix.idProduct != device.productId;
    if (!suffix.present || (!vendorDiffers && !productDiffers))
        return QString();
    // Four hex digits, padded with zeros: 0x0483 is shown as 0483, not 483.
    const auto id = [](quint16 vendor, quint16 product) {
        return QStringLiteral("%1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(product, 4, 16, QLatin1Char('0'));
    };
    return QStringLiteral("the file is marked for USB ID %1, the node is %2: is it the file for this node? (Not "
                          "refused: the image fits.)")
        .arg(id(suffix.idVendor, suffix.idProduct), id(device.vendorId, device.productId));
}

// Turns a choice that did not lead to one node into a failure. JSON gets both lists whatever the
// code; the text lists them only for a Usage refusal and has just the message otherwise. Running
// nodes are numbered from dfuCount(), as in list(), so a number read here can be given to
// --device.
ExitCode CliCommands::refuseChoice(const DeviceChooser::Choice &choice, const NodeCandidates &candidates,
                                   const std::vector<usb::UsbDeviceInfo> &runtime)
{
    const QList<DfuDeviceInfo> &devices = firmware_.devices();
    QJsonArray listed;
    for (int i = 0; i < devices.size(); ++i)
        listed.append(JsonOutput::listEntry(i, devices.at(i)));
    // The refusal lists every candidate so that the user can pick one.
    const bool list = choice.code == ExitCode::Usage;
    return fail(choice.code, choice.message,
                QJsonObject{{QStringLiteral("devices"), listed},
                            {QStringLiteral("runtime"), RuntimeNodes::json(runtime, candidates.dfuCount())}},
                list ? TextOutput::deviceList(devices) + RuntimeNodes::text(runtime, candidates.dfuCount()) : QString());
}

// Looks up a node after its switch to DFU mode. The scan renews the device list, so indexes from
// before it no longer hold, and the node is recognised by its path. index is set only on success;
// a failure has already been reported when this returns.
ExitCode CliCommands::findSwitched(const usb::UsbDeviceInfo &node, const QString &dfuPath, int &index)
{
    firmware_.ScanDevices();
    // It may have come back under the chip maker's DfuSe driver.
    const DfuBackend &backend = firmware_.backend();
    // pathOnEitherWay() is handed the transport itself, not a pointer to it, so a backend without
    // one skips the call and the path is compared as it is.
    const QString path = backend.transport ? pathOnEitherWay(*backend.transport, backend.vendor.get(), dfuPath) : dfuPath;
    for (int i = 0; i < firmware_.devices().size(); ++i) {
        if (firmware_.devices().at(i).path == path) {
            index = i;
            return ExitCode::Ok;
        }
    }
    return fail(ExitCode::NoDevice, QStringLiteral("%1 switched to DFU mode but left it again.").arg(RuntimeSwitch::nameOf(node)));
}

// Leaves device open and index valid for the latest scan, or returns a failure that fail() has
// already printed, so callers just return the code. running decides about nodes that run their
// application: Ignore leaves them out of the candidates, Advise refuses one with a hint, and
// otherwise the chosen one is switched to DFU mode and looked up again. stop may be null.
ExitCode CliCommands::openOne(DfuDevice &device, int &index, Running running, StopWatcher *stop)
{
    firmware_.ScanDevices();
    const std::vector<usb::UsbDeviceInfo> runtime =
        running == Running::Ignore ? std::vector<usb::UsbDeviceInfo>() : RuntimeNodes::list(firmware_.backend());
    const NodeCandidates candidates(firmware_.devices(), runtime);
    const DeviceChooser::Choice choice = DeviceChooser::candidate(candidates, options_);
    if (choice.code != ExitCode::Ok)
        return refuseChoice(choice, candidates, runtime);
    const NodeCandidates::Candidate &chosen = candidates.at(choice.indexes.first());
    // For a running node this value is provisional: findSwitched() replaces it once the node is
    // back in DFU mode.
    index = chosen.dfuIndex;
    if (chosen.running && running == Running::Advise)
        return fail(ExitCode::NoDevice,
                    QStringLiteral("%1 (%2) runs its application: switch it to DFU mode with artnet-dfu detach (or "
                                   "flash it, which switches it first).")
                        .arg(RuntimeSwitch::nameOf(chosen.node), RuntimeNodes::ids(chosen.node)),
                    QJsonObject{{QStringLiteral("runtime"), RuntimeNodes::json(runtime, candidates.dfuCount())}});
    if (chosen.running) {
        // Stays empty for a caller without a StopWatcher, like the {} that detach() passes.
        // Calling an empty std::function throws, so whoever receives it has to test it first.
        std::function<bool()> stopped;
        if (stop)
            stopped = [stop] { return stop->stopped(); };
        const RuntimeNodes::Switched switched = switchToDfu(chosen.node, stopped);
        if (switched.code == ExitCode::Interrupted)
            return interrupted(upperFirst(switched.message) + QLatin1Char('.'));
        if (switched.code != ExitCode::Ok)
            return fail(switched.code, switched.message, QJsonObject(), QString(), switched.kind);
        // Remembers that this run has taken the node out of its application. flash() reads it when
        // a stop comes before the erase, since the node is then no longer as it was found.
        switchedName_ = RuntimeSwitch::nameOf(chosen.node);
        const ExitCode found = findSwitched(chosen.node, switched.dfuPath, index);
        if (found != ExitCode::Ok)
            return found;
    }
    // Taken only now, after the rescan a switch makes, so that index and list belong together.
    const QList<DfuDeviceInfo> &devices = firmware_.devices();
    if (!firmware_.OpenDevice(device, index))
        return fail(ExitCode::DeviceError, NodeFlash::openFailureText(index, devices.at(index), firmware_.lastFailure()),
                    QJsonObject(), QString(), firmware_.lastFailure().kind);
    qDebug().noquote() << RunLog::nodeLine(devices.at(index), firmware_.openedBootloaderVersion(), device.transferSize,
                                           device.sectors, nullptr);
    return ExitCode::Ok;
}

// Flashes one node, in an order that puts every refusal before the first erase: the file is read
// and judged before a node is opened or switched, so a bad file does not take a node out of its
// application; then come the fit and the last chance to stop. After the update the backend keeps
// the node's state, the restart is waited for and the result is reported. Every failure leaves
// through fail() or interrupted(), except a node that did not restart, which is reported at the
// end.
ExitCode CliCommands::flash()
{
    // Many nodes, and a node that is guarded or reported, go the per-node way.
    if (options_.all)
        return MultiNodeCommands(options_, firmware_, io_).flashAll();
    if (options_.require != BootloaderRequirement::Any || !options_.report.isEmpty())
        return MultiNodeCommands(options_, firmware_, io_).flashOne();
    // A failure prints flash's one shape, filled in as far as the flash came.
    const QJsonValue null(QJsonValue::Null);
    jsonBase_ = JsonOutput::flash(NodeResult(), null, null, null);
    // What the node may hold as the update goes, for a cut whose request
    // never ends (the stop's own thread says it then); before the stop, which
    // reads it until it ends.
    NodeControl held;
    // Until the erase begins a stop ends the flash with the node as it is;
    // from then on the node is finished first.
    StopWatcher stop(firmware_.backend(), QStringLiteral("stopping before anything is erased"));
    stop.setCutRecord([&held] { return held.record().cutOff().reason; });
    QByteArray bytes;
    if (readFile(options_.file, bytes) != ExitCode::Ok)
        return ExitCode::FileRefused;
    // bytes is handed over and not used again. verdict holds the image that is written further
    // down, so it has to live until the update is over.
    const DfuSeFile::Check verdict = DfuSeFile::check(std::move(bytes));
    if (verdict.ok) {
        // Put in before the verdict is acted on, so that the JSON of a refusal over the CRC shows
        // the image and crcOk as false.
        jsonBase_.insert(QStringLiteral("image"), JsonOutput::image(verdict.image.address, verdict.image.size));
        jsonBase_.insert(QStringLiteral("crcOk"), verdict.crcOk);
    }
    const QString refusal = fileRefusal(verdict, options_.force);
    if (!refusal.isEmpty())
        return fail(ExitCode::FileRefused, QStringLiteral("%1 is refused: %2").arg(options_.file, refusal));

    DfuDevice device;
    int index = 0;
    // With options_.detach unset, running nodes are not even candidates, and only a node already
    // in DFU mode can be taken. The stop goes along so that Ctrl-C also ends the wait for a
    // switch.
    const ExitCode opened = openOne(device, index, options_.detach ? Running::Switch : Running::Ignore, &stop);
    if (opened != ExitCode::Ok)
        return opened;
    jsonBase_.insert(QStringLiteral("device"), deviceRef(index));
    // Checked before the update so that a file for another node is refused
    // as the file's fault, with nothing erased.
    const QString fit = firmware_.imageFitProblem(device, verdict.image);
    if (!fit.isEmpty())
        return fail(ExitCode::FileRefused, fit);
    // From here on a first Ctrl-C no longer ends the flash early. begin() returning false means
    // that a stop was asked for before this point. Nothing has been erased in either case, but a
    // node that was switched is now in DFU mode, and the second text is for that one.
    if (!stop.begin(QStringLiteral("stopping once the node is flashed (a second Ctrl-C stops at once, leaving it "
                                   "partly written)")))
        return interrupted(switchedName_.isEmpty()
                               ? QStringLiteral("Stopped before anything was erased: the node is as it was.")
                               : upperFirst(NodeFlash::stoppedBeforeEraseText(switchedName_)) + QLatin1Char('.'));

    if (!options_.json)
        io_.out << QStringLiteral("Flashing %1 (%2 at %3) to device %4: %5\n")
                       .arg(QFileInfo(options_.file).fileName(), TextOutput::size(verdict.image.size),
                            TextOutput::hex32(verdict.image.address))
                       .arg(index)
                       .arg(TextOutput::shown(firmware_.devices().at(index).description));
    io_.out.flush(); // a log reader sees at once which node is taken
    ProgressPrinter progress(io_.out, io_.outIsTerminal, device.transferSize, io_.outColumns);
    progress.setImageBytes(verdict.image.size);
    // Progress is written to the same stream as the JSON, so with --json it is not connected and
    // the object stands alone there.
    if (!options_.json)
        progress.follow(firmware_);
    // Keeps the last phase announced before a failure, so that the message can say what the node
    // was doing. "Done" is skipped because it names no phase.
    QString phase;
    const QMetaObject::Connection phases =
        QObject::connect(&firmware_, &DfuFirmware::UpdateMessage, [&phase](const QString &message) {
            if (message != QLatin1String("Done"))
                phase = message;
        });
    NodeResult sofar;
    sofar.nodeState = NodeStateText::name(NodeState::Unchanged);
    // Gives the record a first entry before the update starts, so a cut that comes before the
    // first phase finds the node noted as unchanged.
    held.note(sofar);
    const NodeProgress noSteps;
    PhaseTracker tracker(sofar, noSteps, &held);
    tracker.follow(firmware_);
    // Noted before the leave: the node as it is on the bus, to know it again.
    RestartWatch restart = RestartWatch::arm(firmware_.backend().transport,
                                             firmware_.devices().at(index).path.toStdString(), options_.waitMs,
                                             firmware_.backend().vendor);
    // The file was read and checked above; a second read could find other
    // bytes, or none from a pipe.
    const bool done = firmware_.UpdateImage(device, verdict.image, true, options_.updateOptions());
    // The lambda refers to the local phase, while firmware_ lives on after this call; a connection
    // left in place would write to a variable that is gone.
    QObject::disconnect(phases);
    progress.finish();
    NodeResult result = flashResult();
    // Tested before the plain failure because a cut makes the update fail too, and it would then
    // be reported as a fault of the device instead of as a stop by the user.
    if (!done && stop.cutOff()) {
        setFlashFields(result);
        return interrupted(QStringLiteral("The flash was stopped at once by a second Ctrl-C. %1 The node stays in "
                                          "DFU mode; flash it again.")
                               .arg(NodeStateText::afterFlash(NodeStateText::stateAfter(firmware_.lastWork()),
                                                              firmware_.lastWork(),
                                                              int(dfu::blockCount(verdict.image.size,
                                                                                  device.transferSize)))));
    }
    if (!done) {
        const DfuFailure &failure = firmware_.lastFailure();
        result.detail = failure.message;
        setFlashFields(result);
        return fail(exitCodeFor(failure.kind),
                    NodeStateText::flashFailure(failure, firmware_.lastWork(), NodeStateText::doingOf(phase),
                                                int(dfu::blockCount(verdict.image.size, device.transferSize))),
                    QJsonObject(), QString(), failure.kind);
    }
    // The update itself has succeeded here, yet the run fails when the backend cannot keep the
    // node's state: the message says the writes were lost, and no restart is waited for.
    const QString lost = firmware_.backend().keepState();
    if (!lost.isEmpty())
        return fail(ExitCode::DeviceError, QStringLiteral("The node could not keep what was written: %1").arg(lost));
    // After an update that succeeded, a non-empty lastError() means that the leave failed. If the
    // user cut it off, that is an interruption and not a node that refused to leave. section()
    // drops the reason's first part and keeps the rest: "a: b: c" gives "b: c".
    if (options_.leave && !firmware_.lastError().isEmpty() && stop.cutOff()) {
        setFlashFields(result);
        return interrupted(QStringLiteral("The flash was stopped at once by a second Ctrl-C: ")
                           + NodeResult::leaveInterruptedReason().section(QStringLiteral(": "), 1) + QLatin1Char('.'));
    }
    // There is something to wait for only when the leave went through and the watch has no outcome
    // yet. A stop during the wait ends the waiting alone; reportFlash() still counts the node as
    // flashed.
    if (options_.leave && firmware_.lastError().isEmpty() && restart.outcome() == RestartWatch::Outcome::Pending) {
        // Said where someone watches; a log gets the outcome's line alone.
        if (!options_.json && io_.outIsTerminal) {
            io_.out << QStringLiteral("Waiting for the node to restart...\n");
            io_.out.flush();
        }
        restart.wait([&stop] { return stop.stopped(); });
    }
    result = reportFlash(index, verdict, result, restart);
    // reportFlash() has already printed the result, in JSON mode the whole object. So only the
    // line for the error stream is written here: fail() would print a second object.
    if (result.code == ExitCode::NotRestarted) {
        io_.out.flush();
        io_.err << "artnet-dfu: the node " << result.restartMessage << '\n';
        io_.err.flush();
        return ExitCode::NotRestarted;
    }
    return ExitCode::Ok;
}

// Announces the switch and then makes it. The line is flushed first, because the call may wait for
// the node to come back and the user should see which node is meant meanwhile.
RuntimeNodes::Switched CliCommands::switchToDfu(const usb::UsbDeviceInfo &node, const std::function<bool()> &stopped)
{
    if (!options_.json) {
        io_.out << QStringLiteral("Switching %1 (%2) to DFU mode...\n").arg(RuntimeSwitch::nameOf(node), RuntimeNodes::ids(node));
        io_.out.flush();
    }
    return RuntimeNodes::switchToDfu(firmware_.backend(), node, options_.waitMs, stopped);
}

// Switches one running node to DFU mode and finds it again by its new path. Two numbers are
// involved: the chosen one counts running nodes after those in DFU mode, the one reported as the
// device comes from the scan after the switch, and the two can differ.
ExitCode CliCommands::detach()
{
    firmware_.ScanDevices();
    const std::vector<usb::UsbDeviceInfo> runtime = RuntimeNodes::list(firmware_.backend());
    const NodeCandidates candidates(firmware_.devices(), runtime);
    const DeviceChooser::Choice choice = DeviceChooser::candidate(candidates, options_, true);
    if (choice.code != ExitCode::Ok)
        return refuseChoice(choice, candidates, runtime);
    const NodeCandidates::Candidate &chosen = candidates.at(choice.indexes.first());
    if (!chosen.running)
        return fail(ExitCode::Usage, QStringLiteral("Device %1 is in DFU mode already.").arg(choice.indexes.first()));
    const usb::UsbDeviceInfo &node = chosen.node;
    const RuntimeNodes::Switched switched = switchToDfu(node, {}); // detach takes no stop requests: they end it at once
    if (switched.code != ExitCode::Ok)
        return fail(switched.code, switched.message, QJsonObject(), QString(), switched.kind);
    int index = -1;
    const ExitCode found = findSwitched(node, switched.dfuPath, index);
    if (found != ExitCode::Ok)
        return found;
    // RuntimeNodes::json() makes a list, so the node is passed as a list of one, numbered from the
    // index it was chosen by, and its single entry is taken out again.
    if (options_.json)
        printJson(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("node"), RuntimeNodes::json({node}, choice.indexes.first()).first()},
                              {QStringLiteral("device"), deviceRef(index)}});
    else
        io_.out << QStringLiteral("In DFU mode now: device %1 (").arg(index) + TextOutput::shown(firmware_.devices().at(index).description)
                + QStringLiteral(")\n");
    return ExitCode::Ok;
}

// Collects what the last update did, whether it succeeded or not, from the firmware's record; it
// has to be called before other work replaces that record. skippedSectors is set only with
// --skip-unchanged and keeps its default otherwise.
NodeResult CliCommands::flashResult() const
{
    NodeResult result;
    const NodeWork &work = firmware_.lastWork();
    result.sectorsErased = work.sectorsErased;
    result.blocksWritten = work.blocksWritten;
    result.nodeState = NodeStateText::name(NodeStateText::stateAfter(work));
    if (options_.skipUnchanged)
        result.skippedSectors = firmware_.lastUpdateSkippedSectors();
    return result;
}

// Brings the counts and the node's state into jsonBase_ before a failure is printed.
// JsonOutput::flash() builds the full object with nulls for device, image and CRC, so just the
// five keys named here are copied; inserting the whole object would wipe out the values flash()
// has already put in.
void CliCommands::setFlashFields(const NodeResult &result)
{
    const QJsonObject fields = JsonOutput::flash(result, QJsonValue(), QJsonValue(), QJsonValue());
    for (const char *key : {"nodeState", "sectorsErased", "blocksWritten", "skippedSectors", "detail"})
        jsonBase_.insert(QLatin1String(key), fields.value(QLatin1String(key)));
}

// Completes the result of an update that succeeded, prints it as JSON or text and returns it, so
// that flash() can take the exit code from it. The outcome starts as Flashed; a failed restart or
// a node that would not leave then overrides it. It must not be called after a failed update, as
// it does not test for one.
NodeResult CliCommands::reportFlash(int index, const DfuSeFile::Check &verdict, NodeResult result,
                                    const RestartWatch &restart)
{
    // An update that wrote the image ends without error even when the node
    // would not leave DFU mode; lastFailure() then says why. The new
    // firmware has not started: the run fails as for a node back in DFU mode.
    const bool notLeft = options_.leave && !firmware_.lastError().isEmpty();
    result.outcome = NodeResult::Outcome::Flashed;
    result.verified = options_.verify;
    result.left = options_.leave && !notLeft;
    // How the node came back after the leave; none when it was not told to leave.
    const bool watched = result.left && restart.outcome() != RestartWatch::Outcome::Pending;
    // A stop ended the wait for the restart: the node was written all the same.
    const bool unwatched = watched && restart.outcome() == RestartWatch::Outcome::Unwatched;
    // A wait that was stopped counts as watched here, so its outcome and message reach the JSON as
    // well; only the text further down words it differently.
    if (watched) {
        result.restart = RestartWatch::outcomeName(restart.outcome());
        result.restartMessage = restart.message();
    }
    // restart.message() is the rest of a sentence without its subject, so "the node " is put
    // before it here, in the text below and in flash()'s error line.
    if (RestartWatch::failed(restart.outcome())) {
        result.outcome = NodeResult::Outcome::Failed;
        result.code = ExitCode::NotRestarted;
        result.reason = QStringLiteral("the node ") + restart.message();
    }
    if (notLeft)
        result.notLeft(NodeStateText::leaveFailure(firmware_.lastFailure()), firmware_.lastFailure().message);
    if (options_.json) {
        printJson(JsonOutput::flash(result, deviceRef(index),
                                    JsonOutput::image(verdict.image.address, verdict.image.size), verdict.crcOk));
        return result;
    }
    // Neither an erase nor a write took place, as when each sector compared already held the
    // image. The sector lines that follow are left out then, because the closing line gives the
    // number compared. With 4 sectors touched and 3 skipped, the text says "3 of 4 sectors already
    // held the image".
    const bool nothing = result.blocksWritten == 0 && result.sectorsErased == 0;
    if (options_.skipUnchanged && !firmware_.lastUpdateSkipNote().isEmpty())
        io_.out << firmware_.lastUpdateSkipNote() << '\n';
    else if (options_.skipUnchanged && !nothing && firmware_.lastUpdateSkippedSectors() > 0)
        io_.out << QStringLiteral("%1 of %2 sectors already held the image and were left alone.\n")
                       .arg(firmware_.lastUpdateSkippedSectors())
                       .arg(firmware_.lastUpdateTouchedSectors());
    else if (options_.skipUnchanged && !nothing)
        io_.out << QStringLiteral("No sector held the image already (%1 compared).\n")
                       .arg(firmware_.lastUpdateTouchedSectors());
    // The order of the tests matters. unwatched implies watched and so comes first; result.left is
    // tested before options_.leave, which leaves the fourth case to a node that was told to leave
    // and did not.
    const QString outcome = unwatched ? QStringLiteral("the node has been told to leave DFU mode; ") + restart.message()
        : watched ? QStringLiteral("the node ") + restart.message()
        : result.left ? QStringLiteral("the node has been told to leave DFU mode")
        : options_.leave ? QStringLiteral("the node did not leave DFU mode: %1; restart it to start the new firmware")
                               .arg(NodeStateText::leaveFailure(firmware_.lastFailure()))
                         : QStringLiteral("the node stays in DFU mode (--no-leave)");
    if (nothing)
        io_.out << QStringLiteral("Nothing to write: the node already holds this image (%1 compared)%2; %3.\n")
                       .arg(firmware_.lastUpdateTouchedSectors() == 1
                                ? QStringLiteral("1 sector")
                                : QStringLiteral("%1 sectors").arg(firmware_.lastUpdateTouchedSectors()))
                       .arg(options_.verify ? QStringLiteral(", verified") : QString(), outcome);
    else
        io_.out << QStringLiteral("Firmware written%1; %2.\n")
                       .arg(options_.verify ? QStringLiteral(" and verified") : QString(), outcome);
    return result;
}

// Erases the sectors that DfuFirmware::erasesSector() accepts and leaves the node in DFU mode.
// jsonBase_ starts with no sector erased and the node unchanged, which is what a failure before
// the erase, such as a device that does not open, then reports.
ExitCode CliCommands::erase()
{
    const QJsonValue null(QJsonValue::Null);
    jsonBase_ = QJsonObject{{QStringLiteral("device"), null},
                            {QStringLiteral("erasedSectors"), 0},
                            {QStringLiteral("keptSectors"), null},
                            {QStringLiteral("nodeState"), NodeStateText::name(NodeState::Unchanged)},
                            {QStringLiteral("detail"), null}};
    DfuDevice device;
    int index = 0;
    const ExitCode opened = openOne(device, index);
    if (opened != ExitCode::Ok)
        return opened;
    int erasable = 0;
    for (const MemorySector &sector : device.sectors)
        erasable += DfuFirmware::erasesSector(sector) ? 1 : 0;
    // The sectors of the map that will not be erased: with 15 sectors of which 12 are erasable, 3
    // are kept. Worked out beforehand, so that a failed erase can report the number too.
    const int kept = int(device.sectors.size()) - erasable;
    jsonBase_.insert(QStringLiteral("device"), deviceRef(index));
    jsonBase_.insert(QStringLiteral("keptSectors"), kept);
    // Created only once the node is open, so it does not hold back a Ctrl-C during the scan and
    // the choice, unlike the one in flash(), which exists before the file is read.
    const StopWatcher stop(firmware_.backend(),
                           QStringLiteral("stopping once the node is erased (a second Ctrl-C stops at once, "
                                          "leaving it partly erased)"));
    ProgressPrinter progress(io_.out, io_.outIsTerminal, device.transferSize, io_.outColumns);
    if (!options_.json) {
        progress.follow(firmware_);
        progress.beginPhase(QStringLiteral("Erasing..."));
        progress.onMaximum(int(device.sectors.size()));
    }
    // EraseSectors() reports a failure by throwing, where UpdateImage() returns false. The
    // progress line has to be finished on both ways out, hence the call in the handler and the one
    // after it.
    try {
        firmware_.EraseSectors(device);
    } catch (const DfuError &error) {
        progress.finish();
        const NodeWork &work = firmware_.lastWork();
        // Recorded before the cause is told apart, so that an interruption and a device failure
        // both show how many sectors are gone.
        jsonBase_.insert(QStringLiteral("erasedSectors"), work.sectorsErased);
        jsonBase_.insert(QStringLiteral("nodeState"), NodeStateText::name(NodeStateText::stateAfter(work)));
        jsonBase_.insert(QStringLiteral("detail"), error.failure().message);
        if (stop.cutOff())
            return interrupted(QStringLiteral("The erase was stopped at once by a second Ctrl-C after %1 sectors: the "
                                              "node is partly erased and stays in DFU mode.")
                                   .arg(work.sectorsErased));
        return fail(exitCodeFor(error.failure().kind), NodeStateText::eraseFailure(error.failure(), work), QJsonObject(),
                    QString(), error.failure().kind);
    }
    progress.finish();
    const int erased = firmware_.lastWork().sectorsErased;
    jsonBase_.insert(QStringLiteral("erasedSectors"), erased);
    jsonBase_.insert(QStringLiteral("nodeState"), NodeStateText::name(NodeStateText::stateAfter(firmware_.lastWork())));
    const QString lost = firmware_.backend().keepState();
    if (!lost.isEmpty())
        return fail(ExitCode::DeviceError, QStringLiteral("The node could not keep the erase: %1").arg(lost));
    if (options_.json) {
        // Success prints the same fields as a failure does, with ok and exitCode added, so a
        // script finds the counts under the same keys either way.
        QJsonObject object = jsonBase_;
        object.insert(QStringLiteral("ok"), true);
        object.insert(QStringLiteral("exitCode"), int(ExitCode::Ok));
        printJson(object);
        return ExitCode::Ok;
    }
    QString text = QStringLiteral("Erased %1 sector%2 of the flash; the node stays in DFU mode.")
                       .arg(erased)
                       .arg(erased == 1 ? "" : "s");
    if (kept == 1)
        text += QStringLiteral(" Left as it was: %1 (1 sector that cannot be erased, or lies outside the flash).")
                    .arg(keptKinds(device.sectors));
    else if (kept > 1)
        text += QStringLiteral(" Left as they were: %1 (%2 sectors that cannot be erased, or lie outside the flash).")
                    .arg(keptKinds(device.sectors))
                    .arg(kept);
    io_.out << text << '\n';
    return ExitCode::Ok;
}

// Names each kind of kept sector once, in the order of the memory map: kept sectors named A, B and
// A give "A, B".
QString CliCommands::keptKinds(const QList<MemorySector> &sectors)
{
    QStringList names;
    for (const MemorySector &sector : sectors) {
        if (!DfuFirmware::erasesSector(sector) && !names.contains(sector.name))
            names.append(sector.name);
    }
    return names.join(QStringLiteral(", "));
}

// Reads a range of the node's memory into a file or standard output. The output is examined first,
// then the range against the node's map, and the file is written only after the whole range has
// arrived, so a failed read leaves an existing file as it was.
ExitCode CliCommands::read()
{
    // The casts to qint64 keep an address from 0x80000000 up positive; as a 32-bit int it would
    // appear negative in the JSON.
    jsonBase_ = QJsonObject{{QStringLiteral("device"), QJsonValue(QJsonValue::Null)},
                            {QStringLiteral("address"), qint64(options_.address)},
                            {QStringLiteral("length"), qint64(options_.length)},
                            {QStringLiteral("file"), options_.output}};
    // An output that cannot be written is refused before the node is touched.
    const QString unwritable = outputProblem(options_.output);
    if (!unwritable.isEmpty())
        return fail(ExitCode::Failure, QStringLiteral("Cannot write %1: %2").arg(options_.output, unwritable));
    DfuDevice device;
    int index = 0;
    const ExitCode opened = openOne(device, index);
    if (opened != ExitCode::Ok)
        return opened;
    jsonBase_.insert(QStringLiteral("device"), deviceRef(index));
    const QString outside = ReadableMemory(device.sectors).problem(options_.address, options_.length);
    if (!outside.isEmpty())
        return fail(ExitCode::Usage, outside);
    // readBlocks() divides the range into blocks of this size, so zero has to be turned away
    // before it.
    if (device.transferSize == 0)
        return fail(ExitCode::DeviceError, QStringLiteral("The device reported no transfer size."));

    // The length comes from the command line and is used for the buffer only after ReadableMemory
    // has accepted the range.
    QByteArray bytes(int(options_.length), '\0');
    const StopWatcher stop(firmware_.backend(),
                           QStringLiteral("stopping once the read is done (a second Ctrl-C stops at once)"));
    if (!readBlocks(device, bytes)) {
        if (stop.cutOff())
            return interrupted(QStringLiteral("The read was stopped at once by a second Ctrl-C; %1 was not written.")
                                   .arg(options_.output));
        const DfuFailure &failure = firmware_.lastFailure();
        jsonBase_.insert(QStringLiteral("detail"), failure.message);
        // The advice is a text with a place for what to do, filled with "try again" here. It may
        // be empty, and then neither it nor the space before it is added. The raw message goes
        // into detail.
        const QString advised = NodeStateText::advice(failure.kind);
        return failDevice(failure, NodeStateText::whatHappened(failure, QStringLiteral("reading"))
                                       + (advised.isEmpty() ? QString() : QLatin1Char(' ') + advised.arg(QStringLiteral("try again"))));
    }
    const QString written = writeOutput(options_.output, bytes);
    if (!written.isEmpty())
        return fail(ExitCode::Failure, QStringLiteral("Cannot write %1: %2").arg(options_.output, written));
    if (options_.json) {
        QJsonObject object = jsonBase_;
        object.insert(QStringLiteral("ok"), true);
        object.insert(QStringLiteral("exitCode"), int(ExitCode::Ok));
        printJson(object);
    } else
        io_.out << QStringLiteral("Read %1 from %2 into %3.\n")
                       .arg(TextOutput::size(options_.length), TextOutput::hex32(options_.address),
                            options_.output == QLatin1String("-") ? QStringLiteral("standard output") : options_.output);
    return ExitCode::Ok;
}

namespace {

// The standard stream path names through a descriptor alias (-o /dev/stdout,
// /dev/stderr); null when it names none.
std::FILE *namedStream(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Standard output is tried first, so it is the one returned when both streams lead to the same
    // file.
    for (std::FILE *stream : {stdout, stderr}) {
        if (ConsoleControl::isStreamFile(name.constData(), stream))
            return stream;
    }
    return nullptr;
}

} // namespace

// Looks for reasons why path could not be written, without creating or truncating anything. An
// empty result is no promise: the disk may fill up or a device may refuse the bytes, and
// writeOutput() reports that later.
QString CliCommands::outputProblem(const QString &path)
{
    if (path == QLatin1String("-") || namedStream(path))
        return QString();
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (info.exists())
        return QString(); // a file, a device or a FIFO: its own open says whether it takes the bytes
    // A new file needs a folder that exists and can be written, since writeOutput() puts its
    // temporary file there too. A bare name such as dump.bin is judged by the current folder.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 may not be written").arg(QDir::toNativeSeparators(folder.filePath()));
    return QString();
}

// Writes the bytes in one of three ways, depending on what path names: an open standard stream,
// something that is not a regular file, or a regular or new file. Returns an empty string on
// success and the system's reason otherwise.
QString CliCommands::writeOutput(const QString &path, const QByteArray &bytes)
{
    // "-" is standard output, as for most tools; standard output (or error)
    // named through its alias is written through the descriptor the program
    // was given: opening the alias anew would truncate a file it appends to
    // (">> app.log"), and replacing it would put the dump in the log's place.
    // What the program says goes to standard error then (main).
    if (std::FILE *stream = path == QLatin1String("-") ? stdout : namedStream(path)) {
        // Text still in the stream's own buffer goes out first; the bytes below bypass that buffer
        // and would otherwise overtake it. DontCloseHandle leaves the descriptor open when target
        // goes out of scope, as the stream is still in use.
        std::fflush(stream);
        QFile target;
        if (!target.open(fileno(stream), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
            || target.write(bytes) != bytes.size())
            return target.errorString();
        return QString();
    }
    // A device, a FIFO or a terminal is written as it is: replacing it
    // through a rename would put a plain file in its place (as root, even
    // /dev/full). Unbuffered, so that a write it refuses fails here.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        QFile target(path);
        if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || target.write(bytes) != bytes.size())
            return target.errorString();
        return QString();
    }
    // A regular file is replaced whole, through a temporary file in its folder
    // and a rename (which replaces an existing file on Windows too), so that a
    // failed read or write never leaves half a file.
    QSaveFile file(path);
    // The three steps run only as long as each succeeds. If one fails, commit() has not replaced
    // the target, and QSaveFile discards its temporary file on destruction.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return QString();
}

// Fills bytes with the memory from options_.address on, piece by piece, and returns false at the
// first failure, whose cause is then in lastFailure(). bytes may be partly filled by that time and
// must not be used. The device's transfer size must not be zero.
bool CliCommands::readBlocks(DfuDevice &device, QByteArray &bytes)
{
    // Each stretch is read in the alternate setting that announces it (Node
    // Info, option bytes), in one run of uploads; the device layer ticks once
    // per block.
    const quint32 block = device.transferSize;
    const QList<ReadableMemory::Piece> pieces =
        ReadableMemory(device.sectors).pieces(options_.address, quint32(bytes.size()));
    quint32 blocks = 0;
    for (const ReadableMemory::Piece &piece : pieces)
        blocks += quint32(dfu::blockCount(piece.length, block));
    ProgressPrinter progress(io_.out, io_.outIsTerminal, block, io_.outColumns);
    if (!options_.json) {
        progress.beginPhase(QStringLiteral("Reading..."));
        progress.setPhaseBytes(quint64(bytes.size()));
        // Ticks count from 0, so the maximum is one less than the number of blocks. Two pieces of
        // 4096 and 2048 bytes at 2048 per block make 2 + 1 = 3 blocks: the maximum is 2, the first
        // piece starts at tick 0 and the second at tick 2.
        progress.onMaximum(int(blocks) - 1);
        QObject::connect(&firmware_, &DfuFirmware::SetUpdateTick, &progress, &ProgressPrinter::onTick);
    }
    int tick = 0;
    bool read = true;
    for (const ReadableMemory::Piece &piece : pieces) {
        if (!firmware_.SelectAlternate(device, piece.alternate)) {
            read = false;
            break;
        }
        // The piece's place in the buffer: for a read from 0x08000000, a piece at 0x08004000 goes
        // to offset 0x4000. In JSON mode -1 is passed in place of a tick, as no progress is shown.
        const quint32 offset = piece.address - options_.address;
        if (!firmware_.ReadMemory(device, piece.address, piece.length,
                                  reinterpret_cast<quint8 *>(bytes.data()) + offset, options_.json ? -1 : tick)) {
            read = false;
            break;
        }
        tick += int(dfu::blockCount(piece.length, block));
    }
    // The loop breaks instead of returning so that this is reached after a failure as well. In
    // JSON mode nothing was connected, and disconnect() merely returns false.
    QObject::disconnect(&firmware_, &DfuFirmware::SetUpdateTick, &progress, &ProgressPrinter::onTick);
    return read;
}

// Makes a sentence of a message that starts in lower case. An empty text is returned as it is,
// since at(0) needs a character to read.
QString CliCommands::upperFirst(const QString &text)
{
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

// Ends a command that the user stopped. Exit code and failure kind both say so; whatever the
// command has put into jsonBase_ by then is printed along with them.
ExitCode CliCommands::interrupted(const QString &message)
{
    return fail(ExitCode::Interrupted, message, QJsonObject(), QString(), DfuFailureKind::Interrupted);
}

// Takes the exit code from the kind of failure, and the device layer's own message when the caller
// has no wording of its own.
ExitCode CliCommands::failDevice(const DfuFailure &failure, const QString &message)
{
    return fail(exitCodeFor(failure.kind), message.isEmpty() ? failure.message : message, QJsonObject(), QString(),
                failure.kind);
}

// The common way out for failures: writes the message, prints the JSON object if asked for, and
// returns code so that callers can write return fail(...). textDetail goes to the error stream in
// JSON mode too, so the output stream holds nothing but the object.
ExitCode CliCommands::fail(ExitCode code, const QString &message, const QJsonObject &extra,
                           const QString &textDetail, DfuFailureKind kind)
{
    io_.err << "artnet-dfu: " << message << '\n' << textDetail;
    io_.err.flush();
    if (options_.json) {
        QJsonObject object = jsonBase_;
        const QJsonObject failure = JsonOutput::failure(code, message, kind);
        // Later parts replace equal keys: the failure's fields override jsonBase_, and extra
        // overrides both. jsonBase_ itself is left unchanged, as the merge works on a copy.
        for (const QJsonObject &part : {failure, extra}) {
            for (auto it = part.constBegin(); it != part.constEnd(); ++it)
                object.insert(it.key(), it.value());
        }
        printJson(object);
    }
    return code;
}

void CliCommands::printJson(const QJsonObject &object)
{
    io_.out << QString::fromUtf8(JsonOutput::text(object));
    io_.out.flush();
}

// Describes a device in the same form as an entry of list(). The index has to come from the latest
// scan, because it is looked up without a range test.
QJsonObject CliCommands::deviceRef(int index) const
{
    return JsonOutput::listEntry(index, firmware_.devices().at(index));
}
