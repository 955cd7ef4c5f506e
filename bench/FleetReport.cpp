/*
 * Turns a pair of fleet runs, one node and many, into four rows of the "fleet" section: both wall
 * times, their ratio, and the CPU share of the larger run. The last two carry a limit and a
 * verdict. If either run failed, a single missing row takes the place of all four.
 */
#include "bench/FleetReport.h"

#include "simnode/NodeDescription.h"

#include <cstdio>

namespace {

// Many nodes at once take hardly longer than one, and the host mostly sleeps.
constexpr double WALL_RATIO_TARGET = 1.15;
constexpr double CPU_PERCENT_TARGET = 5.0;

BenchTable::Row row(const std::string &figure, double value, const std::string &unit, int decimals,
                    const std::string &note)
{
    return BenchTable::row("fleet", figure, value, unit, decimals, note);
}

// %g drops trailing zeros: 1.15 without a unit gives "<= 1.15", and 5.0 with "%" gives "<= 5 %".
std::string limitText(double limit, const std::string &unit)
{
    char text[32];
    std::snprintf(text, sizeof text, "<= %g%s%s", limit, unit.empty() ? "" : " ", unit.c_str());
    return text;
}

} // namespace

void FleetReport::add(const FleetRun &one, const FleetRun &many, double scale)
{
    const std::string way = many.virtualBus ? "virtual bus" : "in process";
    const std::string prefix = "flash --all, " + way + ": ";
    // The ratio needs both runs. When both failed, the note carries the error of the one-node run.
    if (!one.ok || !many.ok) {
        table_.addMissing("fleet", prefix + "wall time", (one.ok ? many.error : one.error).toStdString());
        return;
    }
    // After the leave the tool waits for each node to come back as its
    // application; the node re-enumerates in its modelled time at the scale.
    const double restartSeconds = simnode::personality("zemvar-node").application.enumerationMs / 1000.0 * scale;
    // An enumerationMs of 1500 at scale 0.1, for example, appears in the note as 0.15 s.
    char scaleText[256];
    std::snprintf(scaleText, sizeof scaleText,
                  "zemvar-node, reference image, real-time scale %g; start-up and the wait for the restart"
                  " (%.2f s re-enumeration) included",
                  scale, restartSeconds);
    table_.add(row(prefix + "1 node, wall", double(one.process.wallUs) / 1e6, "s", 3, scaleText));
    table_.add(row(prefix + std::to_string(many.nodes) + " nodes, wall", double(many.process.wallUs) / 1e6, "s", 3,
                   "the same included, as in the 1-node run"));
    BenchTable::Row ratio = row(prefix + std::to_string(many.nodes) + " nodes / 1 node",
                                double(many.process.wallUs) / double(one.process.wallUs), "", 2, "wall time");
    ratio.target = limitText(WALL_RATIO_TARGET, "");
    // Judged on the unrounded ratio: 2.308 s against 2 s is 1.154, which prints as 1.15 and still
    // misses the limit.
    ratio.met = ratio.value <= WALL_RATIO_TARGET;
    table_.add(ratio);
    BenchTable::Row cpu = row(prefix + std::to_string(many.nodes) + " nodes, CPU of one core", many.cpuPercent(), "%",
                              2, "whole process: updater and simulated nodes");
    cpu.target = limitText(CPU_PERCENT_TARGET, "%");
    cpu.met = cpu.value <= CPU_PERCENT_TARGET;
    table_.add(cpu);
}
