#pragma once
// The running-node job: artnet-dfu flash of a node that runs its
// application, as a separate program with the node in its process: the
// switch into DFU mode (DETACH and the node's re-enumeration), the update,
// and the wait for the restart in the application. Measured twice: on the
// node's virtual clock (real-time scale 0, where a change of mode takes no
// modelled time, so the figure is the update's), and in real time at scale 1,
// where the switch and the restart take the node's enumeration time each.

#include "bench/BenchJob.h"
#include "bench/BenchTable.h"
#include "bench/ChildProcess.h"
#include "bench/NodeTotals.h"
#include "bench/UpdateFloor.h"

#include <QString>
#include <string>

struct RunningNodeRun {
    bool ok = false;
    QString error; // why there are no figures
    double scale = 0;
    NodeTotals node;
    ChildProcess::Outcome process;

    // One run of job's image on a node of job's personality in application
    // mode (in DFU mode when application is false: the same update and
    // restart without the switch) at the real-time scale; the description
    // and statistics in dir.
    static RunningNodeRun run(const BenchJob &job, double scale, const QString &dir, const std::string &artnetDfu,
                              bool application = true);
    // The "running node" rows: the virtual-clock run against the update's
    // floor, the real-time run against its floor (the update's device time,
    // which the node holds in real time, plus the node's enumeration time for
    // the switch and again for the restart), and the CPU share of the
    // real-time run.
    // inDfuMode: the same job at the same scale on a node in DFU mode, whose
    // wall time taken from realTime's leaves what the switch added, held to
    // the one re-enumeration the switch must wait for.
    static void report(const RunningNodeRun &virtualClock, const RunningNodeRun &realTime,
                       const RunningNodeRun &inDfuMode, const UpdateFloor &floor, BenchTable &table);
};
