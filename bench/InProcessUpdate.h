#pragma once
// One update job run in this process, the way the window runs it: a fresh
// simulated node, Scan, open, then DfuFirmware::UpdateFirmware with erase.
// The node's statistics cover its whole life (scan and open included), the
// same scope as a separate tool's run over the virtual USB bus.

#include "bench/AllocationCounter.h"
#include "bench/BenchJob.h"
#include "bench/NodeTotals.h"
#include "bench/UpdateFloor.h"

#include <QString>
#include <cstdint>

struct InProcessUpdate {
    bool ok = false;
    QString error;         // why the job did not run to its end
    NodeTotals node;       // the node's statistics at the end
    UpdateFloor floor;     // for this image on this node
    quint16 transferSize = 0;
    // Around UpdateFirmware only:
    uint64_t cpuUs = 0;     // process CPU time (user plus system), simulated node included
    uint64_t nodeCpuUs = 0; // time spent inside the simulated node's calls, all of it CPU
    uint64_t wallUs = 0;    // real time, including the updater's sleeps
    AllocationCounter::Counts allocations;
    // Reading and checking the DfuSe file alone (the update does the same first).
    AllocationCounter::Counts loadAllocations;

    uint64_t hostCpuUs() const { return cpuUs > nodeCpuUs ? cpuUs - nodeCpuUs : 0; }

    // Runs job with the DfuSe file at dfuPath. The node sits behind a
    // MeteredTransport, which costs two clock reads per request.
    static InProcessUpdate run(const BenchJob &job, const QString &dfuPath);
};
