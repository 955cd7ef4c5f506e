/*
 * Measures what the probe program costs while idle: it runs the probe on two simulated nodes for
 * idleMs milliseconds and parses CPU time, wall time and listing count from what it prints. The
 * nodes file lives in a fresh temporary folder, removed before the outcome is judged so that a
 * failed run cleans up too.
 */
#include "bench/IdleRun.h"

#include "bench/ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

IdleRun IdleRun::measure(const std::string &probe, int idleMs)
{
    IdleRun result;
    char folder[] = "/tmp/artnet-bench-idle-XXXXXX";
    if (!mkdtemp(folder)) {
        result.error = "no temporary folder";
        return result;
    }
    const std::string nodes = std::string(folder) + "/nodes.json";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the probe starts.
    std::ofstream(nodes) << R"({"nodes": [{"personality": "zemvar-node"}, {"personality": "stm32f4-rom"}]})";
    ChildProcess child({probe, "--idle-ms", std::to_string(idleMs)});
    child.setEnv("QT_QPA_PLATFORM", "offscreen");
    child.setEnv("ARTNET_DFU_SIMULATE", nodes);
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Joined to the inherited options because setEnv replaces the variable; AddressSanitizer lets
    // the later of two equal options win.
    child.setEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    const ChildProcess::Outcome outcome = child.run();
    std::remove(nodes.c_str());
    rmdir(folder);
    unsigned long long cpu = 0;
    unsigned long long wall = 0;
    int listings = 0;
    if (!outcome.ok()
        || std::sscanf(outcome.out.c_str(), "idle_cpu_us=%llu idle_wall_us=%llu listings=%d", &cpu, &wall, &listings)
            != 3) {
        result.error = "the idle probe failed: "
            + (outcome.ok() ? "it printed \"" + outcome.out + "\"" : outcome.failureText());
        return result;
    }
    result.cpuUs = cpu;
    result.wallUs = wall;
    result.listings = listings;
    result.ok = true;
    return result;
}
