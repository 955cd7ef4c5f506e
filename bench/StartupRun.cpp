#include "bench/StartupRun.h"

#include "bench/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

uint64_t StartupRun::median(const std::vector<uint64_t> &sorted)
{
    if (sorted.empty())
        return 0;
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

StartupRun StartupRun::measure(const std::string &probe, int runs)
{
    StartupRun result;
    for (int i = 0; i < runs; ++i) {
        ChildProcess child({probe});
        child.setEnv("QT_QPA_PLATFORM", "offscreen");
        child.unsetEnv("ARTNET_DFU_SIMULATE");
        // Qt's offscreen platform leaves its screen objects behind at exit,
        // which a sanitizer build would report as a failure of the probe.
        const char *asan = std::getenv("ASAN_OPTIONS");
        child.setEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
        // The spawn time goes into the environment before the child exists,
        // so it is taken here, a few microseconds early.
        child.setEnv("ARTNET_BENCH_SPAWN_NS", std::to_string(ChildProcess::monotonicNs()));
        const ChildProcess::Outcome outcome = child.run();
        unsigned long long exposed = 0;
        unsigned long long rss = 0;
        if (!outcome.ok() || std::sscanf(outcome.out.c_str(), "exposed_us=%llu rss_kib=%llu", &exposed, &rss) != 2) {
            result.error = "the start-up probe failed: "
                + (outcome.ok() ? "it printed \"" + outcome.out + "\"" : outcome.failureText());
            return result;
        }
        result.exposedUs.push_back(exposed);
        result.rssKiB.push_back(rss);
    }
    std::sort(result.exposedUs.begin(), result.exposedUs.end());
    std::sort(result.rssKiB.begin(), result.rssKiB.end());
    result.ok = !result.exposedUs.empty();
    return result;
}
