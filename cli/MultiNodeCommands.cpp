#include "cli/MultiNodeCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/DeviceChooser.h"
#include "cli/JsonOutput.h"
#include "cli/NodeBoard.h"
#include "cli/StopWatcher.h"
#include "cli/TextOutput.h"
#include "service/NodeArrivals.h"
#include "service/NodeTurns.h"
#include "service/NodeWorkers.h"
#include "usb/UsbTransport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// How long the main thread waits for a result between redraws.
constexpr int COLLECT_WAIT_MS = 100;
// How long nodes cut off by a second stop request may take to end: a
// request under way runs to its end (a held status request of an erase at
// most a second or so on the nodes we know).
constexpr qint64 CUT_GRACE_MS = 3000;

const char *const StopNotice =
    "Stopping once the nodes being flashed are done (press Ctrl-C again to stop at once, "
    "leaving them partly written).";
const char *const CutNotice = "Stopping at once: the nodes being flashed are cut off and left partly written.";

} // namespace

MultiNodeCommands::MultiNodeCommands(const CliOptions &options, DfuFirmware &firmware, CliStreams streams)
    : options_(options)
    , firmware_(firmware)
    , io_(streams)
    , report_(options.report)
{
}

ExitCode MultiNodeCommands::fail(ExitCode code, const QString &message)
{
    io_.err << "artnet-dfu: " << message << '\n';
    io_.err.flush();
    if (options_.json) {
        io_.out << QString::fromUtf8(JsonOutput::text(JsonOutput::failure(code, message)));
        io_.out.flush();
    }
    return code;
}

bool MultiNodeCommands::takeConsole()
{
    ConsoleControl::catchInterrupts();
    return io_.outIsTerminal && !options_.json && ConsoleControl::enableCursorControl();
}

ExitCode MultiNodeCommands::prepare(FlashJob &job)
{
    if (!firmware_.backend().transport)
        return fail(ExitCode::Usage, QStringLiteral("These device layers cannot flash several nodes at once."));
    FlashJob::Prepared prepared = FlashJob::prepare(options_.file, options_.force);
    if (prepared.code != ExitCode::Ok)
        return fail(prepared.code, prepared.message);
    prepared.job.update = options_.updateOptions();
    prepared.job.require = options_.require;
    QString reason;
    if (report_.enabled() && !report_.check(&reason))
        return fail(ExitCode::Failure, reason);
    job = prepared.job;
    return ExitCode::Ok;
}

QString MultiNodeCommands::fileLine(const FlashJob &job) const
{
    return QStringLiteral("%1: %2 at %3, SHA-256 %4; nodes without %5 bootloader are skipped")
        .arg(QFileInfo(job.fileName).fileName(), TextOutput::size(job.size), TextOutput::hex32(job.address),
             job.sha256.left(16) + QStringLiteral("..."),
             job.require == BootloaderRequirement::Any
                 ? QStringLiteral("any")
                 : job.require == BootloaderRequirement::Zemvar ? QStringLiteral("Zemvar's")
                                                                : QStringLiteral("the chip's standard"));
}

void MultiNodeCommands::record(const NodeResult &result, const FlashJob &job, NodeBoard &board)
{
    board.remove(result.path);
    QString reason;
    if (report_.enabled() && !report_.append(result.toJson(job), &reason)) {
        unrecorded_.append(result.name());
        reportError_ = reason;
        io_.err << "artnet-dfu: " << reason << '\n';
        io_.err.flush();
    }
    if (!options_.json)
        board.print(QStringLiteral("%1  %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                 result.line()));
    if (result.outcome == NodeResult::Outcome::Failed)
        ringBell();
}

QJsonObject MultiNodeCommands::outputEntry(const NodeResult &result, const FlashJob &job) const
{
    QJsonObject entry = result.toJson(job);
    if (report_.enabled())
        entry.insert(QStringLiteral("recorded"), !result.unrecorded);
    return entry;
}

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
        io_.err << '\a';
        io_.err.flush();
    }
}

void MultiNodeCommands::answerStops(NodeWorkers &workers, const FlashJob &job, NodeBoard &board, bool &stopping)
{
    const int stops = io_.stopRequests ? io_.stopRequests() : ConsoleControl::interruptCount();
    if (stops >= 1 && !stopping) {
        stopping = true;
        if (!options_.json)
            board.print(QLatin1String(StopNotice));
    }
    if (stops >= 2 && !sinceCut_.isValid()) {
        sinceCut_.start();
        cutOffDevices(firmware_.backend());
        if (!options_.json)
            board.print(QLatin1String(CutNotice));
    }
    if (sinceCut_.isValid() && sinceCut_.elapsed() > CUT_GRACE_MS && !workers.empty())
        giveUp(workers, job, board);
}

void MultiNodeCommands::giveUp(NodeWorkers &workers, const FlashJob &job, NodeBoard &board)
{
    for (const NodeResult &result : workers.collect(0))
        record(result, job, board);
    board.clear();
    for (const DfuDeviceInfo &info : workers.running()) {
        NodeResult result;
        result.path = info.path;
        result.serial = info.serial;
        result.description = info.description;
        result.started = QDateTime::currentDateTimeUtc();
        result.code = ExitCode::Interrupted;
        result.reason = NodeResult::interruptedReason();
        QString reason;
        if (report_.enabled() && !report_.append(result.toJson(job), &reason)) {
            unrecorded_.append(result.name());
            reportError_ = reason;
        }
        io_.err << "artnet-dfu: " << result.name() << ": " << result.reason << '\n';
    }
    reportOutcome();
    io_.err << "artnet-dfu: stopped at once; the nodes above did not answer in time\n";
    io_.err.flush();
    io_.out.flush();
    ConsoleControl::finished();
    // The workers are blocked in device requests; nothing is left to tidy.
    std::_Exit(int(ExitCode::Interrupted));
}

QString MultiNodeCommands::summaryTable(const QList<NodeResult> &results) const
{
    // Columns are padded, and texts from the devices joined rather than used
    // as formats.
    const auto row = [](const QString &serial, const QString &kind, const QString &identity, const QString &result,
                        const QString &time, const QString &erased) {
        return serial.leftJustified(14) + QLatin1Char(' ') + kind.leftJustified(10) + QLatin1Char(' ')
            + identity.left(34).leftJustified(34) + QLatin1Char(' ') + result.leftJustified(8) + QLatin1Char(' ')
            + time.rightJustified(7) + QLatin1Char(' ') + erased.rightJustified(6) + QLatin1Char('\n');
    };
    QString text = QStringLiteral("\n") + row(QStringLiteral("Serial"), QStringLiteral("Bootloader"),
                                             QStringLiteral("Identity"), QStringLiteral("Result"),
                                             QStringLiteral("Time"), QStringLiteral("Erased"));
    QStringList flashed;
    QStringList reasons;
    for (const NodeResult &r : results) {
        text += row(TextOutput::shown(r.name()), r.bootloader.isEmpty() ? QStringLiteral("-") : r.bootloader,
                    r.identity.isEmpty() ? QStringLiteral("-") : TextOutput::shown(r.identity), r.outcomeName(),
                    QStringLiteral("%1 s").arg(double(r.totalMs) / 1000.0, 0, 'f', 1), QString::number(r.sectorsErased));
        if (r.outcome == NodeResult::Outcome::Flashed)
            flashed.append(TextOutput::shown(r.name()));
        if (!r.reason.isEmpty())
            reasons.append(QStringLiteral("  ") + TextOutput::shown(r.name()) + QStringLiteral(": ") + r.reason);
    }
    if (!reasons.isEmpty())
        text += QStringLiteral("\n") + reasons.join(QLatin1Char('\n')) + QLatin1Char('\n');
    text += QStringLiteral("\nFlashed %1 of %2 nodes").arg(flashed.size()).arg(results.size())
        + (flashed.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + flashed.join(QStringLiteral(", ")))
        + QLatin1Char('\n');
    return text;
}

ExitCode MultiNodeCommands::flashAll()
{
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    firmware_.ScanDevices();
    const QList<DfuDeviceInfo> devices = firmware_.devices();
    if (devices.isEmpty())
        return fail(ExitCode::NoDevice, QStringLiteral("No DFU device found. Put the nodes into their DFU bootloader "
                                                       "and connect them by USB."));
    return flashNodes(devices, job);
}

ExitCode MultiNodeCommands::flashOne()
{
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    firmware_.ScanDevices();
    const QList<DfuDeviceInfo> devices = firmware_.devices();
    const DeviceChooser::Choice choice = DeviceChooser::one(devices, options_);
    if (choice.code != ExitCode::Ok) {
        if (choice.code == ExitCode::Usage && !options_.json)
            io_.err << "artnet-dfu: " << choice.message << '\n' << TextOutput::deviceList(devices);
        return choice.code == ExitCode::Usage && !options_.json ? choice.code : fail(choice.code, choice.message);
    }
    return flashNodes({devices.at(choice.indexes.first())}, job);
}

ExitCode MultiNodeCommands::flashNodes(const QList<DfuDeviceInfo> &devices, const FlashJob &job)
{
    NodeBoard board(io_.out, takeConsole(), io_.outColumns);
    if (!options_.json)
        board.print(QStringLiteral("Flashing %1 with %2.")
                        .arg(devices.size() == 1 ? QStringLiteral("1 node") : QStringLiteral("%1 nodes").arg(devices.size()),
                             fileLine(job)));
    NodeWorkers workers(firmware_.backend().transport, std::make_shared<const FlashJob>(job),
                        [&board](const QString &path, const QString &phase, int done, int total) {
                            board.progress(path, phase, done, total);
                        });
    for (const DfuDeviceInfo &info : devices) {
        board.add(info.path, info.serial.isEmpty() ? info.path : TextOutput::shown(info.serial));
        workers.start(info);
    }
    QList<NodeResult> results;
    bool stopping = false; // every node has started already; a stop waits for them
    while (results.size() < devices.size()) {
        answerStops(workers, job, board, stopping);
        for (NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            record(result, job, board);
            result.unrecorded = unrecorded_.contains(result.name());
            results.append(result);
        }
        board.redraw();
    }
    board.clear();
    // The summary lists the nodes as discovery did, whatever order they finished in.
    std::stable_sort(results.begin(), results.end(), [&devices](const NodeResult &a, const NodeResult &b) {
        const auto position = [&devices](const QString &path) {
            for (int i = 0; i < devices.size(); ++i) {
                if (devices.at(i).path == path)
                    return i;
            }
            return int(devices.size());
        };
        return position(a.path) < position(b.path);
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
    if (!unrecorded_.isEmpty())
        codes.append(ExitCode::ReportFailed);
    const ExitCode code = worstExitCode(codes);
    if (options_.json) {
        QJsonObject object{{QStringLiteral("ok"), code == ExitCode::Ok},
                           {QStringLiteral("exitCode"), int(code)},
                           {QStringLiteral("file"),
                            QJsonObject{{QStringLiteral("name"), QFileInfo(job.fileName).fileName()},
                                        {QStringLiteral("sha256"), job.sha256},
                                        {QStringLiteral("address"), qint64(job.address)},
                                        {QStringLiteral("size"), qint64(job.size)},
                                        {QStringLiteral("crcOk"), job.crcOk}}},
                           {QStringLiteral("flashed"), flashed},
                           {QStringLiteral("nodes"), nodes}};
        if (report_.enabled())
            object.insert(QStringLiteral("reportError"),
                          reportError_.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reportError_));
        io_.out << QString::fromUtf8(JsonOutput::text(object));
    } else if (options_.all) {
        io_.out << summaryTable(results); // one node's result line says it all
    }
    io_.out.flush();
    if (flashed.size() < results.size() && options_.all)
        io_.err << "artnet-dfu: " << (results.size() - flashed.size()) << " of " << results.size()
                << " nodes were not flashed\n";
    else if (flashed.size() < results.size())
        io_.err << "artnet-dfu: " << results.first().name() << ": " << results.first().reason << '\n';
    io_.err.flush();
    reportOutcome();
    return code;
}

ExitCode MultiNodeCommands::watch()
{
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    NodeBoard board(io_.out, takeConsole(), io_.outColumns);
    NodeWorkers workers(firmware_.backend().transport, std::make_shared<const FlashJob>(job),
                        [&board](const QString &path, const QString &phase, int done, int total) {
                            board.progress(path, phase, done, total);
                        });
    // Events wake the wait for results, so that a node plugged in is listed at once.
    NodeArrivals arrivals(firmware_.backend().transport, [&workers] { workers.wake(); });
    if (!options_.json)
        board.print(QStringLiteral("Watching for DFU devices; each new node gets %1. Ctrl-C stops.").arg(fileLine(job)));

    NodeTurns turns(options_.again);
    QList<ExitCode> codes;
    int flashed = 0, failed = 0, skipped = 0;
    bool stopping = false;
    for (;;) {
        answerStops(workers, job, board, stopping);
        if (!stopping && arrivals.due())
            startArrivals(workers, board, arrivals, turns);
        for (NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            codes.append(result.code);
            record(result, job, board);
            result.unrecorded = unrecorded_.contains(result.name());
            if (options_.json) {
                io_.out << QString::fromUtf8(QJsonDocument(outputEntry(result, job)).toJson(QJsonDocument::Compact))
                        << '\n';
                io_.out.flush();
            }
            turns.finished(result.name(), result.outcome == NodeResult::Outcome::Flashed);
            if (result.outcome == NodeResult::Outcome::Flashed) {
                ++flashed;
            } else if (result.outcome == NodeResult::Outcome::Skipped) {
                ++skipped;
            } else {
                ++failed;
            }
        }
        // Every worker started has been collected: no result is left behind.
        if (stopping && workers.empty())
            break;
        board.setStatus(stopping ? QStringLiteral("Stopping: waiting for the nodes being flashed...")
                                 : QStringLiteral("Waiting for DFU devices: %1 flashed, %2 failed, %3 skipped. "
                                                  "Ctrl-C stops.")
                                       .arg(flashed)
                                       .arg(failed)
                                       .arg(skipped));
        board.redraw();
    }
    board.clear();
    if (!options_.json)
        io_.out << QStringLiteral("Stopped: %1 flashed, %2 failed, %3 skipped.\n").arg(flashed).arg(failed).arg(skipped);
    io_.out.flush();
    codes.append(reportOutcome());
    return worstExitCode(codes);
}

void MultiNodeCommands::startArrivals(NodeWorkers &workers, NodeBoard &board, NodeArrivals &arrivals,
                                      NodeTurns &turns)
{
    firmware_.ScanDevices();
    arrivals.update(firmware_.devices());
    const NodeTurns::Next next = turns.next(firmware_.devices(), workers.running());
    for (const DfuDeviceInfo &info : next.alreadyFlashed) {
        if (!options_.json)
            board.print(TextOutput::shown(NodeTurns::keyOf(info))
                        + QStringLiteral(": already flashed in this run; not flashed again (--again allows it)"));
    }
    for (const DfuDeviceInfo &info : next.start) {
        board.add(info.path, TextOutput::shown(NodeTurns::keyOf(info)));
        workers.start(info);
    }
}
