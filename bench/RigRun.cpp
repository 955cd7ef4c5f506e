/*
 * Measures one poll by the command-line tool over many simulated nodes served by a second process.
 * A run writes a description of the nodes, starts the rig on it, waits until the rig says it is
 * listening, and only then starts the tool with every node as a target. The rig has to stay up
 * until the tool has ended. The report sets the larger runs against a one-node run, so that the
 * tool's fixed cost drops out of the figure per reply.
 */
#include "bench/RigRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

namespace {

// 127.0.1.1 to 127.0.1.250, 127.0.2.1, ...: never 127.0.0.1, where the tool's
// replies arrive.
std::string nodeAddress(int i)
{
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

QString writeDescription(int nodes, double spreadSeconds, const QString &dir, QString *error)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < nodes; ++i) {
        // Room for 17 characters and the terminator. The low 16 bits of i fill the last two bytes,
        // so i = 300 (0x012c) ends in 01:2c and addresses stay distinct up to 65536 nodes.
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:5a:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
        // The delays run evenly from 0 to spreadSeconds: five nodes over 1 s answer at 0, 0.25,
        // 0.5, 0.75 and 1 s. A single node gets 0, which avoids dividing by nodes - 1 = 0.
        list.push_back({{"personality", "zemvar-node"},
                        {"serial", std::to_string(100000 + i)},
                        {"timing", "none"},
                        {"mode", "application"},
                        {"artnet",
                         {{"ip", nodeAddress(i)},
                          {"mac", mac},
                          {"firmwareVersion", 0x0203},
                          {"delay", nodes > 1 ? spreadSeconds * i / (nodes - 1) : 0.0}}}});
    }
    // Node count and spread are both in the name, so runs that differ in either do not overwrite
    // each other's description.
    const QString path = QDir(dir).filePath(QStringLiteral("rig-%1-%2.json").arg(nodes).arg(spreadSeconds));
    QFile file(path);
    const QByteArray text = QByteArray::fromStdString(nlohmann::json{{"nodes", list}}.dump());
    // A short write counts as a failure too, and the empty path returned tells the caller. On
    // success the file is closed as this function returns, before the rig reads it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return QString();
    }
    return path;
}

BenchTable::Row row(const std::string &figure, double value, const std::string &unit, int decimals,
                    const std::string &note)
{
    return BenchTable::row("big rig", figure, value, unit, decimals, note);
}

} // namespace

RigRun RigRun::run(int nodes, double spreadSeconds, double listenSeconds, const QString &dir,
                   const std::string &artnetDfu, const std::string &artnetRig)
{
    RigRun result;
    result.nodes = nodes;
    result.spreadSeconds = spreadSeconds;
    const QString description = writeDescription(nodes, spreadSeconds, dir, &result.error);
    if (description.isEmpty())
        return result;
    QProcess rig;
    // Only standard output is read here; the rig's error output goes straight to this process's
    // own.
    rig.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rig.start(QString::fromStdString(artnetRig), {description});
    QByteArray said;
    // The line may arrive in pieces, so reading goes on until a newline. Each wait lasts at most
    // 60 s and also ends when the rig exits.
    while (!said.contains('\n') && rig.waitForReadyRead(60000))
        said += rig.readAllStandardOutput();
    // The count must match exactly. A rig that never started leaves the text empty and ends up
    // here as well.
    if (said.trimmed() != "listening " + QByteArray::number(nodes)) {
        result.error = QStringLiteral("artnet-rig did not bind every node: %1").arg(QString::fromUtf8(said.trimmed()));
        rig.kill();
        rig.waitForFinished();
        return result;
    }
    // std::to_string writes six decimals, so 3 s is passed as 3.000000.
    std::vector<std::string> args{artnetDfu, "nodes", "--json", "--time", std::to_string(listenSeconds)};
    for (int i = 0; i < nodes; ++i) {
        args.push_back("--target");
        args.push_back(nodeAddress(i));
    }
    ChildProcess child(args);
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    result.process = child.run();
    // The rig is stopped before the outcome is looked at, so the failure path below leaves no
    // process behind.
    rig.kill();
    rig.waitForFinished();
    if (!result.process.ok()) {
        result.error = QString::fromStdString(result.process.failureText());
        return result;
    }
    try {
        // A missing "nodes" key throws just as bad JSON does, so ok is set only once the count is
        // known.
        result.found = int(nlohmann::json::parse(result.process.out).at("nodes").size());
        result.ok = true;
    } catch (const std::exception &e) {
        result.error = QStringLiteral("artnet-dfu nodes printed no JSON: %1").arg(QString::fromUtf8(e.what()));
    }
    return result;
}

void RigRun::report(const RigRun &baseline, const RigRun &spread, const RigRun &burst, BenchTable &table)
{
    // Without the baseline there is nothing to subtract from the other runs, so the whole section
    // ends here.
    if (!baseline.ok) {
        table.addMissing("big rig", "artnet-dfu nodes, 1 node", baseline.error.toStdString());
        return;
    }
    const double baseCpuMs = double(baseline.process.cpuUs) / 1000.0;
    // The 3 s in the note is fixed text; it has to agree with the listenSeconds given to the
    // baseline run.
    table.add(row("artnet-dfu nodes, 1 node: CPU", baseCpuMs, "ms", 1,
                  "whole program over a 3 s poll, start-up included"));
    for (const RigRun *r : {&spread, &burst}) {
        const std::string way = r->spreadSeconds > 0 ? "replies spread over 1 s" : "replies all at once";
        const std::string prefix = std::to_string(r->nodes) + " nodes, " + way + ": ";
        if (!r->ok) {
            table.addMissing("big rig", prefix + "found", r->error.toStdString());
            continue;
        }
        BenchTable::Row found = row(prefix + "found", r->found, "", 0, "of " + std::to_string(r->nodes));
        found.target = "= " + std::to_string(r->nodes);
        found.met = r->found == r->nodes;
        table.add(found);
        const double cpuMs = double(r->process.cpuUs) / 1000.0;
        table.add(row(prefix + "CPU", cpuMs, "ms", 1, "whole program"));
        // With 30 ms for 250 nodes and 5 ms for the baseline, this is 25 * 1000 / 250 = 100 us.
        table.add(row(prefix + "CPU per reply beyond the 1-node run", (cpuMs - baseCpuMs) * 1000.0 / r->nodes, "us",
                      1, "polls sent and replies read"));
    }
}
