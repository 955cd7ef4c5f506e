/*
 * Flashes a simulated node with the command-line tool as a child process and compares the time
 * taken with the least it could take. A run writes a one-node description, starts the tool on it,
 * then reads the statistics file the node leaves behind. The report takes three such runs: the
 * virtual-clock one is judged by the node's own clock, the two real-time ones by the child's wall
 * time. Because the node lives in the tool's process, the CPU figure covers both.
 */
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
    return BenchTable::row("running node", figure, value, unit, decimals, note);
}

BenchTable::Row ratioRow(const std::string &figure, double value, const std::string &note)
{
    BenchTable::Row r = row(figure, value, "", 3, note);
    // The text is written out apart from FLOOR_RATIO_TARGET, so a new limit has to be changed in
    // both places.
    r.target = "<= 1.05";
    r.met = value <= FLOOR_RATIO_TARGET;
    return r;
}

} // namespace

RunningNodeRun RunningNodeRun::run(const BenchJob &job, double scale, const QString &dir,
                                   const std::string &artnetDfu, bool application)
{
    RunningNodeRun result;
    result.scale = scale;
    // The name tells a zero scale from a positive one, and application mode from DFU mode, so the
    // runs of one report keep separate files. Two different positive scales would share a name.
    const QString name = QStringLiteral("running-%1-%2")
                             .arg(scale > 0 ? QStringLiteral("real") : QStringLiteral("virtual"),
                                  application ? QStringLiteral("application") : QStringLiteral("dfu"));
    const QString description = QDir(dir).filePath(name + QStringLiteral(".nodes.json"));
    const QString stats = QDir(dir).filePath(name + QStringLiteral(".stats.json"));
    // A file left by an earlier run must go, or it could be read as this run's result if the tool
    // wrote none.
    QFile::remove(stats);
    nlohmann::json node = {{"personality", job.personality}, {"realtime", scale}, {"stats", stats.toStdString()}};
    // For DFU mode the key is simply left out, so the node starts in the description's default
    // mode.
    if (application)
        node["mode"] = "application";
    if (!job.timing.empty())
        node["timing"] = job.timing;
    QFile file(description);
    const QByteArray text = QByteArray::fromStdString(nlohmann::json{{"nodes", {node}}}.dump(2));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        result.error = QStringLiteral("%1: %2").arg(description, file.errorString());
        return result;
    }
    // Closed by hand because the child reads the file while this object still exists; buffered
    // text might otherwise not be on disk yet.
    file.close();
    ChildProcess child({artnetDfu, "--simulate", description.toStdString(), "flash", "--json",
                        job.dfuPath(dir).toStdString()});
    // Keeps a value set in the benchmark's own environment from reaching the tool, which gets its
    // node from --simulate.
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    result.process = child.run();
    if (!result.process.ok()) {
        result.error = QString::fromStdString(result.process.failureText());
        return result;
    }
    std::string error;
    // A clean exit of the tool is not enough: the run counts only if the statistics can be read.
    // fromFile leaves the message empty on success.
    result.ok = NodeTotals::fromFile(stats.toStdString(), &result.node, &error);
    result.error = QString::fromStdString(error);
    return result;
}

namespace {

// The waits a host that honours every bwPollTimeout must make: what the
// node asked for, in whole milliseconds each, plus its re-enumerations. The
// real-time wall against it is what the host itself adds (its start-up, the
// pause before the leave, how late its sleeps wake, seeing the restart).
void addAskedWaits(const std::string &prefix, const RunningNodeRun &run, double enumerations, double enumerationUs,
                   BenchTable &table)
{
    // Both parts are in microseconds: 4000 ms of poll waits and two re-enumerations of 1.5 s make
    // 4,000,000 + 3,000,000 = 7,000,000 us. pollWaitMs is already in real time and is not scaled,
    // unlike the device time in the note.
    const double askedUs = double(run.node.pollWaitMs) * 1000.0 + enumerations * enumerationUs;
    char note[200];
    std::snprintf(note, sizeof note,
                  "bwPollTimeout summed (%.3f s, whole ms per reply, against %.3f s of device time at scale %g) "
                  "plus %g re-enumeration(s)",
                  double(run.node.pollWaitMs) / 1e3, double(run.node.deviceTimeUs) * run.scale / 1e6, run.scale,
                  enumerations);
    table.add(row(prefix + "waits the node asked for", askedUs / 1e6, "s", 3, note));
    // Shown without a target, as it only tells how much the host adds.
    table.add(row(prefix + "wall / the waits the node asked for", double(run.process.wallUs) / askedUs, "", 3,
                  "the host's own share: start-up, the 100 ms pause before the leave, late wake-ups, the "
                  "restart seen"));
}

} // namespace

void RunningNodeRun::report(const RunningNodeRun &virtualClock, const RunningNodeRun &realTime,
                            const RunningNodeRun &inDfuMode, const UpdateFloor &floor, BenchTable &table)
{
    const std::string prefix = "flash, switched from its application: ";
    // A failed virtual-clock run costs only its own row; the real-time rows do not use it.
    if (!virtualClock.ok) {
        table.addMissing("running node", prefix + "virtual clock", virtualClock.error.toStdString());
    } else {
        // Uses the node's virtual clock, not the child's wall time, so the speed of the machine
        // does not enter into it.
        table.add(ratioRow(prefix + "virtual clock / floor", double(virtualClock.node.totalUs) / double(floor.totalUs()),
                           "zemvar-node, reference image, scale 0: the switch and the restart take no modelled "
                           "time; the DETACH's traffic counted"));
    }
    // Every row from here on needs the real-time run, so its failure ends the report.
    if (!realTime.ok) {
        table.addMissing("running node", prefix + "real time", realTime.error.toStdString());
        return;
    }
    // Milliseconds become microseconds at the run's scale: 1500 ms at scale 1 is 1,500,000 us. The
    // personality is fixed, so the runs passed in must have used it too, and their scale must be
    // above 0, because this value is a divisor below.
    const double enumerationUs = simnode::personality("zemvar-node").application.enumerationMs * 1000.0
        * realTime.scale;
    // At a real-time scale the simulated node holds its device time (erase,
    // program, manifestation) and its changes of mode in real time; its bus
    // time is not waited for, so the real-time floor leaves it out.
    const double floorUs = double(floor.deviceUs) * realTime.scale + 2.0 * enumerationUs;
    char note[256];
    std::snprintf(note, sizeof note,
                  "scale %g: the update's device time plus %.2f s re-enumeration for the switch and again for "
                  "the restart; floor %.3f s",
                  realTime.scale, enumerationUs / 1e6, floorUs / 1e6);
    table.add(row(prefix + "real time, wall", double(realTime.process.wallUs) / 1e6, "s", 3,
                  "start-up, switch, update, restart seen"));
    // With 8 s of device time and 1.5 s per re-enumeration the floor is 11 s; a wall time of 11.4
    // s gives 1.036 and meets the target.
    table.add(ratioRow(prefix + "real time / floor", double(realTime.process.wallUs) / floorUs, note));
    addAskedWaits(prefix + "real time, ", realTime, 2.0, enumerationUs, table);
    if (!inDfuMode.ok) {
        table.addMissing("running node", prefix + "the switch's added time", inDfuMode.error.toStdString());
    } else {
        // Start-up, update and restart occur in both runs and cancel out, leaving the switch. Each
        // value becomes a double first, so a slower DFU-mode run gives a negative figure instead
        // of wrapping round. For example, 13.04 s less 11.5 s is 1.54 s, or 1.027 of a 1.5 s
        // re-enumeration.
        const double addedUs = double(realTime.process.wallUs) - double(inDfuMode.process.wallUs);
        char added[160];
        std::snprintf(added, sizeof added,
                      "%.3f s more than the same flash of a node in DFU mode (%.3f s), against the %.2f s "
                      "re-enumeration the switch waits for",
                      addedUs / 1e6, double(inDfuMode.process.wallUs) / 1e6, enumerationUs / 1e6);
        table.add(ratioRow(prefix + "the switch's added time / re-enumeration", addedUs / enumerationUs, added));
        // One re-enumeration instead of two: this node needs no switch, only the restart.
        const double dfuFloorUs = double(floor.deviceUs) * inDfuMode.scale + enumerationUs;
        // The buffer can be reused because row() took the earlier note as a string of its own.
        std::snprintf(note, sizeof note, "the node in DFU mode: device time plus the restart's re-enumeration, %.3f s",
                      dfuFloorUs / 1e6);
        table.add(row("flash of the node in DFU mode: real time / floor", double(inDfuMode.process.wallUs) / dfuFloorUs,
                      "", 3, note));
        addAskedWaits("flash of the node in DFU mode: ", inDfuMode, 1.0, enumerationUs, table);
    }
    // CPU over wall in percent: 0.3 s in 12 s is 2.5 %. A wall time of zero gives 0 instead of a
    // division by zero.
    table.add(row(prefix + "real time, CPU of one core",
                  realTime.process.wallUs ? 100.0 * double(realTime.process.cpuUs) / double(realTime.process.wallUs)
                                          : 0.0,
                  "%", 2, "whole process: the tool and the simulated node"));
}
