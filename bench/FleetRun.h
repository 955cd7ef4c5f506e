#pragma once
// artnet-dfu flash --all over several zemvar-node nodes at a real-time scale,
// run as a separate program, the way a workshop runs it: the nodes either in
// its process (--simulate) or on the virtual USB bus. The nodes' clocks are
// separate, so these runs are measured in wall time, with the whole process's
// CPU time (updater and simulated nodes) beside it.

#include "bench/BenchJob.h"
#include "bench/ChildProcess.h"

#include <QString>
#include <string>

struct FleetRun {
    bool ok = false;
    QString error;   // why there are no figures
    int nodes = 0;
    bool virtualBus = false;
    ChildProcess::Outcome process;

    // CPU time as a share of one core over the run's wall time, in percent.
    double cpuPercent() const
    {
        return process.wallUs ? 100.0 * double(process.cpuUs) / double(process.wallUs) : 0.0;
    }

    // Writes a description of nodes nodes of job's personality at real-time
    // scale into dir and flashes them all with job's image.
    static FleetRun run(const BenchJob &job, int nodes, double scale, bool virtualBus, const QString &dir,
                        const std::string &artnetDfu, const std::string &virtualUsbDir);
};
