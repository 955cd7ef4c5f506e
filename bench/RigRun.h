#pragma once
// The big rig: many simulated Art-Net nodes on loopback addresses (artnet-rig,
// a separate process) answer one poll of artnet-dfu nodes, either spread over
// one second or all at once; how many replies the tool found, and the CPU it
// used. Loopback only: the nodes are at 127.0.1.1 and up.

#include "bench/BenchTable.h"
#include "bench/ChildProcess.h"

#include <QString>
#include <string>

struct RigRun {
    bool ok = false;
    QString error;   // why there are no figures
    int nodes = 0;
    double spreadSeconds = 0; // the nodes' answers spread evenly over this time
    int found = 0;
    ChildProcess::Outcome process; // artnet-dfu nodes

    // nodes nodes (at most 62250) whose answers come spreadSeconds apart in
    // all, polled for listenSeconds; the rig runs from artnetRig.
    static RigRun run(int nodes, double spreadSeconds, double listenSeconds, const QString &dir,
                      const std::string &artnetDfu, const std::string &artnetRig);
    // The rows of the "big rig" section: one for baseline (one node), one
    // each for the rig runs.
    static void report(const RigRun &baseline, const RigRun &spread, const RigRun &burst, BenchTable &table);
};
