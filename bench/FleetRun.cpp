/*
 * Writes a description of identical nodes, runs artnet-dfu flash --all on them and keeps the
 * process's outcome. The description reaches the program in one of two ways: as the argument of
 * --simulate, or through ARTNET_VIRTUAL_USB with virtualUsbDir on the loader's path. The nodes are
 * not asked for statistics files; the figures come from the process alone.
 */
#include "bench/FleetRun.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

FleetRun FleetRun::run(const BenchJob &job, int nodes, double scale, bool virtualBus, const QString &dir,
                       const std::string &artnetDfu, const std::string &virtualUsbDir)
{
    FleetRun result;
    result.nodes = nodes;
    result.virtualBus = virtualBus;
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < nodes; ++i)
        list.push_back({{"personality", job.personality}, {"realtime", scale}});
    // Count and way are part of the name, as in fleet-8-bus.nodes.json, so the runs being compared
    // do not overwrite each other's description.
    const QString description = QDir(dir).filePath(
        QStringLiteral("fleet-%1-%2.nodes.json").arg(nodes).arg(virtualBus ? QStringLiteral("bus") : QStringLiteral("sim")));
    QFile file(description);
    const QByteArray text = QByteArray::fromStdString(nlohmann::json{{"nodes", list}}.dump(2));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        result.error = QStringLiteral("%1: %2").arg(description, file.errorString());
        return result;
    }
    // Writes out the buffered text now, because file is still in scope while the child reads the
    // description.
    file.close();

    std::vector<std::string> args{artnetDfu};
    if (!virtualBus) {
        args.push_back("--simulate");
        args.push_back(description.toStdString());
    }
    for (const char *arg : {"flash", "--all", "--json"})
        args.push_back(arg);
    args.push_back(job.dfuPath(dir).toStdString());
    ChildProcess child(args);
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    if (virtualBus) {
        child.setEnv("ARTNET_VIRTUAL_USB", description.toStdString());
        child.setEnv("LD_LIBRARY_PATH", virtualUsbDir);
    }
    result.process = child.run();
    result.ok = result.process.ok();
    if (!result.ok)
        result.error = QString::fromStdString(result.process.failureText());
    return result;
}
