// artnet-dfu asked to stop while it writes nodes, the ways a user, a
// terminal, a pipe or a supervisor asks it: SIGTERM, SIGHUP, a reader of its
// output that goes away, SIGINT delivered twice by timeout(1), and two
// Ctrl-C. Real processes over simulated nodes at a real-time scale, in the
// program's own process and on the virtual USB bus; afterwards each node's
// memory (its state file) and what it counted (its statistics file) are held
// against the exit status and the report lines.

#include "DfuFileMaker.h"
#include "CliRun.h"
#include "firmware/DfuSeFile.h"
#include "simnode/NodeDescription.h"
#include "simnode/SimulatedNode.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

constexpr quint32 APP_ADDRESS = 0x0800C000;
// 100 KiB over the 16 KiB, 64 KiB and a 128 KiB sector of zemvar-node: about
// a second of erasing and a third of writing at the nodes' scale below.
constexpr int IMAGE_SIZE = 100 * 1024;
constexpr int BLOCK = 1024; // zemvar-node's transfer size
const char *const NodeScale = "0.4";

// A signal sent at a time after the program is ready: after its first
// output (by then it has taken its signals), or, when its output goes to a
// reader that leaves, once that reader has left.
struct Stop {
    int afterMs;
    int signal;
};

enum class Ending {
    Finished,    // every node the run opened is flashed whole, exit 0
    MayBeCut,    // a second request: exit 130 with the nodes cut off recorded, or 0 if they were done
};

struct Run {
    QString name;
    std::unique_ptr<QProcess> process;
    QString dir;
    int nodes = 1;
    bool report = false;
    Ending ending = Ending::Finished;
    QList<Stop> stops;
    bool piped = false;       // stdout goes to a reader that leaves after the first byte
    qint64 pid = 0;           // the program's
    QElapsedTimer sinceReady;
    QByteArray out;
    QByteArray err;
    // Running-node rows: the node's memory held old firmware before the run,
    // the run must end this soon after its first stop (0: no bound), and
    // exit with one of these codes.
    bool seeded = false;
    int endsWithinMs = 0;
    QList<int> codes;
    qint64 endedMs = -1; // since ready
    int firstStopMs = 0;
};

// An application the node starts after the leave.
QByteArray image()
{
    return DfuFileMaker::runnable(pattern(IMAGE_SIZE, 11), APP_ADDRESS);
}

// The application a running node holds before it is flashed.
QByteArray oldImage()
{
    return DfuFileMaker::runnable(pattern(IMAGE_SIZE, 5), APP_ADDRESS);
}

// What a node's memory over the image's range shows: "written" (the new
// image whole), "partly-written" (some of its blocks), "erased" (blank
// blocks, none of the image) or "unchanged" (the old application whole).
QString memoryState(const QByteArray &memory)
{
    if (memory == image())
        return QStringLiteral("written");
    bool blank = false;
    for (int at = 0; at < IMAGE_SIZE; at += BLOCK) {
        const QByteArray block = memory.mid(at, BLOCK);
        if (block == image().mid(at, BLOCK))
            return QStringLiteral("partly-written");
        blank = blank || block == QByteArray(block.size(), '\xFF');
    }
    return blank || memory != oldImage() ? QStringLiteral("erased") : QStringLiteral("unchanged");
}

// Whether a record's nodeState claims what memory may hold: the state the
// memory shows, or an erase that was sent and had not yet begun to show.
bool recordHolds(const QString &recorded, const QString &shown)
{
    return recorded == shown || (recorded == QLatin1String("erased") && shown == QLatin1String("unchanged"));
}

} // namespace

class StopTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString file_;

    // Starts one row: its own folder, node description and report.
    std::unique_ptr<Run> start(const QString &name, bool bus, const QStringList &command, int nodes, bool report,
                               Ending ending, const QList<Stop> &stops, bool piped = false,
                               const QByteArray &nodeExtra = QByteArray(), const char *scale = NodeScale)
    {
        auto run = std::make_unique<Run>();
        run->name = name + (bus ? QStringLiteral(", bus") : QStringLiteral(", in process"));
        run->dir = dir_.filePath(QString(run->name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                                             QStringLiteral("-")));
        QDir().mkpath(run->dir);
        QByteArray nodesJson = "{\"nodes\": [";
        for (int i = 0; i < nodes; ++i)
            nodesJson += QStringLiteral(R"(%1{"personality": "zemvar-node", "realtime": %2, "state": "n%3.state", "stats": "n%3.json"%4})")
                             .arg(i ? QStringLiteral(",") : QString(), QLatin1String(scale))
                             .arg(i)
                             .arg(QString::fromUtf8(nodeExtra))
                             .toUtf8();
        const QString description = writeFile(run->dir, QStringLiteral("nodes.json"), nodesJson + "]}");
        if (!nodeExtra.isEmpty()) {
            run->seeded = true;
            for (int i = 0; i < nodes; ++i)
                seed(run->dir, i);
        }
        run->nodes = nodes;
        run->report = report;
        run->ending = ending;
        run->stops = stops;

        QStringList arguments = command;
        if (report)
            arguments << QStringLiteral("--report") << run->dir + QStringLiteral("/report.jsonl");
        arguments << file_;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        if (bus) {
            env.insert(QStringLiteral("ARTNET_VIRTUAL_USB"), description);
            env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VIRTUAL_USB_LIBRARY_DIR));
        } else {
            arguments.prepend(description);
            arguments.prepend(QStringLiteral("--simulate"));
        }
        run->process = std::make_unique<QProcess>();
        run->process->setProcessEnvironment(env);
        run->process->setProcessChannelMode(QProcess::SeparateChannels);
        const QString program = QStringLiteral(ARTNET_DFU_PROGRAM);
        run->piped = piped;
        if (!piped) {
            run->process->start(program, arguments);
            run->pid = run->process->processId();
        } else {
            // The reader, like "| head -c1", leaves after the first byte and
            // says so; bash says the program's pid and exits with its status.
            const QString readerLeaves = QStringLiteral(
                R"("$0" "$@" > >(head -c1 > /dev/null; echo READER-GONE >&2) & echo "PID $!" >&2; wait $!)");
            run->process->start(QStringLiteral("bash"),
                                QStringList{QStringLiteral("-c"), readerLeaves, program} + arguments);
        }
        return run;
    }

    // The node's memory over the image's range, as its state file holds it.
    static QByteArray nodeMemory(const QString &dir, int index)
    {
        std::vector<simnode::NodeConfig> configs =
            simnode::loadNodeDescriptions((dir + QStringLiteral("/nodes.json")).toStdString());
        simnode::NodeConfig config = configs.at(size_t(index));
        config.statsFile.clear(); // a node made here must not overwrite what the run counted
        simnode::SimulatedNode node(config);
        const std::vector<uint8_t> bytes = node.peek(APP_ADDRESS, IMAGE_SIZE);
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    }

    // The node holds an older application over the image's range before the run.
    static void seed(const QString &dir, int index)
    {
        std::vector<simnode::NodeConfig> configs =
            simnode::loadNodeDescriptions((dir + QStringLiteral("/nodes.json")).toStdString());
        simnode::NodeConfig config = configs.at(size_t(index));
        config.statsFile.clear();
        simnode::SimulatedNode node(config);
        const QByteArray old = oldImage();
        node.poke(APP_ADDRESS, std::vector<uint8_t>(old.cbegin(), old.cend()));
        node.flush();
    }

    // Blocks written, by the node's own count.
    static int blocksWritten(const QString &dir, int index)
    {
        QFile stats(dir + QStringLiteral("/n%1.json").arg(index));
        if (!stats.open(QIODevice::ReadOnly))
            return 0; // never opened
        int writes = 0;
        for (const QJsonValue &sector : QJsonDocument::fromJson(stats.readAll()).object().value("sectors").toArray())
            writes += sector.toObject().value("writes").toInt();
        return writes;
    }

    // A running-node row: its exit, how soon it ended after the first stop,
    // and every record against what the node's state file holds.
    void checkRunning(const Run &run, const QByteArray &context)
    {
        const QProcess &p = *run.process;
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && run.codes.contains(p.exitCode()), context.constData());
        if (run.endsWithinMs > 0)
            QVERIFY2(run.endedMs >= 0 && run.endedMs <= run.firstStopMs + run.endsWithinMs, context.constData());
        QMap<QString, QJsonObject> lines;
        QFile report(run.dir + QStringLiteral("/report.jsonl"));
        if (run.report && report.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : report.readAll().split('\n')) {
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                if (!object.isEmpty())
                    lines.insert(object.value("serial").toString(), object);
            }
        }
        for (int i = 0; i < run.nodes; ++i) {
            const QString shown = memoryState(nodeMemory(run.dir, i));
            const QByteArray node = context + QStringLiteral("\nnode %1 holds: %2").arg(i).arg(shown).toUtf8();
            if (p.exitCode() == 130 && !run.report)
                QVERIFY2(shown == QLatin1String("unchanged"), node.constData());
            if (!run.report)
                continue;
            QVERIFY2(lines.size() == run.nodes, node.constData());
            const QJsonObject line = lines.first();
            const QString recorded = line.value("nodeState").toString();
            QVERIFY2(recordHolds(recorded, shown), node.constData());
            if (line.value("result").toString() == QLatin1String("flashed"))
                QVERIFY2(shown == QLatin1String("written"), node.constData());
        }
    }

    void check(const Run &run)
    {
        const QProcess &p = *run.process;
        const QByteArray context = (run.name + QStringLiteral(": exit %1\n--- stdout\n%2\n--- stderr\n%3")
                                                   .arg(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1)
                                                   .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err)))
                                       .toUtf8();
        if (run.seeded)
            return checkRunning(run, context);
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, context.constData());
        const int code = p.exitCode();
        if (run.ending == Ending::Finished)
            QVERIFY2(code == 0, context.constData());
        else
            QVERIFY2(code == 0 || code == 130, context.constData());

        QMap<QString, QJsonObject> lines; // by path
        if (run.report) {
            QFile report(run.dir + QStringLiteral("/report.jsonl"));
            if (report.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : report.readAll().split('\n')) {
                    const QJsonObject object = QJsonDocument::fromJson(line).object();
                    if (!object.isEmpty())
                        lines.insert(object.value("path").toString(), object);
                }
            }
        }
        const QByteArray wanted = image();
        const QByteArray blank(IMAGE_SIZE, '\xFF');
        for (int i = 0; i < run.nodes; ++i) {
            const QByteArray memory = nodeMemory(run.dir, i);
            const int written = blocksWritten(run.dir, i);
            // The blocks that hold the image: a run from the start, the rest erased.
            int whole = 0;
            while (whole * BLOCK < IMAGE_SIZE && memory.mid(whole * BLOCK, BLOCK) == wanted.mid(whole * BLOCK, BLOCK))
                ++whole;
            const QByteArray node = context + QStringLiteral("\nnode %1: %2 blocks written, %3 hold the image")
                                                  .arg(i).arg(written).arg(whole).toUtf8();
            QVERIFY2(memory.mid(whole * BLOCK) == blank.mid(whole * BLOCK), node.constData());
            QVERIFY2(written == whole, node.constData());
            const bool flashed = memory == wanted;
            if (run.ending == Ending::Finished && !run.name.startsWith(QLatin1String("watch")))
                QVERIFY2(flashed, node.constData());
            if (!run.report)
                continue;
            // Every node the run opened has its line, and the line says what the node holds.
            const QJsonObject line = lines.value(QStringLiteral("sim:%1").arg(i),
                                                 lines.value(QStringLiteral("usb:1-%1:0").arg(i + 1)));
            if (written == 0 && line.isEmpty())
                continue; // watch stopped before this node's turn
            QVERIFY2(!line.isEmpty(), node.constData());
            const QString result = line.value("result").toString();
            const QString reason = line.value("reason").toString();
            const bool interrupted = result == QLatin1String("failed")
                && line.value("kind").toString() == QLatin1String("interrupted") && code == 130;
            // A node cut off while its last block's status was polled, or
            // while it was read back, holds the image without the tool
            // knowing so: it fails, and its reason claims no more than known.
            if (flashed)
                QVERIFY2(result == QLatin1String("flashed")
                             || (interrupted && !reason.contains(QLatin1String("it is partly written"))),
                         node.constData());
            else
                QVERIFY2(interrupted && !reason.contains(QLatin1String("every block was written")), node.constData());
        }
    }

private slots:
    void initTestCase()
    {
#ifdef _WIN32
        QSKIP("POSIX signals; the Windows console's stops are built on its control handler");
#endif
        QVERIFY(dir_.isValid());
        file_ = writeFile(dir_.path(), QStringLiteral("app.dfu"), DfuSeFile::build(APP_ADDRESS, image()));
    }

    void stopsLoseNothing()
    {
#ifndef _WIN32
        if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
            QSKIP("needs bash for the reader that leaves");
        const QStringList flash{QStringLiteral("flash")};
        const QStringList all{QStringLiteral("flash"), QStringLiteral("--all")};
        const QStringList watch{QStringLiteral("watch")};
        const Stop termErasing{200, SIGTERM}, hupErasing{200, SIGHUP}, termWriting{900, SIGTERM},
            hupWriting{900, SIGHUP}, intFirst{200, SIGINT}, intSecond{1000, SIGINT}, termFirst{200, SIGTERM},
            termSecond{1000, SIGTERM}, termLater{1000, SIGTERM};
        const bool piped = true;
        for (bool bus : {false, true}) {
            // Two batches, so that the program starts are not all at once on a small machine.
            std::vector<std::unique_ptr<Run>> runs;
            runs.push_back(start("flash, SIGTERM while erasing", bus, flash, 1, false, Ending::Finished, {termErasing}));
            runs.push_back(start("flash, SIGHUP while writing", bus, flash, 1, false, Ending::Finished, {hupWriting}));
            runs.push_back(start("flash, reader gone", bus, flash, 1, false, Ending::Finished, {}, piped));
            runs.push_back(start("flash, two Ctrl-C", bus, flash, 1, false, Ending::MayBeCut, {intFirst, intSecond}));
            runs.push_back(start("flash, SIGINT sent twice at once", bus, flash, 1, false, Ending::Finished,
                                 {intFirst, intFirst}));
            runs.push_back(start("flash --all, SIGHUP while erasing", bus, all, 2, true, Ending::Finished, {hupErasing}));
            wait(runs);
            runs.push_back(start("flash --all, SIGTERM while writing", bus, all, 2, true, Ending::Finished, {termWriting}));
            runs.push_back(start("flash --all, reader gone", bus, all, 2, true, Ending::Finished, {}, piped));
            runs.push_back(start("flash --all, two Ctrl-C", bus, all, 2, true, Ending::MayBeCut, {intFirst, intSecond}));
            runs.push_back(start("watch, SIGHUP while writing", bus, watch, 2, true, Ending::Finished, {hupWriting}));
            runs.push_back(start("watch, reader gone, then SIGTERM", bus, watch, 2, true, Ending::Finished, {termLater},
                                 piped));
            runs.push_back(start("watch, SIGTERM twice", bus, watch, 2, true, Ending::MayBeCut, {termFirst, termSecond}));
            runs.push_back(start("watch, SIGINT sent twice at once", bus, watch, 1, true, Ending::Finished,
                                 {intFirst, intFirst}));
            wait(runs);
        }
#endif
    }

    // Nodes that run their application: every wait of the switch and of
    // the restart ends within a second of a stop, a stop before the erase
    // leaves the node's firmware as it was, and a cut node's record says
    // what its state file holds.
    void runningNodeStops()
    {
        const QStringList flash{QStringLiteral("flash"), QStringLiteral("--wait"), QStringLiteral("20")};
        const QStringList all{QStringLiteral("flash"), QStringLiteral("--all"), QStringLiteral("--wait"),
                              QStringLiteral("30")};
        const QStringList watch{QStringLiteral("watch"), QStringLiteral("--wait"), QStringLiteral("30")};
        // The switch takes 24 s at the scale of 0.4: every stop comes while it is awaited.
        const QByteArray slowSwitch = R"(, "mode": "application", "application": {"enumerationMs": 60000})";
        // The restart after the leave takes 24 s too: the node is written first.
        const QByteArray slowRestart = R"(, "application": {"enumerationMs": 60000})";
        const Stop int1{1000, SIGINT}, int2{2000, SIGINT}, term3{3000, SIGTERM};
        const QList<int> cut{130};
        const QList<int> anyEnd{0, 130};
        for (bool bus : {false, true}) {
            std::vector<std::unique_ptr<Run>> runs;
            const auto add = [&](const char *name, const QStringList &command, bool report, const QList<Stop> &stops,
                                 const QByteArray &node, const QList<int> &codes, int withinMs,
                                 const char *scale = NodeScale) {
                runs.push_back(start(QLatin1String(name), bus, command, 1, report, Ending::MayBeCut, stops, false,
                                     node, scale));
                runs.back()->codes = codes;
                runs.back()->endsWithinMs = withinMs;
                runs.back()->firstStopMs = stops.first().afterMs;
            };
            add("flash, stops in the switch wait", flash, false, {int1, int2, term3}, slowSwitch, cut, 1000);
            add("flash --report, a stop in the switch wait", flash, true, {int1}, slowSwitch, cut, 1000);
            add("flash --all, a stop in the switch wait", all, true, {int1}, slowSwitch, cut, 1000);
            // By 4 s the node is written and its restart awaited.
            add("flash, a stop in the restart wait", flash, false, {{4000, SIGINT}}, slowRestart, {0}, 1000);
            wait(runs);
            // The first stop may come while the node is written, which it then finishes.
            add("flash --all, two stops in the restart wait", all, true, {int1, int2}, slowRestart, anyEnd, 0);
            add("watch, two stops in the restart wait", watch, true, {int1, int2}, slowRestart, anyEnd, 0);
            // Each erase takes seconds at the scale of 10: the cut comes while one runs.
            add("flash --all, cut during an erase", all, true, {{3000, SIGINT}, {3600, SIGINT}}, ", \"timing\": \"stm32f405\"",
                cut, 0, "10");
            wait(runs);
        }
    }

private:
    // Drives the runs that have not ended: reads their output, sends each
    // stop when it is due, and checks each run once it ended.
    void wait(std::vector<std::unique_ptr<Run>> &runs)
    {
#ifndef _WIN32
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000) {
            bool running = false;
            for (const std::unique_ptr<Run> &run : runs) {
                QProcess &p = *run->process;
                if (p.state() == QProcess::NotRunning) {
                    if (run->endedMs < 0 && run->sinceReady.isValid())
                        run->endedMs = run->sinceReady.elapsed();
                    continue;
                }
                running = true;
                p.waitForReadyRead(5);
                run->out += p.readAllStandardOutput();
                run->err += p.readAllStandardError();
                if (run->piped && run->pid == 0) {
                    const QRegularExpressionMatch pid =
                        QRegularExpression(QStringLiteral("PID (\\d+)")).match(QString::fromUtf8(run->err));
                    run->pid = pid.hasMatch() ? pid.captured(1).toLongLong() : 0;
                }
                const bool ready = run->piped ? run->err.contains("READER-GONE") : !run->out.isEmpty();
                if (ready && !run->sinceReady.isValid())
                    run->sinceReady.start();
                // Two signals due at once are sent back to back, as timeout(1)
                // sends its one signal to the program and to its process group.
                while (run->sinceReady.isValid() && run->pid > 0 && !run->stops.isEmpty()
                       && run->sinceReady.elapsed() >= run->stops.first().afterMs) {
                    ::kill(pid_t(run->pid), run->stops.first().signal);
                    run->stops.removeFirst();
                }
            }
            if (!running)
                break;
        }
        for (const std::unique_ptr<Run> &run : runs) {
            if (run->process->state() != QProcess::NotRunning) {
                run->process->kill();
                run->process->waitForFinished();
                QFAIL(qPrintable(run->name + QStringLiteral(": did not end")));
            }
            run->out += run->process->readAllStandardOutput();
            run->err += run->process->readAllStandardError();
            check(*run);
            if (QTest::currentTestFailed())
                return;
        }
        runs.clear();
#else
        (void)runs;
#endif
    }
};

QTEST_GUILESS_MAIN(StopTest)
#include "tst_stops.moc"
