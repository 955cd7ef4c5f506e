// artnet-dfu watch: each node flashed as it is plugged in, until Ctrl-C
// (MultiNodeCommands, whose other commands are in MultiNodeCommands.cpp).

#include "cli/MultiNodeCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/JsonOutput.h"
#include "cli/NodeBoard.h"
#include "cli/TextOutput.h"
#include "service/BusListing.h"
#include "service/LateReturns.h"
#include "service/NodeArrivals.h"
#include "service/NodeTurns.h"
#include "service/NodeWorkers.h"
#include "usb/UsbTransport.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>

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
                        },
                        firmware_.backend().vendor);
    // Events wake the wait for results, so that a node plugged in is listed at once.
    NodeArrivals arrivals(firmware_.backend().transport, [&workers] { workers.wake(); });
    if (!options_.json)
        board.print(QStringLiteral("Watching for DFU devices; each new node gets %1. Ctrl-C stops.").arg(fileLine(job)));

    NodeTurns turns(options_.again);
    // Each node's last result, by serial (path for a node without one): a
    // node that failed and was then flashed counts as flashed.
    QHash<QString, NodeResult> last;
    // Nodes whose restart was not seen, by name: a late return updates last.
    LateReturns late;
    int flashed = 0, failed = 0, skipped = 0;
    bool stopping = false;
    for (;;) {
        answerStops(workers, job, board, stopping);
        if (!stopping && arrivals.due()) {
            firmware_.ScanDevices();
            arrivals.update(firmware_.devices());
            const std::vector<usb::UsbDeviceInfo> bus = listBus();
            // A node back late at its port is that node, not a new one: it
            // takes no turn.
            const auto recordOf = [&last](const QString &key) {
                const auto it = last.find(key);
                return it == last.end() ? nullptr : &*it;
            };
            for (const QString &path : takeLateReturns(late, bus, recordOf, board))
                turns.taken(path);
            for (const DfuDeviceInfo &info : startArrivals(workers, board, turns, bus)) {
                if (!options_.json)
                    board.print(TextOutput::shown(NodeTurns::keyOf(info))
                                + QStringLiteral(": already flashed in this run; not flashed again (--again allows it)"));
            }
        }
        for (NodeResult &result : workers.collect(COLLECT_WAIT_MS)) {
            record(result, job, board);
            result.unrecorded = unrecorded_.contains(result.name());
            // Where the node now is (in DFU mode after its switch, or in
            // whatever mode it came back in after its leave), it has had
            // its turn: a node that restarted is not switched and flashed
            // again, nor one that came back in DFU mode flashed again.
            if (!result.switchedFrom.isEmpty())
                turns.taken(result.path);
            turns.taken(result.cameBackAs);
            if (options_.json) {
                io_.out << QString::fromUtf8(QJsonDocument(outputEntry(result, job)).toJson(QJsonDocument::Compact))
                        << '\n';
                io_.out.flush();
            }
            // Every failure is said on stderr too, unless the result line
            // just said it in the same place.
            if (result.outcome != NodeResult::Outcome::Flashed
                && (options_.json || !ConsoleControl::sameDestination(stdout, stderr))) {
                io_.err << "artnet-dfu: " << TextOutput::shown(result.name()) << ": " << result.outcomeName() << ": " << result.reason
                        << '\n';
                io_.err.flush();
            }
            // A node written whose new firmware did not start was flashed
            // too: whatever comes back at its port is that node.
            const bool written = result.outcome == NodeResult::Outcome::Flashed || result.code == ExitCode::NotRestarted;
            turns.finished(result.name(), result.outcome == NodeResult::Outcome::Flashed,
                           written ? result.port : QString());
            late.await(result.name(), result.awaited);
            last.insert(result.name(), result);
        }
        flashed = failed = skipped = 0;
        for (const NodeResult &r : qAsConst(last)) {
            flashed += r.outcome == NodeResult::Outcome::Flashed ? 1 : 0;
            failed += r.outcome == NodeResult::Outcome::Failed ? 1 : 0;
            skipped += r.outcome == NodeResult::Outcome::Skipped ? 1 : 0;
        }
        // Every worker started has been collected: no result is left behind.
        if (stopping && workers.empty())
            break;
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
    codes.append(reportOutcome());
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

QList<DfuDeviceInfo> MultiNodeCommands::startArrivals(NodeWorkers &workers, NodeBoard &board, NodeTurns &turns,
                                                      const std::vector<usb::UsbDeviceInfo> &devices)
{
    // A device at the port of a node being flashed may be that node changing
    // mode (switched, or restarting after its leave): it waits until that
    // node's result is in.
    const QSet<QString> busyPorts = workers.busyPorts();
    const BusListing bus = BusListing::of(devices, busyPorts);
    const NodeTurns::Next next = turns.next(firmware_.devices(), workers.running(), bus.deferred);
    for (const DfuDeviceInfo &info : next.start) {
        board.add(info.path, TextOutput::shown(NodeTurns::keyOf(info)));
        workers.start(info, bus.portOf.value(info.path));
    }
    if (!options_.detach)
        return next.alreadyFlashed;
    QList<usb::UsbDeviceInfo> returned;
    const QList<usb::UsbDeviceInfo> toSwitch = turns.nextRuntime(bus.runtime, busyPorts, &returned);
    for (const usb::UsbDeviceInfo &node : qAsConst(returned)) {
        if (!options_.json)
            board.print(QStringLiteral("%1 at port %2: the node flashed there in this run, back in its application; "
                                       "not switched again")
                            .arg(node.serial.empty() ? QStringLiteral("a node")
                                                     : TextOutput::shown(QString::fromStdString(node.serial)),
                                 QString::fromStdString(node.port)));
    }
    for (const usb::UsbDeviceInfo &node : toSwitch) {
        const QString path = QString::fromStdString(node.interfacePath);
        board.add(path, node.serial.empty() ? path : TextOutput::shown(QString::fromStdString(node.serial)));
        workers.startFromApplication(node);
    }
    return next.alreadyFlashed;
}
