/*
 * Flashes one or several nodes at once with a single checked file and says how each ended. The
 * file, and the report when one is kept, are checked first. Then the nodes are listed and each
 * gets a worker. The calling thread loops: it answers stop requests, collects results, looks for
 * nodes that come back late and redraws the board. Report lines of nodes whose restart was not
 * seen are held until the last such look, so writing them, marking the unrecorded and sorting the
 * results must follow in that order. The exit status is taken from the nodes' codes and the
 * report's failures together.
 */
#include "cli/MultiNodeCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/DeviceChooser.h"
#include "cli/JsonOutput.h"
#include "cli/NodeBoard.h"
#include "cli/RuntimeNodes.h"
#include "cli/StopWatcher.h"
#include "cli/TextOutput.h"
#include "dfu/RestartWatch.h"
#include "service/LateReturns.h"
#include "service/NodeArrivals.h"
#include "service/NodeCandidates.h"
#include "service/NodeTurns.h"
#include "service/NodeWorkers.h"
#include "usb/UsbTransport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

const char *const StopNotice =
    "Stopping once the nodes being flashed are done (press Ctrl-C again to stop at once, "
    "leaving them partly written).";
const char *const CutNotice = "Stopping at once: the nodes being flashed are cut off and left partly written.";

} // namespace

// Options and firmware are kept as references, so both must outlive this object. The report file
// is set up from the options here but is first checked in prepare().
MultiNodeCommands::MultiNodeCommands(const CliOptions &options, DfuFirmware &firmware, CliStreams streams)
    : options_(options)
    , firmware_(firmware)
    , io_(streams)
    , report_(options.report)
{
}

// Returns the code it was given, so that a caller can report and leave in one statement. The text
// goes to stderr with --json too, and the JSON object goes to stdout in addition.
ExitCode MultiNodeCommands::fail(ExitCode code, const QString &message)
{
    io_.err << "artnet-dfu: " << message << '\n';
    io_.err.flush();
    if (options_.json) {
        // Starts from the running command's own shape, so a script finds the same keys on an early
        // failure as on a full run. The failure's keys are inserted second because insert()
        // replaces a value already there: the base's null "error" gives way to the message.
        QJsonObject object = jsonBase_;
        const QJsonObject failure = JsonOutput::failure(code, message);
        for (auto it = failure.constBegin(); it != failure.constEnd(); ++it)
            object.insert(it.key(), it.value());
        io_.out << QString::fromUtf8(JsonOutput::text(object));
        io_.out.flush();
    }
    return code;
}

bool MultiNodeCommands::takeConsole()
{
    // Stands before the condition because interrupts must be caught in every mode. The && chain
    // below then tries cursor control only on a terminal without --json, where redrawing cannot
    // spoil a log or the JSON text.
    ConsoleControl::catchInterrupts();
    return io_.outIsTerminal && !options_.json && ConsoleControl::enableCursorControl();
}

// Runs its checks before the callers scan for nodes, so a bad file or an unreachable report ends
// the run with no node touched. The caller's job is assigned only on success; after a failure it
// is unchanged, and the message has already been given by fail().
ExitCode MultiNodeCommands::prepare(FlashJob &job)
{
    // The workers are built on this transport, so without one there is nothing they could run on.
    if (!firmware_.backend().transport)
        return fail(ExitCode::Usage, QStringLiteral("These device layers cannot flash several nodes at once."));
    FlashJob::Prepared prepared = FlashJob::prepare(options_.file, options_.force);
    if (prepared.code != ExitCode::Ok)
        return fail(prepared.code, prepared.message);
    prepared.job.update = options_.updateOptions();
    prepared.job.require = options_.require;
    prepared.job.restartWaitMs = options_.waitMs;
    // A skipped node names the option, whether it is the default, and how to include such nodes.
    prepared.job.requireRule = QStringLiteral("--require %1 is in force (%2--require any includes such nodes)")
                                   .arg(requirementName(options_.require),
                                        options_.requireGiven ? QString()
                                                              : QStringLiteral("the default of --all and watch; "));
    // Tried before the first worker starts: learning only after the flashing that no record can be
    // written would be too late.
    QString reason;
    if (report_.enabled() && !report_.check(&reason))
        return fail(ExitCode::Failure, reason);
    job = prepared.job;
    return ExitCode::Ok;
}

QString MultiNodeCommands::fileLine(const FlashJob &job) const
{
    // All the texts go into one arg() call, which fills the places in a single pass. A file name
    // holding something like "%2" is therefore shown as it is, not taken for a place. Only the
    // first 16 characters of the hash are shown.
    return QStringLiteral("%1: %2 at %3, SHA-256 %4; nodes without %5 bootloader are skipped")
        .arg(QFileInfo(job.fileName).fileName(), TextOutput::size(job.size), TextOutput::hex32(job.address),
             job.sha256.left(16) + QStringLiteral("..."),
             job.require == BootloaderRequirement::Any
                 ? QStringLiteral("any")
                 : job.require == BootloaderRequirement::Zemvar ? QStringLiteral("Zemvar's")
                                                                : QStringLiteral("the chip's standard"));
}

// A failed write does not stop the run, since other nodes may be in the middle of flashing. The
// node's name is kept for reportOutcome() and the failure is counted in the exit status at the
// end. A later failure replaces the reason, while the names add up.
void MultiNodeCommands::appendReport(const NodeResult &result, const FlashJob &job)
{
    QString reason;
    if (report_.enabled() && !report_.append(result.toJson(job), &reason)) {
        unrecorded_.append(result.name());
        reportError_ = reason;
        io_.err << "artnet-dfu: " << reason << '\n';
        io_.err.flush();
    }
}

void MultiNodeCommands::record(const NodeResult &result, const FlashJob &job, NodeBoard &board, bool hold)
{
    // The board's lines are keyed by the path a node was listed under, so that path is used here
    // too. The progress line goes first, so that the result line replaces it rather than standing
    // beside it.
    board.remove(result.listedPath());
    // The line is put off only when both hold: the caller asked for holding and the restart is
    // still open. giveUp() does not ask, so there even an awaited node is written at once. The
    // result line on the board is not put off in either case.
    if (!hold || !result.awaited)
        appendReport(result, job);
    if (!options_.json)
        board.print(QStringLiteral("%1  %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                 result.line()));
    if (result.outcome == NodeResult::Outcome::Failed)
        ringBell();
}

// Reads the unrecorded mark, which flashNodes() sets only after the held lines are written. Called
// earlier, it would say "recorded" for a node whose line may still fail.
QJsonObject MultiNodeCommands::outputEntry(const NodeResult &result, const FlashJob &job) const
{
    QJsonObject entry = result.toJson(job);
    if (report_.enabled())
        entry.insert(QStringLiteral("recorded"), !result.unrecorded);
    return entry;
}

// Gathers what appendReport() and giveUp() noted into one closing line. The reason in brackets is
// that of the last failure, even when several nodes are named.
ExitCode MultiNodeCommands::reportOutcome()
{
    if (unrecorded_.isEmpty())
        return ExitCode::Ok;
    io_.err << "artnet-dfu: " << QStringLiteral("the report %1 lacks the records of %2: %3 (%4)")
                                     .arg(options_.report,
                                          unrecorded_.size() == 1 ? QStringLiteral("1 node")
                                                                  : QStringLiteral("%1 nodes").arg(unrecorded_.size()),
                                          unrecorded_.join(QStringLiteral(", ")), reportError_)
            << '\n';
    io_.err.flush();
    return ExitCode::ReportFailed;
}

void MultiNodeCommands::ringBell()
{
    // On the terminal the operator watches; never into a log file.
    if (io_.outIsTerminal && !options_.json) {
        io_.out << '\a';
        io_.out.flush();
    } else if (ConsoleControl::isTerminal(stderr)) {
        // Reached with --json or with stdout redirected: the bell still sounds if stderr is on a
        // terminal, and stdout stays free of control characters.
        io_.err << '\a';
        io_.err.flush();
    }
}

// Meant to be called on each pass of the collecting loop. The count of stops is cumulative, so
// each step needs its own guard against running again: stopping for the first, the validity of
// sinceCut_ for the second. Two stops counted between passes take both steps in one call.
void MultiNodeCommands::answerStops(NodeWorkers &workers, const FlashJob &job, NodeBoard &board, bool &stopping)
{
    // A stop source supplied with the streams takes the place of the console's interrupt count.
    const int stops = io_.stopRequests ? io_.stopRequests() : ConsoleControl::interruptCount();
    if (stops >= 1 && !stopping) {
        stopping = true;
        workers.stop();
        if (!options_.json)
            board.print(QLatin1String(StopNotice));
    }
    // The timer is both the mark that the cut was made and the start of the grace time. Starting
    // it again on a later pass would push the end of the grace time away.
    if (stops >= 2 && !sinceCut_.isValid()) {
        sinceCut_.start();
        cutOffDevices(firmware_.backend());
        if (!options_.json)
            board.print(QLatin1String(CutNotice));
    }
    // Nodes that end within the grace time leave through the normal loop with their own results.
    // Only workers still running after it lead to giveUp(), which does not return.
    if (sinceCut_.isValid() && sinceCut_.elapsed() > StopWatcher::CUT_GRACE_MS && !workers.empty())
        giveUp(workers, job, board);
}

// The order matters: results already finished are taken first, so they are recorded as what they
// were; then the lines held from earlier; and only what is left is recorded as cut off.
void MultiNodeCommands::giveUp(NodeWorkers &workers, const FlashJob &job, NodeBoard &board)
{
    // A wait of 0 takes what is ready without giving the blocked workers more time. No hold is
    // asked for, because no later look will follow.
    for (const NodeResult &result : workers.collect(0))
        record(result, job, board);
    writeHeld(job);
    board.clear();
    // Each is recorded by what its worker had sent it when the cut came.
    for (const NodeResult &sofar : workers.unfinished()) {
        NodeResult result = sofar.cutOff();
        // A node cut off before its start was noted still needs a valid time in its record, so the
        // present time stands in.
        if (!result.started.isValid())
            result.started = QDateTime::currentDateTimeUtc();
        QString reason;
        // Written here rather than through appendReport(), so the reason is not printed between
        // the nodes' lines; reportOutcome() below names all the unrecorded together.
        if (report_.enabled() && !report_.append(result.toJson(job), &reason)) {
            unrecorded_.append(result.name());
            reportError_ = reason;
        }
        io_.err << "artnet-dfu: " << TextOutput::shown(result.name()) << ": " << result.reason << '\n';
    }
    // The returned code is dropped on purpose: the process ends as interrupted whether or not the
    // report is complete.
    reportOutcome();
    io_.err << "artnet-dfu: stopped at once; the nodes above did not answer in time\n";
    // Simulated nodes save what they hold now, as they would at a normal end.
    const QString unkept = firmware_.backend().keepState();
    if (!unkept.isEmpty())
        io_.err << "artnet-dfu: " << unkept << '\n';
    // Both streams must be flushed here, since the process ends at once below and text still
    // buffered would be lost.
    io_.err.flush();
    io_.out.flush();
    // The workers are blocked in device requests: nothing is left to tidy.
    ConsoleControl::endNow(int(ExitCode::Interrupted));
}

QString MultiNodeCommands::summaryTable(const QList<NodeResult> &results) const
{
    // Fits 80 columns; a narrower terminal loses the identity column first,
    // then the bootloader's.
    const int columns = io_.outIsTerminal && io_.outColumns > 0 ? io_.outColumns : 80;
    // The other columns with their spaces take 45 characters, and the identity adds its width and
    // one space. At 80 columns the width is 33 and the row 79, which leaves the last column free.
    // At 60 it is 13 and the row 59. At 56 it would be 9, below the least of 10, so the column is
    // dropped and the row is 45.
    const int identityWidth = qBound(0, columns - 1 - 46, 33);
    // Columns are padded, and texts from the devices joined rather than used
    // as formats.
    const bool kindShown = columns - 1 >= 46;
    // The header and the node rows go through the same function, so their columns cannot drift
    // apart. Padding does not shorten: a serial over 12 characters pushes its row out, while the
    // identity is cut to its width.
    const auto row = [identityWidth, kindShown](const QString &serial, const QString &kind, const QString &identity,
                                                const QString &result, const QString &time, const QString &erased) {
        return serial.leftJustified(12) + QLatin1Char(' ')
            + (kindShown ? kind.leftJustified(10) + QLatin1Char(' ') : QString())
            + (identityWidth >= 10 ? identity.left(identityWidth).leftJustified(identityWidth) + QLatin1Char(' ')
                                   : QString())
            + result.leftJustified(7) + QLatin1Char(' ') + time.rightJustified(6) + QLatin1Char(' ')
            + erased.rightJustified(6) + QLatin1Char('\n');
    };
    QString text = QStringLiteral("\n") + row(QStringLiteral("Serial"), QStringLiteral("Bootloader"),
                                             QStringLiteral("Identity"), QStringLiteral("Result"),
                                             QStringLiteral("Time"), QStringLiteral("Erased"));
    QStringList flashed;
    QStringList reasons;
    bool allVerified = true;
    for (const NodeResult &r : results) {
        // An empty bootloader or identity is shown as "-". The time is turned from milliseconds
        // into seconds with one decimal, so 12345 becomes "12.3 s".
        text += row(TextOutput::shown(r.name()), r.bootloader.isEmpty() ? QStringLiteral("-") : r.bootloader,
                    r.identity.isEmpty() ? QStringLiteral("-") : TextOutput::shown(r.identity), r.outcomeName(),
                    QStringLiteral("%1 s").arg(double(r.totalMs) / 1000.0, 0, 'f', 1), QString::number(r.sectorsErased));
        if (r.outcome == NodeResult::Outcome::Flashed) {
            flashed.append(TextOutput::shown(r.name()));
            allVerified = allVerified && r.verified;
        }
        // Depends on the reason alone and not on the outcome, so a flashed node that carries a
        // reason is listed as well.
        if (!r.reason.isEmpty())
            reasons.append(QStringLiteral("  ") + TextOutput::shown(r.name()) + QStringLiteral(": ") + r.reason);
    }
    if (!reasons.isEmpty())
        text += QStringLiteral("\n") + reasons.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // "Verified" is claimed only when at least one node was flashed and every flashed one was
    // verified. allVerified starts as true, so it says nothing by itself when none was flashed.
    // With three nodes, two flashed and one of those unverified, the line begins "Flashed 2 of 3
    // nodes: ". The names are joined on afterwards, so a "%" in them is harmless.
    text += QStringLiteral("\n%1 %2 of %3 nodes")
                .arg(!flashed.isEmpty() && allVerified ? QStringLiteral("Flashed and verified") : QStringLiteral("Flashed"))
                .arg(flashed.size())
                .arg(results.size())
        + (flashed.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + flashed.join(QStringLiteral(", ")))
        + QLatin1Char('\n');
    return text;
}

ExitCode MultiNodeCommands::flashAll()
{
    // Set before prepare(), because fail() builds its JSON from it.
    jsonBase_ = QJsonObject{{QStringLiteral("file"), QJsonValue(QJsonValue::Null)},
                            {QStringLiteral("flashed"), QJsonArray()},
                            {QStringLiteral("nodes"), QJsonArray()}};
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    firmware_.ScanDevices();
    const QList<DfuDeviceInfo> devices = firmware_.devices();
    const std::vector<usb::UsbDeviceInfo> runtime = RuntimeNodes::list(firmware_.backend());
    // Nodes running their application count as work only when they may be switched. With none in
    // DFU mode and two running, the run goes on by default but ends here with --no-detach. So a
    // non-empty runtime list inside this branch means that --no-detach was given, as the messages
    // say.
    if (devices.isEmpty() && (runtime.empty() || !options_.detach))
        return fail(ExitCode::NoDevice,
                    runtime.empty() ? QStringLiteral("No DFU device found. Put the nodes into their DFU bootloader "
                                                     "and connect them by USB.")
                    : runtime.size() == 1
                    ? QStringLiteral("No DFU device found; 1 node runs its application, and --no-detach leaves it alone.")
                    : QStringLiteral("No DFU device found; %1 nodes run their application, and --no-detach leaves "
                                     "them alone.")
                          .arg(runtime.size()));
    if (!options_.detach && !runtime.empty() && !options_.json)
        io_.out << (runtime.size() == 1
                        ? QStringLiteral("1 node runs its application: left alone (--no-detach).\n")
                        : QStringLiteral("%1 nodes run their application: left alone (--no-detach).\n")
                              .arg(runtime.size()));
    // flashNodes() switches every running node it is given, so with --no-detach it must get an
    // empty list.
    return flashNodes(devices, options_.detach ? runtime : std::vector<usb::UsbDeviceInfo>(), job);
}

ExitCode MultiNodeCommands::flashOne()
{
    const QJsonValue null(QJsonValue::Null);
    // A default result with nulls gives flash's full set of keys, so that a failure before any
    // node is chosen prints the same shape as a finished run.
    jsonBase_ = JsonOutput::flash(NodeResult(), null, null, null);
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    firmware_.ScanDevices();
    const QList<DfuDeviceInfo> devices = firmware_.devices();
    // A node that runs its application is a candidate like one in DFU mode,
    // switched first (unless --no-detach leaves it alone), as flash does
    // without this way.
    const std::vector<usb::UsbDeviceInfo> runtime =
        options_.detach ? RuntimeNodes::list(firmware_.backend()) : std::vector<usb::UsbDeviceInfo>();
    const NodeCandidates candidates(devices, runtime);
    const DeviceChooser::Choice choice = DeviceChooser::candidate(candidates, options_);
    if (choice.code != ExitCode::Ok) {
        // A choice that failed for usage is shown with the lists of nodes, so that the operator
        // can pick one. With --json only the failure object is printed.
        if (choice.code == ExitCode::Usage && !options_.json)
            io_.err << "artnet-dfu: " << choice.message << '\n'
                    << TextOutput::deviceList(devices) << RuntimeNodes::text(runtime, candidates.dfuCount());
        // The message was already printed above in the usage case, and fail() would print it a
        // second time.
        return choice.code == ExitCode::Usage && !options_.json ? choice.code : fail(choice.code, choice.message);
    }
    const NodeCandidates::Candidate &chosen = candidates.at(choice.indexes.first());
    if (chosen.running) {
        // A running node has no place in the list of DFU devices. flashNodes() reads index_ only
        // when it was given a DFU device, so -1 does not reach the output.
        index_ = -1;
        return flashNodes({}, {chosen.node}, job);
    }
    index_ = chosen.dfuIndex;
    return flashNodes({devices.at(index_)}, {}, job);
}

ExitCode MultiNodeCommands::flashNodes(const QList<DfuDeviceInfo> &listed,
                                       const std::vector<usb::UsbDeviceInfo> &runtime, const FlashJob &job)
{
    // Each node goes the way discovery gave it (libusb, or the chip maker's
    // library: NodeWorkers hands each worker the second way). A node that
    // neither way reaches is named with the reason and left out before
    // anything starts, rather than failing late.
    QList<DfuDeviceInfo> devices;
    QStringList leftOut;
    for (const DfuDeviceInfo &info : listed) {
        // Such a device would take a worker that has no way to reach it. It is named by its
        // serial, or by its path when it has none.
        if (info.route != QLatin1String("none"))
            devices.append(info);
        else
            leftOut.append(QStringLiteral("%1: %2").arg(info.serial.isEmpty() ? info.path : TextOutput::shown(info.serial),
                                                       info.problem));
    }
    if (!leftOut.isEmpty()) {
        const QString why = leftOut.join(QLatin1Char('\n'));
        // Fails only when nothing at all is left to flash; otherwise the rest go ahead. Together
        // with the callers' checks this means that at least one node is flashed below, which the
        // later uses of results.first() rely on.
        if (devices.isEmpty() && runtime.empty())
            return fail(ExitCode::DeviceError, why);
        if (!options_.json)
            io_.err << "artnet-dfu: left out: " << why << '\n';
    }
    NodeBoard board(io_.out, takeConsole(), io_.outColumns);
    // Must equal the number of workers started below, because the collecting loop ends when that
    // many results have come in. It is therefore taken after the unreachable nodes were left out.
    const int count = devices.size() + int(runtime.size());
    if (!options_.json)
        board.print(QStringLiteral("Flashing %1 with %2.")
                        .arg(count == 1 ? QStringLiteral("1 node") : QStringLiteral("%1 nodes").arg(count),
                             fileLine(job)));
    if (!options_.json && !runtime.empty())
        board.print(runtime.size() == 1
                        ? QStringLiteral("1 node runs its application: it is switched to DFU mode first.")
                        : QStringLiteral("%1 nodes run their application: they are switched to DFU mode first.")
                              .arg(runtime.size()));
    // The progress callback holds the board by reference. The board is declared first and so is
    // destroyed after the workers. The workers share one constant copy of the job.
    NodeWorkers workers(firmware_.backend().transport, std::make_shared<const FlashJob>(job),
                        [&board](const QString &path, const QString &phase, int done, int total) {
                            board.progress(path, phase, done, total);
                        },
                        firmware_.backend().vendor);
    for (const DfuDeviceInfo &info : devices) {
        // The line is added before the worker starts, so the board knows the path before progress
        // on it can arrive.
        board.add(info.path, info.serial.isEmpty() ? info.path : TextOutput::shown(info.serial));
        workers.start(info);
    }
    // Their switches run on the workers too, so the nodes switch in parallel.
    QStringList order;
    for (const DfuDeviceInfo &info : devices)
        order.append(info.path);
    for (const usb::UsbDeviceInfo &node : runtime) {
        const QString path = QString::fromStdString(node.interfacePath);
        // The application's interface path serves as the node's key both here and on the board.
        // The node may have another path once it is in DFU mode, which is why results are matched
        // by listedPath() and not by their present path.
        order.append(path);
        board.add(path, node.serial.empty() ? path : TextOutput::shown(QString::fromStdString(node.serial)));
        workers.startFromApplication(node);
    }
    QList<NodeResult> results;
    // A node whose restart was not seen is watched for while the others go
    // on, by its place in results: back in DFU mode, it did not start.
    LateReturns late;
    // Changes the records in results first and then copies them into held_, which has its own
    // copies. Without the second step writeHeld() would write what was known before the node came
    // back.
    const auto look = [&] {
        // The key is the text of an index into results, turned into a pointer afresh at each
        // lookup. A pointer kept longer could dangle, since appending may move the elements.
        takeLateReturns(late, listBus(), [&results](const QString &key) { return &results[key.toInt()]; }, board);
        for (auto it = held_.begin(); it != held_.end(); ++it)
            it.value() = results.at(it.key());
    };
    QElapsedTimer sinceLook;
    bool stopping = false; // every node has started already; a stop waits for them
    while (results.size() < count) {
        // Asked on each pass, before waiting for results, so a stop is noticed within about one
        // collecting wait.
        answerStops(workers, job, board, stopping);
        for (NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            record(result, job, board, true);
            // Done before the append, while results.size() is still the index this result will
            // get: with two results stored, the third is held under 2, and late knows it as "2".
            if (result.awaited)
                held_.insert(results.size(), result);
            late.await(QString::number(results.size()), result.awaited);
            results.append(result);
        }
        // The first look comes as soon as a node is awaited, as the timer is not yet valid. Later
        // ones keep the poll interval, which spares the bus a listing on each pass of the loop.
        if (!late.empty() && (!sinceLook.isValid() || sinceLook.elapsed() >= RestartWatch::POLL_INTERVAL_MS)) {
            sinceLook.start();
            look();
        }
        board.redraw();
    }
    // The last look: the run ends here.
    if (!late.empty())
        look();
    // Comes after the last look, so the lines hold the final outcome, and before the sort below,
    // which would break the link between held_'s keys and the places in results.
    writeHeld(job);
    // Held lines can fail as late as the call above, so the marks are set only now. They match by
    // name, as that is what unrecorded_ stores.
    for (NodeResult &result : results)
        result.unrecorded = unrecorded_.contains(result.name());
    board.clear();
    // The summary lists the nodes as discovery did, whatever order they finished in.
    std::stable_sort(results.begin(), results.end(), [&order](const NodeResult &a, const NodeResult &b) {
        // A path that is not in the list gets the position after the last one, so its node is
        // sorted to the end rather than to the front.
        const auto position = [&order](const QString &path) {
            const int i = order.indexOf(path);
            return i < 0 ? int(order.size()) : i;
        };
        return position(a.listedPath()) < position(b.listedPath());
    });

    QList<ExitCode> codes;
    QJsonArray nodes;
    QJsonArray flashed;
    for (const NodeResult &r : results) {
        codes.append(r.code);
        nodes.append(outputEntry(r, job));
        if (r.outcome == NodeResult::Outcome::Flashed)
            flashed.append(r.name());
    }
    // A report failure takes part as one more code, so worstExitCode() weighs it against the
    // nodes' own failures.
    if (!unrecorded_.isEmpty())
        codes.append(ExitCode::ReportFailed);
    const ExitCode code = worstExitCode(codes);
    const QString notFlashed =
        QStringLiteral("%1 of %2 nodes were not flashed").arg(results.size() - flashed.size()).arg(results.size());
    if (options_.json && !options_.all) {
        // flash of one node prints flash's one shape, report or not; a
        // report line that could not be written fails the run.
        // A node switched from its application is named as the DFU device it became.
        DfuDeviceInfo switchedInfo;
        switchedInfo.path = results.first().path;
        switchedInfo.description = results.first().description;
        switchedInfo.serial = results.first().serial;
        // An empty device list here means that the node was switched from its application. It had
        // no index, so 0 is used with the path, description and serial from its result.
        QJsonObject object = JsonOutput::flash(results.first(),
                                               devices.isEmpty() ? JsonOutput::listEntry(0, switchedInfo)
                                                                 : JsonOutput::listEntry(index_, devices.first()),
                                               JsonOutput::image(job.address, job.size), job.crcOk);
        // The node may have been flashed well, yet the run counts as failed. "error" is filled in
        // only if it is null, so that a failure of the node itself is not hidden; "reportError"
        // carries the report's reason in both cases.
        if (!reportError_.isEmpty()) {
            object.insert(QStringLiteral("ok"), false);
            object.insert(QStringLiteral("exitCode"), int(code));
            object.insert(QStringLiteral("reportError"), reportError_);
            if (object.value(QStringLiteral("error")).isNull())
                object.insert(QStringLiteral("error"), reportError_);
        }
        io_.out << QString::fromUtf8(JsonOutput::text(object));
    } else if (options_.json) {
        QJsonObject object{{QStringLiteral("ok"), code == ExitCode::Ok},
                           {QStringLiteral("exitCode"), int(code)},
                           {QStringLiteral("error"), code == ExitCode::Ok ? QJsonValue(QJsonValue::Null)
                                                                          : QJsonValue(notFlashed)},
                           {QStringLiteral("kind"), QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("file"),
                            QJsonObject{{QStringLiteral("name"), QFileInfo(job.fileName).fileName()},
                                        {QStringLiteral("sha256"), job.sha256},
                                        {QStringLiteral("address"), qint64(job.address)},
                                        {QStringLiteral("size"), qint64(job.size)},
                                        {QStringLiteral("crcOk"), job.crcOk}}},
                           {QStringLiteral("flashed"), flashed},
                           {QStringLiteral("nodes"), nodes}};
        // The run's kind is the kind of the node whose status it exits with.
        for (const QJsonValue &node : nodes) {
            // The first node in discovery order with that status decides. If none has it, as can
            // happen when the status comes from the report, "kind" stays null.
            if (node.toObject().value(QStringLiteral("exitCode")).toInt() == int(code) && code != ExitCode::Ok) {
                object.insert(QStringLiteral("kind"), node.toObject().value(QStringLiteral("kind")));
                break;
            }
        }
        // The key appears only when a report is kept, so null means that all its lines were
        // written.
        if (report_.enabled())
            object.insert(QStringLiteral("reportError"),
                          reportError_.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reportError_));
        io_.out << QString::fromUtf8(JsonOutput::text(object));
    } else if (options_.all) {
        io_.out << summaryTable(results); // one node's result line says it all
    }
    io_.out.flush();
    // With --all the nodes' reasons are already in the summary or the JSON, so the count is
    // enough. For a single node its own reason is given instead.
    if (code != ExitCode::Ok && options_.all)
        io_.err << "artnet-dfu: " << notFlashed << '\n';
    else if (flashed.size() < results.size())
        io_.err << "artnet-dfu: " << TextOutput::shown(results.first().name()) << ": " << results.first().reason << '\n';
    io_.err.flush();
    // Said last, so it closes the output. Its return value is not needed, as code already took the
    // unrecorded nodes into account.
    reportOutcome();
    return code;
}
