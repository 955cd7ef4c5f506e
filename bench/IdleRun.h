#pragma once
// What an idle window costs while it watches the bus by listing the devices
// every 500 ms (the path without hot-plug events: Windows, simulated nodes):
// the probe program (window_probe.cpp) shows the window over two simulated
// nodes and stays idle for a while; its CPU time over that while, as a share
// of one core.

#include <cstdint>
#include <string>

struct IdleRun {
    bool ok = false;
    std::string error;
    uint64_t cpuUs = 0;  // user and system time of the probe while idle
    uint64_t wallUs = 0; // how long it was idle
    int listings = 0;    // how many listings the window made meanwhile

    double cpuShare() const { return wallUs ? 100.0 * double(cpuUs) / double(wallUs) : 0.0; }

    static IdleRun measure(const std::string &probe, int idleMs);
};
