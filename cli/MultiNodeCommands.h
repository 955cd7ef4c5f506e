#pragma once
// The commands that flash many nodes: flash --all (every node present, all
// at once) and watch (each node as it is plugged in, until Ctrl-C). Both
// check the file once before any node is touched, give each node a worker
// of its own (NodeWorkers), guard each node with --require, and write one
// --report line per node.

#include "cli/CliCommands.h"
#include "cli/FlashJob.h"
#include "cli/NodeResult.h"
#include "cli/ReportFile.h"

#include <QList>

class NodeBoard;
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
    ExitCode flashNodes(const QList<DfuDeviceInfo> &devices, const FlashJob &job);
    // Catches Ctrl-C from now on; whether progress lines may be redrawn in place.
    bool takeConsole();
    // The file checked and the report reachable; Ok, or the failure reported.
    ExitCode prepare(FlashJob &job);
    // A finished node: its report line, and on a terminal its result line.
    void record(const NodeResult &result, const FlashJob &job, NodeBoard &board);
    // A second Ctrl-C: the nodes in flight are reported as interrupted and
    // the process ends at once with status 130.
    [[noreturn]] void abort(const NodeWorkers &workers, const FlashJob &job, NodeBoard &board);
    QString summaryTable(const QList<NodeResult> &results) const;
    QString fileLine(const FlashJob &job) const;
    void ringBell();
    // Says the failure on stderr and, with --json, prints the command's
    // shape (jsonBase_) with the failure's keys.
    ExitCode fail(ExitCode code, const QString &message);
    // The watch's status line, as long as the terminal's width allows.
    QString watchStatus(int flashed, int failed, int skipped) const;

    const CliOptions &options_;
    DfuFirmware &firmware_;
    CliStreams io_;
    ReportFile report_;
    int index_ = 0; // flash of one node: its index in the device list
    QJsonObject jsonBase_; // the running command's JSON fields before any node is done
};
