/*
 * Starts a child program in an environment that puts it on the simulated USB bus, waits for it
 * within a time limit and hands back its exit state and output. A node description is written to a
 * temporary directory first, and its path goes through the runner into an environment variable.
 * Children started with the same description share the node's memory through its state file, so
 * one can write and a later one read back. The images they move come from a seeded generator.
 */
#include "VirtualUsbRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

QString ChildRun::value(const QString &key) const
{
    const QStringList all = values(key);
    return all.isEmpty() ? QString() : all.first();
}

QStringList ChildRun::values(const QString &key) const
{
    QStringList found;
    const QString prefix = key + QStringLiteral(": ");
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            found << line.mid(prefix.size());
    }
    return found;
}

QString ChildRun::summary() const
{
    // The last three values go in with a single arg call, so a "%1" or "%2" inside the child's
    // output is left as it is.
    return QStringLiteral("exit %1%2\n--- stdout\n%3\n--- stderr\n%4")
        .arg(exitCode)
        .arg(finished ? QString() : QStringLiteral(" (did not finish)"), out.right(4000), err.right(4000));
}

ChildRun VirtualUsbRunner::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
    env.insert(QStringLiteral("ARTNET_VIRTUAL_USB"), nodes_);
    // The virtual libusb goes first on the library search path: LD_LIBRARY_PATH
    // on Linux, PATH on Windows (where the folder of the program comes first,
    // so no real libusb-1.0.dll may sit beside it).
#ifdef Q_OS_WIN
    const QString searchPath = QStringLiteral("PATH");
    const QString separator = QStringLiteral(";");
#else
    const QString searchPath = QStringLiteral("LD_LIBRARY_PATH");
    const QString separator = QStringLiteral(":");
#endif
    const QString previous = env.value(searchPath);
    // The separator is added only when there is a previous value: an empty entry in
    // LD_LIBRARY_PATH would mean the current directory.
    env.insert(searchPath, QDir::toNativeSeparators(QStringLiteral(VIRTUAL_USB_LIBRARY_DIR))
                               + (previous.isEmpty() ? QString() : separator + previous));
    // The probe is built with AddressSanitizer; its leak report is not what these tests look at.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ChildRun result;
    // A crash also leaves finished false, so exitCode means something only when finished is true.
    result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    // Still running here means the time-out passed. The child is killed and waited for before its
    // exit code and output are collected.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
#ifdef Q_OS_WIN
    // Windows ends text lines with CRLF; the checks compare LF lines.
    result.out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return result;
}

ChildRun VirtualUsbRunner::probe(const QStringList &arguments) const
{
    return run(QStringLiteral(VUSB_PROBE_PATH), arguments);
}

ChildRun VirtualUsbRunner::dfuUtil(const QStringList &arguments) const
{
    return run(dfuUtilPath(), arguments);
}

QString VirtualUsbRunner::dfuUtilPath()
{
    // Given these directories, findExecutable looks only there and not in PATH.
    return QStandardPaths::findExecutable(QStringLiteral("dfu-util"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
}

QString VirtualUsbRunner::describeNode(const QTemporaryDir &dir, const QString &personality,
                                       const QString &extraMembers)
{
    const QString path = dir.filePath(personality + QStringLiteral(".json"));
    // Paths and extra members go in unescaped, so they must already be valid JSON text. With extra
    // members "mode": "application" the node object ends in , "mode": "application"}.
    const QString json = QStringLiteral("{\"nodes\": [{\"personality\": \"%1\", \"state\": \"%2\"%3%4}]}")
                             .arg(personality, dir.filePath(personality + QStringLiteral(".state")),
                                  extraMembers.isEmpty() ? QString() : QStringLiteral(", "), extraMembers);
    return writeFile(path, json.toUtf8()) ? path : QString();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray patternBytes(int length, quint32 seed)
{
    QByteArray bytes(length, '\0');
    // The + 1 lets seed 0 work, since the shifts below would keep a zero state at zero for ever.
    // Seed 0 starts at x = 1, which becomes 0x2001, stays so, then becomes 0x42021, and the first
    // byte is 0x21.
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0x7F); // clear bit 7: no byte reads as erased flash
    }
    return bytes;
}
