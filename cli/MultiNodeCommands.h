#pragma once
// The commands that flash many nodes: flash --all (every node present, all
// at once) and watch (each node as it is plugged in, until Ctrl-C). Both
// check the file once before any node is touched, give each node a worker
// of its own (NodeWorkers), guard each node with --require, and write one
// --report line per node.

#include "cli/CliCommands.h"
#include "cli/ReportFile.h"
#include "service/FlashJob.h"
#include "service/NodeResult.h"
#include "usb/UsbTransport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <vector>

class LateReturns;
class NodeBoard;
class NodeTurns;
class NodeWorkers;

class MultiNodeCommands {
public:
    MultiNodeCommands(const CliOptions &options, DfuFirmware &firmware, CliStreams streams);

    ExitCode flashAll();
    // flash of the one chosen node through the same per-node path, for
    // --report and --require.
    ExitCode flashOne();
    ExitCode watch();

private:
    // runtime: nodes that run their application, switched into DFU mode first.
    ExitCode flashNodes(const QList<DfuDeviceInfo> &devices, const std::vector<usb::UsbDeviceInfo> &runtime,
                        const FlashJob &job);
    // watch: starts a worker for each new node whose turn it is, from the
    // DFU devices listed now and bus, the USB devices listed now.
    // Returns the nodes in DFU mode passed over as flashed before in this run.
    QList<DfuDeviceInfo> startArrivals(NodeWorkers &workers, NodeBoard &board, NodeTurns &turns,
                                       const std::vector<usb::UsbDeviceInfo> &bus);
    // The devices on the bus now; none where the device layers list none.
    std::vector<usb::UsbDeviceInfo> listBus() const;
    // The nodes of late back in DFU mode on bus: each one's record
    // (recordOf(key); null when there is none) becomes came-back-in-dfu-mode,
    // and the board and stderr say so. Returns the DFU-mode paths they came
    // back as: those devices are these nodes, not new ones.
    QStringList takeLateReturns(LateReturns &late, const std::vector<usb::UsbDeviceInfo> &bus,
                                const std::function<NodeResult *(const QString &key)> &recordOf, NodeBoard &board);
    // The report lines held back for nodes whose restart was not seen: their
    // late return may still change them (flash of several nodes only).
    void writeHeld(const FlashJob &job);
    // Catches Ctrl-C from now on; whether progress lines may be redrawn in place.
    bool takeConsole();
    // The file checked and the report reachable; Ok, or the failure reported.
    ExitCode prepare(FlashJob &job);
    // A finished node: its report line, and on a terminal its result line.
    // hold: a node whose restart was not seen (NodeResult::awaited) gets its
    // report line only at writeHeld(), with what became of it meanwhile.
    void record(const NodeResult &result, const FlashJob &job, NodeBoard &board, bool hold = false);
    // A report line, or the node named among the unrecorded.
    void appendReport(const NodeResult &result, const FlashJob &job);
    // Answers the stop requests counted so far: the first lets the nodes in
    // flight finish (stopping is set), the second cuts them off at once, so
    // that each fails at its next request and is recorded as interrupted.
    // When cut-off nodes have not ended within a grace time, gives up on
    // them (giveUp). Called by the thread that owns the workers.
    void answerStops(NodeWorkers &workers, const FlashJob &job, NodeBoard &board, bool &stopping);
    // Nodes that did not end after the cut: what finished is recorded, the
    // rest are recorded as interrupted with what each may hold, and the
    // process ends at once with status 130.
    [[noreturn]] void giveUp(NodeWorkers &workers, const FlashJob &job, NodeBoard &board);
    // The nodes whose report lines could not be written, said on stderr;
    // ReportFailed when there were any, Ok otherwise.
    ExitCode reportOutcome();
    // A node's entry in --json output: its report line, with "recorded"
    // when a report is kept.
    QJsonObject outputEntry(const NodeResult &result, const FlashJob &job) const;
    QString summaryTable(const QList<NodeResult> &results) const;
    QString fileLine(const FlashJob &job) const;
    void ringBell();
    // Says the failure on stderr and, with --json, prints the command's
    // shape (jsonBase_) with the failure's keys.
    ExitCode fail(ExitCode code, const QString &message);
    // The watch's status line, as long as the terminal's width allows.
    QString watchStatus(int flashed, int failed, int skipped) const;

    // How long the main thread waits for a result between redraws.
    static constexpr int COLLECT_WAIT_MS = 100;

    const CliOptions &options_;
    DfuFirmware &firmware_;
    CliStreams io_;
    ReportFile report_;
    int index_ = 0; // flash of one node: its index in the device list
    QJsonObject jsonBase_; // the running command's JSON fields before any node is done
    QStringList unrecorded_; // names of the nodes whose report line could not be written
    QString reportError_;    // why the last of them could not be
    QElapsedTimer sinceCut_; // valid once the nodes were cut off
    // Report lines held back (record's hold), by the node's place in the run.
    QMap<int, NodeResult> held_;
};
