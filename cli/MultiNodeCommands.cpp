#include "cli/MultiNodeCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/DeviceChooser.h"
#include "cli/JsonOutput.h"
#include "cli/NodeBoard.h"
#include "cli/NodeWorkers.h"
#include "cli/TextOutput.h"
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

// How often watch lists the devices when the platform gives no arrival
// events, and how often it looks anyway when it does (events can be missed).
constexpr qint64 POLL_INTERVAL_MS = 500;
constexpr qint64 EVENT_SAFETY_POLL_MS = 5000;
// How long the main thread waits for a result between redraws.
constexpr int COLLECT_WAIT_MS = 100;
// The usual exit status of a program ended by SIGINT.
constexpr int INTERRUPTED_EXIT = 130;

const char *const StopNotice =
    "Ctrl-C: stopping once the nodes being flashed are done (press Ctrl-C again to stop at once, "
    "leaving them half written).";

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
    ConsoleControl::catchInterrupts();
    return io_.outIsTerminal && !options_.json && ConsoleControl::enableCursorControl();
}

ExitCode MultiNodeCommands::prepare(FlashJob &job)
{
    if (!firmware_.backend().transport)
        return fail(ExitCode::Usage, QStringLiteral("These device layers cannot flash several nodes at once."));
    FlashJob::Prepared prepared = FlashJob::prepare(options_);
    if (prepared.code != ExitCode::Ok)
        return fail(prepared.code, prepared.message);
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
        io_.err << "artnet-dfu: " << reason << '\n';
        io_.err.flush();
    }
    if (!options_.json)
        board.print(QStringLiteral("%1  %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                 result.line()));
    if (result.outcome == NodeResult::Outcome::Failed)
        ringBell();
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

void MultiNodeCommands::abort(const NodeWorkers &workers, const FlashJob &job, NodeBoard &board)
{
    board.clear();
    for (const DfuDeviceInfo &info : workers.running()) {
        NodeResult result;
        result.path = info.path;
        result.serial = info.serial;
        result.description = info.description;
        result.started = QDateTime::currentDateTimeUtc();
        result.code = ExitCode::DeviceError;
        result.reason = QStringLiteral("interrupted in the middle of its flash by a second Ctrl-C: it may be half "
                                       "written and stays in DFU mode; flash it again");
        QString reason;
        if (report_.enabled())
            report_.append(result.toJson(job), &reason);
        io_.err << "artnet-dfu: " << result.name() << ": " << result.reason << '\n';
    }
    io_.err << "artnet-dfu: stopped at once by a second Ctrl-C\n";
    io_.err.flush();
    io_.out.flush();
    // The workers are blocked in device requests; nothing is left to tidy.
    std::_Exit(INTERRUPTED_EXIT);
}

QString MultiNodeCommands::summaryTable(const QList<NodeResult> &results) const
{
    // Fits 80 columns; a narrower terminal loses the identity column first,
    // then the bootloader's.
    const int columns = io_.outIsTerminal && io_.outColumns > 0 ? io_.outColumns : 80;
    const int identityWidth = qBound(0, columns - 1 - 46, 33);
    // Columns are padded, and texts from the devices joined rather than used
    // as formats.
    const bool kindShown = columns - 1 >= 46;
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
        text += row(r.name(), r.bootloader.isEmpty() ? QStringLiteral("-") : r.bootloader,
                    r.identity.isEmpty() ? QStringLiteral("-") : r.identity, r.outcomeName(),
                    QStringLiteral("%1 s").arg(double(r.totalMs) / 1000.0, 0, 'f', 1), QString::number(r.sectorsErased));
        if (r.outcome == NodeResult::Outcome::Flashed) {
            flashed.append(r.name());
            allVerified = allVerified && r.verified;
        }
        if (!r.reason.isEmpty())
            reasons.append(QStringLiteral("  ") + r.name() + QStringLiteral(": ") + r.reason);
    }
    if (!reasons.isEmpty())
        text += QStringLiteral("\n") + reasons.join(QLatin1Char('\n')) + QLatin1Char('\n');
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
    jsonBase_ = QJsonObject{{QStringLiteral("file"), QJsonValue(QJsonValue::Null)},
                            {QStringLiteral("flashed"), QJsonArray()},
                            {QStringLiteral("nodes"), QJsonArray()}};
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
    const QJsonValue null(QJsonValue::Null);
    jsonBase_ = JsonOutput::flash(NodeResult(), null, null, null);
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
    index_ = choice.indexes.first();
    return flashNodes({devices.at(index_)}, job);
}

ExitCode MultiNodeCommands::flashNodes(const QList<DfuDeviceInfo> &devices, const FlashJob &job)
{
    NodeBoard board(io_.out, takeConsole(), io_.outColumns);
    if (!options_.json)
        board.print(QStringLiteral("Flashing %1 with %2.")
                        .arg(devices.size() == 1 ? QStringLiteral("1 node") : QStringLiteral("%1 nodes").arg(devices.size()),
                             fileLine(job)));
    NodeWorkers workers(firmware_.backend().transport, job, board);
    for (const DfuDeviceInfo &info : devices) {
        board.add(info.path, info.serial.isEmpty() ? info.path : info.serial);
        workers.start(info);
    }
    QList<NodeResult> results;
    bool noticed = false;
    while (results.size() < devices.size()) {
        if (ConsoleControl::interruptCount() >= 2)
            abort(workers, job, board);
        if (ConsoleControl::interruptCount() == 1 && !noticed) {
            noticed = true; // every node has started already; wait for them
            board.print(QLatin1String(StopNotice));
        }
        for (const NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            results.append(result);
            record(result, job, board);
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
        nodes.append(r.toJson(job));
        if (r.outcome == NodeResult::Outcome::Flashed)
            flashed.append(r.name());
    }
    const ExitCode code = worstExitCode(codes);
    const QString notFlashed =
        QStringLiteral("%1 of %2 nodes were not flashed").arg(results.size() - flashed.size()).arg(results.size());
    if (options_.json && !options_.all) {
        // flash of one node prints flash's one shape, report or not.
        io_.out << QString::fromUtf8(JsonOutput::text(
            JsonOutput::flash(results.first(), JsonOutput::listEntry(index_, devices.first()),
                              JsonOutput::image(job.address, job.size), job.crcOk)));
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
            if (node.toObject().value(QStringLiteral("exitCode")).toInt() == int(code) && code != ExitCode::Ok) {
                object.insert(QStringLiteral("kind"), node.toObject().value(QStringLiteral("kind")));
                break;
            }
        }
        io_.out << QString::fromUtf8(JsonOutput::text(object));
    } else if (options_.all) {
        io_.out << summaryTable(results); // one node's result line says it all
    }
    io_.out.flush();
    if (code != ExitCode::Ok && options_.all)
        io_.err << "artnet-dfu: " << notFlashed << '\n';
    else if (code != ExitCode::Ok)
        io_.err << "artnet-dfu: " << results.first().name() << ": " << results.first().reason << '\n';
    io_.err.flush();
    return code;
}

ExitCode MultiNodeCommands::watch()
{
    FlashJob job;
    const ExitCode prepared = prepare(job);
    if (prepared != ExitCode::Ok)
        return prepared;
    NodeBoard board(io_.out, takeConsole(), io_.outColumns);
    NodeWorkers workers(firmware_.backend().transport, job, board);
    std::atomic<bool> arrived{false};
    const std::unique_ptr<usb::ArrivalWatch> events =
        firmware_.backend().transport->watchArrivals([&arrived, &workers] {
            arrived = true;
            workers.wake();
        });
    if (!options_.json)
        board.print(QStringLiteral("Watching for DFU devices; each new node gets %1. Ctrl-C stops.").arg(fileLine(job)));

    QSet<QString> handled;    // paths listed now that have had their turn
    QSet<QString> flashedKeys; // serials (paths for nodes without one) flashed in this run
    // Each node's last result, by serial (path for a node without one): a
    // node that failed and was then flashed counts as flashed.
    QHash<QString, NodeResult> last;
    int flashed = 0, failed = 0, skipped = 0;
    bool stopping = false;
    QElapsedTimer sinceScan;
    const qint64 pollMs = events ? EVENT_SAFETY_POLL_MS : POLL_INTERVAL_MS;
    for (bool first = true;; first = false) {
        if (ConsoleControl::interruptCount() >= 2)
            abort(workers, job, board);
        if (ConsoleControl::interruptCount() == 1 && !stopping) {
            stopping = true;
            if (!options_.json)
                board.print(QLatin1String(StopNotice));
        }
        if (stopping && workers.idle())
            break;
        if (!stopping && (first || arrived.exchange(false) || sinceScan.elapsed() >= pollMs)) {
            sinceScan.start();
            firmware_.ScanDevices();
            QSet<QString> listed;
            for (const DfuDeviceInfo &info : firmware_.devices()) {
                listed.insert(info.path);
                if (handled.contains(info.path))
                    continue;
                handled.insert(info.path);
                const QString key = info.serial.isEmpty() ? info.path : info.serial;
                if (flashedKeys.contains(key) && !options_.again) {
                    if (!options_.json)
                        board.print(key + QStringLiteral(": already flashed in this run; not flashed again "
                                                         "(--again allows it)"));
                    continue;
                }
                board.add(info.path, key);
                workers.start(info);
            }
            // A path that is gone may come back with another node (or the same
            // one, after its firmware returned it to DFU mode).
            QSet<QString> inFlight;
            for (const DfuDeviceInfo &info : workers.running())
                inFlight.insert(info.path);
            for (auto it = handled.begin(); it != handled.end();) {
                if (!listed.contains(*it) && !inFlight.contains(*it))
                    it = handled.erase(it);
                else
                    ++it;
            }
        }
        for (const NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            record(result, job, board);
            if (options_.json) {
                io_.out << QString::fromUtf8(QJsonDocument(result.toJson(job)).toJson(QJsonDocument::Compact)) << '\n';
                io_.out.flush();
            }
            // Every failure is said on stderr too, unless the result line
            // just said it in the same place.
            if (result.outcome != NodeResult::Outcome::Flashed
                && (options_.json || !ConsoleControl::sameDestination(stdout, stderr))) {
                io_.err << "artnet-dfu: " << result.name() << ": " << result.outcomeName() << ": " << result.reason
                        << '\n';
                io_.err.flush();
            }
            if (result.outcome == NodeResult::Outcome::Flashed)
                flashedKeys.insert(result.name());
            last.insert(result.name(), result);
            flashed = failed = skipped = 0;
            for (const NodeResult &r : qAsConst(last)) {
                flashed += r.outcome == NodeResult::Outcome::Flashed ? 1 : 0;
                failed += r.outcome == NodeResult::Outcome::Failed ? 1 : 0;
                skipped += r.outcome == NodeResult::Outcome::Skipped ? 1 : 0;
            }
        }
        board.setStatus(stopping ? QStringLiteral("Stopping: waiting for the nodes being flashed...")
                                 : watchStatus(flashed, failed, skipped));
        board.redraw();
    }
    board.clear();
    if (!options_.json)
        io_.out << QStringLiteral("Stopped: %1 flashed, %2 failed, %3 skipped (each node counted by its last "
                                  "result).\n")
                       .arg(flashed)
                       .arg(failed)
                       .arg(skipped);
    io_.out.flush();
    QList<ExitCode> codes;
    for (const NodeResult &r : qAsConst(last))
        codes.append(r.code);
    return worstExitCode(codes);
}

QString MultiNodeCommands::watchStatus(int flashed, int failed, int skipped) const
{
    const QString counts = QStringLiteral("%1 flashed, %2 failed, %3 skipped").arg(flashed).arg(failed).arg(skipped);
    const QStringList texts{QStringLiteral("Waiting for DFU devices: %1. Ctrl-C stops.").arg(counts),
                            QStringLiteral("Waiting: %1. Ctrl-C stops.").arg(counts),
                            QStringLiteral("Waiting: %1").arg(counts),
                            QStringLiteral("%1 ok, %2 failed, %3 skipped").arg(flashed).arg(failed).arg(skipped)};
    for (const QString &text : texts) {
        if (io_.outColumns <= 0 || text.size() < io_.outColumns)
            return text;
    }
    return texts.last();
}
