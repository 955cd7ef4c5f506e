/*
 * Runs one flashing job in a child process and returns the node's statistics together with the
 * process's cost. The three entry points share one path: describeNode() writes the JSON
 * description that the child is pointed at, the child runs to its end, and finish() accepts the
 * run only if it exited with 0 and its statistics file could be read. When a step fails, ok stays
 * false.
 */
#include "bench/ExternalUpdate.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// Writes a description of one node of job's personality whose statistics go
// to a file beside it; returns the description's path, empty on failure.
QString describeNode(const BenchJob &job, const QString &dir, const QString &name, QString *statsPath,
                     QString *error, bool state = false)
{
    const QString description = QDir(dir).filePath(name + QStringLiteral(".nodes.json"));
    *statsPath = QDir(dir).filePath(name + QStringLiteral(".stats.json"));
    // A file left by an earlier run under the same name would otherwise pass for this run's
    // figures if the child wrote none.
    QFile::remove(*statsPath);
    nlohmann::json node = {{"personality", job.personality}, {"stats", statsPath->toStdString()}};
    if (!job.timing.empty())
        node["timing"] = job.timing;
    // Unlike the statistics, the state file is not removed here, so the next run under the same
    // name finds what the last one left in it.
    if (state)
        node["state"] = QDir(dir).filePath(name + QStringLiteral(".state")).toStdString();
    const nlohmann::json doc = {{"nodes", {node}}};
    QFile file(description);
    const QByteArray text = QByteArray::fromStdString(doc.dump(2));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        *error = QStringLiteral("%1: %2").arg(description, file.errorString());
        return QString();
    }
    return description;
}

ExternalUpdate finish(ChildProcess::Outcome process, const QString &statsPath)
{
    ExternalUpdate result;
    result.process = std::move(process);
    // After a failed run node keeps its defaults, while process still carries the output and cost.
    if (!result.process.ok()) {
        result.error = QString::fromStdString(result.process.failureText());
        return result;
    }
    std::string error;
    result.ok = NodeTotals::fromFile(statsPath.toStdString(), &result.node, &error);
    result.error = QString::fromStdString(error);
    return result;
}

} // namespace

ExternalUpdate ExternalUpdate::dfuUtil(const BenchJob &job, const QString &dir, const std::string &dfuUtil,
                                       const std::string &virtualUsbDir)
{
    ExternalUpdate result;
    QString statsPath;
    const QString description = describeNode(job, dir, job.key + QStringLiteral("-dfu-util"), &statsPath,
                                             &result.error);
    if (description.isEmpty())
        return result;
    char address[32];
    // The number is padded to eight hex digits: an address of 0x08000000 gives "0x08000000:leave".
    std::snprintf(address, sizeof address, "0x%08X:leave", unsigned(job.address));
    ChildProcess child({dfuUtil, "-a", "0", "-s", address, "-D", job.binPath(dir).toStdString()});
    child.setEnv("ARTNET_VIRTUAL_USB", description.toStdString());
    // The loader searches this path before the system's directories, so a libusb in virtualUsbDir
    // is found first. setEnv replaces an inherited value instead of extending it.
    child.setEnv("LD_LIBRARY_PATH", virtualUsbDir);
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    return finish(child.run(), statsPath);
}

ExternalUpdate ExternalUpdate::artnetDfu(const BenchJob &job, const QString &dir, const std::string &artnetDfu,
                                         bool verify)
{
    ExternalUpdate result;
    QString statsPath;
    const QString name = job.key + (verify ? QStringLiteral("-verify") : QStringLiteral("-flash"));
    const QString description = describeNode(job, dir, name, &statsPath, &result.error);
    if (description.isEmpty())
        return result;
    std::vector<std::string> args = {artnetDfu, "--simulate", description.toStdString(), "flash",
                                     job.dfuPath(dir).toStdString()};
    if (verify)
        args.push_back("--verify");
    ChildProcess child(args);
    // The node is given by --simulate; an inherited value of this variable, through which IdleRun
    // passes its nodes, is kept out of the run.
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    return finish(child.run(), statsPath);
}

// The name comes from the caller instead of job.key: runs meant to build on each other pass the
// same name, and must go one after another because they also share the description and statistics
// files.
ExternalUpdate ExternalUpdate::artnetDfuOnState(const BenchJob &job, const QString &dir, const std::string &artnetDfu,
                                                const QString &name, const QString &dfuPath,
                                                const std::vector<std::string> &arguments)
{
    ExternalUpdate result;
    QString statsPath;
    const QString description = describeNode(job, dir, name, &statsPath, &result.error, true);
    if (description.isEmpty())
        return result;
    std::vector<std::string> args = {artnetDfu, "--simulate", description.toStdString(), "flash",
                                     dfuPath.toStdString()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildProcess child(args);
    child.unsetEnv("ARTNET_DFU_SIMULATE");
    return finish(child.run(), statsPath);
}
