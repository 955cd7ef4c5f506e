/*
 * Starts the built program as a child process, waits for it to end and returns its exit status and
 * both output streams as one value. The free functions prepare what such a run needs: fixture
 * files, simulator arguments and byte patterns. A caller puts the list from simulate in front of a
 * subcommand, passes both to CliRun::run, and then reads code, all or json from the result.
 */
#include "CliRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
// Generous: a sanitized build on a loaded machine is slow, and a hang must
// still end the test.
constexpr int RUN_TIMEOUT_MS = 120000;
} // namespace

QJsonObject CliRun::json() const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject();
}

CliRun CliRun::run(const QStringList &arguments, const QString &workDir, const QString &simulateVariable)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before the optional insert, so that a value inherited from the shell that runs the
    // tests cannot change which nodes the program sees.
    env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
    if (!simulateVariable.isEmpty())
        env.insert(QStringLiteral("ARTNET_DFU_SIMULATE"), simulateVariable);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(QStringLiteral(ARTNET_DFU_PROGRAM), arguments);
    CliRun result;
    if (!process.waitForFinished(RUN_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
#ifdef Q_OS_WIN
    // Windows ends text lines with CRLF; the checks compare LF lines.
    result.out.replace("\r\n", "\n");
    result.err.replace("\r\n", "\n");
#endif
    // A crash, or the kill above, leaves code at -1.
    if (process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    return result;
}

QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

QStringList simulate(const QString &dir, const QByteArray &nodes)
{
    if (!nodes.startsWith('['))
        return {QStringLiteral("--simulate"), QString::fromUtf8(nodes)};
    // Counts up over the whole test program, so that two descriptions in one folder get different
    // file names.
    static int files = 0;
    const QString name = QStringLiteral("nodes%1.json").arg(++files);
    return {QStringLiteral("--simulate"), writeFile(dir, name, "{\"nodes\": " + nodes + "}")};
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // With seed 7 the bytes begin 7, 14, 21. The period of 251 is prime, so neighbouring 1024-byte
    // blocks differ and a misplaced block shows.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * seed + seed) % 251);
    return bytes;
}

int countLinesStarting(const QByteArray &text, const char *prefix)
{
    int count = 0;
    for (const QByteArray &line : text.split('\n'))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}
