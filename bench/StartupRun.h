#pragma once
// Start-up of the window: the probe program (window_probe.cpp) run several
// times as a child process under the offscreen platform; the median of its
// time to the window's first expose and of its resident memory then.

#include <cstdint>
#include <string>
#include <vector>

struct StartupRun {
    bool ok = false;
    std::string error;
    std::vector<uint64_t> exposedUs; // one per run, sorted
    std::vector<uint64_t> rssKiB;    // one per run, sorted

    uint64_t medianExposedUs() const { return median(exposedUs); }
    uint64_t medianRssKiB() const { return median(rssKiB); }

    static StartupRun measure(const std::string &probe, int runs);

private:
    static uint64_t median(const std::vector<uint64_t> &sorted);
};
