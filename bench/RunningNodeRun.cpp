#include "bench/RunningNodeRun.h"

#include "simnode/NodeDescription.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// The path of a node that runs its application may cost its polling: within
// 5 % of the floor.
constexpr double FLOOR_RATIO_TARGET = 1.05;

BenchTable::Row row(const std::string &figure, double value, const std::string &unit, int decimals,
                    const std::string &note)
{
    BenchTable::Row r;
    r.section = "running node";
    r.figure = figure;
    r.value = value;
    r.unit = unit;
    r.decimals = decimals;
    r.note = note;
    return r;
}

BenchTable::Row ratioRow(const std::string &figure, double value, const std::string &note)
{
    BenchTable::Row r = row(figure, value, "", 3, note);
    r.target = "<= 1.05";
    r.met = value <= FLOOR_RATIO_TARGET;
    return r;
}

} // namespace

RunningNodeRun RunningNodeRun::run(const BenchJob &job, double scale, const QString &dir,
                                   const std::string &artnetDfu)
{
    RunningNodeRun result;
    result.scale = scale;
    const QString name = QStringLiteral("running-%1").arg(scale > 0 ? QStringLiteral("real") : QStringLiteral("virtual"));
    const QString description = QDir(dir).filePath(name + QStringLiteral(".nodes.json"));
    const QString stats = QDir(dir).filePath(name + QStringLiteral(".stats.json"));
    QFile::remove(stats);
    nlohmann::json node = {{"personality", job.personality},
                           {"mode", "application"},
                           {"realtime", scale},
                           {"stats", stats.toStdString()}};
    if (!job.timing.empty())
        node["timing"] = job.timing;
    QFile file(description);
    const QByteArray text = QByteArray::fromStdString(nlohmann::json{{"nodes", {node}}}.dump(2));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        result.error = QStringLiteral("%1: %2").arg(description, file.errorString());
        return result;
    }
    file.close();
    ChildProcess child({artnetDfu, "--simulate", description.toStdString(), "flash", "--json",
                        job.dfuPath(dir).toStdString()});
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    result.process = child.run();
    if (!result.process.ok()) {
        result.error = QString::fromStdString(result.process.failureText());
        return result;
    }
    std::string error;
    result.ok = NodeTotals::fromFile(stats.toStdString(), &result.node, &error);
    result.error = QString::fromStdString(error);
    return result;
}

void RunningNodeRun::report(const RunningNodeRun &virtualClock, const RunningNodeRun &realTime,
                            const UpdateFloor &floor, BenchTable &table)
{
    const std::string prefix = "flash, switched from its application: ";
    if (!virtualClock.ok) {
        table.addMissing("running node", prefix + "virtual clock", virtualClock.error.toStdString());
    } else {
        table.add(ratioRow(prefix + "virtual clock / floor", double(virtualClock.node.totalUs) / double(floor.totalUs()),
                           "zemvar-node, reference image, scale 0: the switch and the restart take no modelled "
                           "time; the DETACH's traffic counted"));
    }
    if (!realTime.ok) {
        table.addMissing("running node", prefix + "real time", realTime.error.toStdString());
        return;
    }
    const double enumerationUs = simnode::personality("zemvar-node").application.enumerationMs * 1000.0
        * realTime.scale;
    const double floorUs = double(floor.totalUs()) + 2.0 * enumerationUs;
    char note[256];
    std::snprintf(note, sizeof note,
                  "scale %g: the update's floor plus %.2f s re-enumeration for the switch and again for the "
                  "restart; floor %.3f s",
                  realTime.scale, enumerationUs / 1e6, floorUs / 1e6);
    table.add(row(prefix + "real time, wall", double(realTime.process.wallUs) / 1e6, "s", 3,
                  "start-up, switch, update, restart seen"));
    table.add(ratioRow(prefix + "real time / floor", double(realTime.process.wallUs) / floorUs, note));
    table.add(row(prefix + "real time, CPU of one core",
                  realTime.process.wallUs ? 100.0 * double(realTime.process.cpuUs) / double(realTime.process.wallUs)
                                          : 0.0,
                  "%", 2, "whole process: the tool and the simulated node"));
}
