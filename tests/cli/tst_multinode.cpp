// artnet-dfu with many nodes, run as a user runs it: flash --all over
// several simulated nodes of both bootloader kinds with the --require guard
// and a refused write; watch with nodes that arrive, leave mid-flash and
// come back; the --report lines; and the command line of these options.

#include "CliRun.h"
#include "DfuFileMaker.h"
#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleControl.h"
#include "firmware/DfuSeFile.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include "cli/StopWatcher.h"
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

constexpr quint32 APP_ADDRESS = 0x0800C000;
// The serials a description file gives zemvar-node presets: the preset plus
// the node's index.
const char *const ZEMVAR_0 = "3276384A3034";
const char *const ZEMVAR_1 = "3276384A3035";

const QByteArray TwoZemvarOneRom = R"([{"personality": "zemvar-node"}, {"personality": "zemvar-node"},
                                       {"personality": "stm32f4-rom"}])";
const QByteArray SecondRefusesWrite = R"([{"personality": "zemvar-node"},
    {"personality": "zemvar-node", "faults": [{"refuse": "write", "address": "0x0800C000", "status": "errWRITE"}]},
    {"personality": "stm32f4-rom"}])";

QList<QJsonObject> jsonLines(const QByteArray &text)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {}; // every line must parse
        lines.append(doc.object());
    }
    return lines;
}

QMap<QString, QJsonObject> bySerial(const QJsonArray &nodes)
{
    QMap<QString, QJsonObject> map;
    for (const QJsonValue &node : nodes)
        map.insert(node.toObject().value(QStringLiteral("serial")).toString(), node.toObject());
    return map;
}

} // namespace

class MultiNodeTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray file_;
    QString path_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        file_ = DfuSeFile::build(APP_ADDRESS, DfuFileMaker::runnable(pattern(5000, 7), APP_ADDRESS));
        path_ = writeFile(dir_.path(), QStringLiteral("app.dfu"), file_);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<int>("require");
        const auto row = [](const char *name, QStringList args, const char *error, BootloaderRequirement r) {
            QTest::newRow(name) << args << QString::fromLatin1(error) << int(r);
        };
        row("single flash guards nothing", {"flash", "a.dfu"}, "", BootloaderRequirement::Any);
        row("--all guards for zemvar", {"flash", "--all", "a.dfu"}, "", BootloaderRequirement::Zemvar);
        row("watch guards for zemvar", {"watch", "a.dfu"}, "", BootloaderRequirement::Zemvar);
        row("--require any", {"flash", "--all", "--require", "any", "a.dfu"}, "", BootloaderRequirement::Any);
        row("--require standard", {"watch", "--require", "standard", "a.dfu"}, "", BootloaderRequirement::Standard);
        row("bad --require", {"flash", "--require", "rom", "a.dfu"}, "--require needs zemvar, standard or any",
            BootloaderRequirement::Any);
        row("--all with --device", {"flash", "--all", "--device", "0", "a.dfu"}, "--device and --serial do not go",
            BootloaderRequirement::Any);
        row("watch with --serial", {"watch", "--serial", "X", "a.dfu"}, "--device and --serial do not go",
            BootloaderRequirement::Any);
        row("--again with flash", {"flash", "--again", "a.dfu"}, "--again belongs to watch", BootloaderRequirement::Any);
        row("--all with erase", {"erase", "--all"}, "--all belongs to flash", BootloaderRequirement::Any);
        row("--report with read", {"info", "--report", "r.jsonl"}, "--report belongs to flash and watch",
            BootloaderRequirement::Any);
        row("watch without a file", {"watch"}, "watch needs exactly one FILE", BootloaderRequirement::Any);
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(int, require);
        const CliParsed parsed = CliOptions::parse(QStringList{QStringLiteral("artnet-dfu")} + arguments);
        if (error.isEmpty()) {
            QCOMPARE(int(parsed.action), int(CliAction::Run));
            QCOMPARE(int(parsed.options.require), require);
        } else {
            QCOMPARE(int(parsed.action), int(CliAction::Error));
            QVERIFY2(parsed.message.contains(error), qPrintable(parsed.message));
        }
    }

    // The guard skips the ROM node, a refused write fails its node only, and
    // the run exits with the worst status while naming the nodes flashed.
    void flashAll_data()
    {
        QTest::addColumn<QByteArray>("nodes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("flashed");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("two zemvar, one ROM") << TwoZemvarOneRom << 7 << QStringList{ZEMVAR_0, ZEMVAR_1} << QStringList();
        QTest::newRow("one refuses a write") << SecondRefusesWrite << 5 << QStringList{ZEMVAR_0} << QStringList{ZEMVAR_1};
    }

    void flashAll()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(int, code);
        QFETCH(QStringList, flashed);
        QFETCH(QStringList, failed);
        const QStringList sim = simulate(dir_.path(), nodes);

        const CliRun json = CliRun::run(sim + QStringList{"flash", "--all", "--json", path_});
        QCOMPARE(json.code, code);
        const QJsonObject result = json.json();
        QVERIFY2(!result.isEmpty(), json.out.constData());
        QCOMPARE(result.value("exitCode").toInt(), code);
        QCOMPARE(result.value("flashed").toVariant().toStringList(), flashed);
        const QMap<QString, QJsonObject> entries = bySerial(result.value("nodes").toArray());
        QCOMPARE(entries.size(), 3);
        for (const QJsonObject &node : entries) {
            const QString serial = node.value("serial").toString();
            if (node.value("bootloader").toString() == QLatin1String("standard")) {
                QCOMPARE(node.value("result").toString(), QStringLiteral("skipped"));
                QVERIFY(node.value("reason").toString().contains("--require zemvar"));
                QCOMPARE(node.value("sectorsErased").toInt(), 0);
            } else if (failed.contains(serial)) {
                QCOMPARE(node.value("result").toString(), QStringLiteral("failed"));
                QVERIFY2(node.value("reason").toString().contains("errWRITE"), qPrintable(node.value("reason").toString()));
            } else {
                QCOMPARE(node.value("result").toString(), QStringLiteral("flashed"));
                QVERIFY(node.value("sectorsErased").toInt() > 0);
                QVERIFY(node.value("left").toBool());
                QVERIFY(node.value("identity").toString().contains("Zemvar"));
            }
        }

        // The same run as text, in a pipe: one result line per node and the
        // summary naming the nodes flashed.
        const CliRun text = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"flash", "--all", path_});
        QCOMPARE(text.code, code);
        QVERIFY2(text.out.contains(QStringLiteral("Flashed %1 of 3 nodes: %2").arg(flashed.size()).arg(flashed.join(", ")).toUtf8()),
                 text.out.constData());
        QVERIFY(!text.out.contains('\x1b')); // no cursor movement into a pipe
    }

    // A node whose restart was not seen within --wait 1 is still watched for
    // while a slower node keeps the run going: back in DFU mode at its port
    // (BOOT0 held high), its new firmware did not start, and its one record,
    // in --json and --report alike, says so with exit 9; back late in its
    // application, it claims nothing more than it did.
    void lateReturnDuringTheRun_data()
    {
        QTest::addColumn<QByteArray>("late");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("restart");
        QTest::newRow("back in DFU mode")
            << QByteArray(R"("boot0": true, "application": {"enumerationMs": 1500})") << 9 << "failed"
            << "came-back-in-dfu-mode";
        QTest::newRow("back in its application")
            << QByteArray(R"("application": {"enumerationMs": 1500})") << 0 << "flashed" << "no-usb-function";
    }

    void lateReturnDuringTheRun()
    {
        QFETCH(QByteArray, late);
        QFETCH(int, code);
        QFETCH(QString, result);
        QFETCH(QString, restart);
        const QByteArray nodes = R"([{"personality": "zemvar-node", "serial": "LATE00000001", "realtime": 1, )" + late
            + R"(}, {"personality": "zemvar-node", "serial": "SLOW00000002", "realtime": 5}])";
        const QString report = dir_.filePath(QStringLiteral("late-%1.jsonl").arg(code));
        QFile::remove(report);
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes)
                                       + QStringList{"flash", "--all", "--wait", "1", "--json", "--report", report, path_});
        QCOMPARE(run.code, code);
        const QJsonObject entry = bySerial(run.json().value("nodes").toArray()).value("LATE00000001");
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QJsonObject> recorded;
        for (const QJsonObject &line : jsonLines(file.readAll()))
            if (line.value("serial").toString() == QLatin1String("LATE00000001"))
                recorded.append(line);
        QCOMPARE(recorded.size(), 1);
        for (const QJsonObject &record : {entry, recorded.first()}) {
            QCOMPARE(record.value("result").toString(), result);
            QCOMPARE(record.value("restart").toString(), restart);
            QCOMPARE(record.value("exitCode").toInt(), code);
        }
        QVERIFY(entry.value("left").toBool());
        if (code == 9)
            QVERIFY2(run.err.contains("LATE00000001: written, but the node came back in DFU mode after the wait"),
                     run.err.constData());
    }

    // Nodes that run their application are switched into DFU mode on their
    // workers and flashed with the DFU-mode ones; one that cannot be switched
    // fails with the reason; --no-detach leaves them alone.
    void flashAllSwitchesRunningNodes_data()
    {
        QTest::addColumn<QByteArray>("nodes");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("results"); // "serial result switched|dfu", in the table's order
        const QByteArray running = R"({"personality": "zemvar-node", "serial": "BBBB00000001", "mode": "application",
                                       "application": {"serial": "bbbb00000001"}})";
        const QByteArray inDfu = R"({"personality": "zemvar-node", "serial": "BBBB00000002"})";
        const QByteArray stuck = R"({"personality": "zemvar-node", "serial": "BBBB00000003", "mode": "application",
                                     "attributes": 3, "faults": [{"reset": "ignored"}]})";
        QTest::newRow("running and in DFU mode") << "[" + running + "," + inDfu + "]" << QStringList() << 0
                                                 << QStringList{"BBBB00000002 flashed dfu", "BBBB00000001 flashed switched"};
        QTest::newRow("one cannot be switched") << "[" + running + "," + stuck + "]" << QStringList() << 5
                                                << QStringList{"BBBB00000001 flashed switched", "BBBB00000003 failed switched"};
        QTest::newRow("--no-detach") << "[" + running + "," + inDfu + "]" << QStringList{"--no-detach"} << 0
                                     << QStringList{"BBBB00000002 flashed dfu"};
        QTest::newRow("--no-detach, none in DFU mode") << "[" + running + "]" << QStringList{"--no-detach"} << 3
                                                       << QStringList();
    }

    void flashAllSwitchesRunningNodes()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QStringList, results);
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes)
                                       + QStringList{"flash", "--all", "--json"} + arguments + QStringList{path_});
        QVERIFY2(run.code == code, run.out + run.err);
        QStringList seen;
        for (const QJsonValue &value : run.json().value("nodes").toArray()) {
            const QJsonObject node = value.toObject();
            seen.append(QStringLiteral("%1 %2 %3").arg(node.value("serial").toString(), node.value("result").toString(),
                                                       node.value("switched").toBool() ? "switched" : "dfu"));
            if (node.value("result").toString() == QLatin1String("flashed"))
                QCOMPARE(node.value("restart").toString(), QStringLiteral("restarted"));
            else
                QVERIFY2(node.value("reason").toString().contains("did not switch to DFU mode"), run.out.constData());
        }
        QCOMPARE(seen, results);
        if (code == 3)
            QVERIFY2(run.err.contains("--no-detach leaves it alone"), run.err.constData());
    }

    // Each report line parses and says what went into which node.
    void reportLines()
    {
        const QString report = dir_.filePath(QStringLiteral("report.jsonl"));
        QFile::remove(report);
        const CliRun run = CliRun::run(simulate(dir_.path(), SecondRefusesWrite)
                                       + QStringList{"flash", "--all", "--verify", "--report", report, path_});
        QCOMPARE(run.code, 5);
        const CliRun second = CliRun::run(simulate(dir_.path(), "zemvar-node")
                                          + QStringList{"flash", "--report", report, path_});
        QCOMPARE(second.code, 0);
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QJsonObject> lines = jsonLines(file.readAll());
        QCOMPARE(lines.size(), 4); // appended, one per node
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(file_, QCryptographicHash::Sha256).toHex());
        for (const QJsonObject &line : lines) {
            QCOMPARE(line.value("sha256").toString(), sha);
            QCOMPARE(line.value("file").toString(), QStringLiteral("app.dfu"));
            QCOMPARE(line.value("imageAddress").toInt(), int(APP_ADDRESS));
            QCOMPARE(line.value("imageSize").toInt(), 5000);
            QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
            QVERIFY(!line.value("serial").toString().isEmpty());
            if (line.value("result").toString() == QLatin1String("flashed")) {
                QVERIFY(line.value("eraseMs").toInt(-1) >= 0);
                QVERIFY(line.value("writeMs").toInt(-1) >= 0);
            } else {
                QVERIFY(!line.value("reason").toString().isEmpty());
            }
        }
        QCOMPARE(lines.last().value("verifyMs").type(), QJsonValue::Null); // no --verify on the second run
        QVERIFY(lines.first().value("verified").toBool() || lines.first().value("result") != QLatin1String("flashed"));
    }

    // A node that fails while its identity is read is a failed node, not a
    // standard bootloader to be skipped: exit 5, a failure kind, bootloader
    // "unknown", nothing written.
    void identityThatCannotBeRead_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("unplugged") << QByteArray(R"({"unplug": 8})");
        QTest::newRow("stall at 8") << QByteArray(R"({"stall": 8})");
        QTest::newRow("short status 1") << QByteArray(R"({"shortStatus": 1})");
        QTest::newRow("short status 13") << QByteArray(R"({"shortStatus": 13})");
        QTest::newRow("stuck") << QByteArray(R"({"stuck": "any"})");
    }

    void identityThatCannotBeRead()
    {
        QFETCH(QByteArray, fault);
        const CliRun run = CliRun::run(simulate(dir_.path(), R"([{"personality": "zemvar-node", "faults": [)" + fault + "]}]")
                                       + QStringList{"flash", "--all", "--json", path_});
        QCOMPARE(run.code, 5);
        const QJsonObject node = run.json().value("nodes").toArray().first().toObject();
        QVERIFY2(node.value("result").toString() == QLatin1String("failed"), run.out.constData());
        QVERIFY2(node.value("bootloader").toString() == QLatin1String("unknown"), run.out.constData());
        QVERIFY2(!node.value("kind").toString().isEmpty(), run.out.constData());
        QCOMPARE(node.value("sectorsErased").toInt(), 0);
    }

    // A report that cannot be written fails the run with its own status and
    // names the nodes whose records are missing, though every node was flashed.
    void reportThatCannotBeWrittenFailsTheRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("nodes");
        QTest::newRow("flash --all") << QStringList{"flash", "--all"} << 2;
        QTest::newRow("one node") << QStringList{"flash"} << 1;
    }

    void reportThatCannotBeWrittenFailsTheRun()
    {
#ifdef _WIN32
        QSKIP("needs /dev/full");
#else
        QFETCH(QStringList, arguments);
        QFETCH(int, nodes);
        const QByteArray description = nodes == 1 ? QByteArray("zemvar-node")
                                                  : R"([{"personality": "zemvar-node"}, {"personality": "zemvar-node"}])";
        const QStringList sim = simulate(dir_.path(), description);
        const CliRun json = CliRun::run(sim + arguments + QStringList{"--report", "/dev/full", "--json", path_});
        QCOMPARE(json.code, 8);
        const QJsonObject result = json.json();
        QVERIFY2(!result.value("ok").toBool() && result.value("exitCode").toInt() == 8, json.out.constData());
        QVERIFY2(result.value("reportError").toString().contains("No space left"), json.out.constData());
        // One node prints flash's own shape (the node written, the run failed), several the run's.
        if (nodes == 1)
            QCOMPARE(result.value("nodeState").toString(), QStringLiteral("written"));
        else
            QCOMPARE(result.value("flashed").toArray().size(), nodes);
        for (const QJsonValue &node : result.value("nodes").toArray())
            QCOMPARE(node.toObject().value("recorded").toBool(true), false);

        const CliRun text = CliRun::run(simulate(dir_.path(), description) + arguments
                                        + QStringList{"--report", "/dev/full", path_});
        QCOMPARE(text.code, 8);
        QVERIFY2(text.err.contains("lacks the records of") && text.err.contains(ZEMVAR_0), text.err.constData());
#endif
    }

    // Eight nodes that finish together while watch stops, one of them
    // refusing a block: whatever the moment of the stop, every node that was
    // opened gets its result line and its report line, and the failed one
    // fails the run. (The stop used to end the watch with finished results
    // still uncollected.)
    void watchStopCollectsEveryResult()
    {
        QByteArray nodes = "[";
        for (int i = 0; i < 8; ++i) {
            nodes += QByteArray(i ? "," : "") + R"({"personality": "zemvar-node", "realtime": 0.05)";
            if (i == 3)
                nodes += R"(, "faults": [{"refuse": "write", "address": "0x0800C400", "status": "errWRITE"}])";
            nodes += "}";
        }
        const QString description = simulate(dir_.path(), nodes + "]").last();
        const QString report = dir_.filePath(QStringLiteral("race.jsonl"));
        for (int round = 0; round < 24; ++round) {
            QFile::remove(report);
            ConsoleControl::resetInterrupts();
            DfuBackend backend = DfuBackend::simulated(description);
            const auto transport = std::static_pointer_cast<SimulatedTransport>(backend.transport);
            DfuFirmware firmware(backend);
            CliOptions options;
            options.command = CliCommand::Watch;
            options.file = path_;
            options.json = true;
            options.report = report;
            options.require = BootloaderRequirement::Zemvar;
            QString out, err;
            QTextStream outStream(&out), errStream(&err);
            std::thread stopper([round] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 2 * round));
                ConsoleControl::requestStop();
            });
            const int code = int(CliCommands(options, firmware, CliStreams{outStream, errStream}).run());
            stopper.join();

            int opened = 0;
            bool faultyOpened = false;
            for (int i = 0; i < transport->nodeCount(); ++i) {
                const bool touched = transport->node(i)->stats().totalRequests > 0;
                opened += touched ? 1 : 0;
                faultyOpened = faultyOpened || (touched && i == 3);
            }
            const QList<QJsonObject> lines = jsonLines(out.toUtf8());
            QFile file(report);
            const QList<QJsonObject> recorded = file.open(QIODevice::ReadOnly) ? jsonLines(file.readAll())
                                                                                : QList<QJsonObject>();
            const QByteArray context = QStringLiteral("round %1: %2 opened, exit %3\n%4%5")
                                           .arg(round).arg(opened).arg(code).arg(out, err).toUtf8();
            QVERIFY2(lines.size() == opened, context.constData());
            QVERIFY2(recorded.size() == opened, context.constData());
            QVERIFY2(code == (faultyOpened ? 5 : 0), context.constData());
        }
        ConsoleControl::resetInterrupts();
    }

#ifdef _WIN32
    // The Windows console's events, as its handler thread delivers them:
    // Ctrl-C and Ctrl-Break count one stop each; closing the console counts
    // two at once (Windows ends the process a few seconds later) and holds
    // the close until the program says it has recorded its nodes, so a watch
    // cut off by it records every node it opened.
    void consoleEvents()
    {
        ConsoleControl::catchInterrupts();
        ConsoleControl::resetInterrupts();
        QVERIFY(ConsoleControl::consoleEvent(CTRL_BREAK_EVENT));
        QVERIFY(ConsoleControl::consoleEvent(CTRL_C_EVENT));
        QCOMPARE(ConsoleControl::interruptCount(), 2);
        QVERIFY(!ConsoleControl::consoleEvent(99)); // not a stop: left to the next handler

        ConsoleControl::resetInterrupts();
        const QString description =
            simulate(dir_.path(), R"([{"personality": "zemvar-node", "realtime": 3},
                                      {"personality": "zemvar-node", "realtime": 3}])")
                .last();
        const QString report = dir_.filePath(QStringLiteral("close.jsonl"));
        DfuBackend backend = cuttable(DfuBackend::simulated(description));
        DfuFirmware firmware(backend);
        CliOptions options;
        options.command = CliCommand::Watch;
        options.file = path_;
        options.report = report;
        options.require = BootloaderRequirement::Zemvar;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        std::atomic<bool> closeReturned{false};
        std::thread close([&closeReturned] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ConsoleControl::consoleEvent(CTRL_CLOSE_EVENT);
            closeReturned = true;
        });
        const int code = int(CliCommands(options, firmware, CliStreams{outStream, errStream}).run());
        const bool heldUntilRecorded = !closeReturned.load();
        ConsoleControl::finished(); // as main() does once the device layers are closed
        close.join();
        const QByteArray context = QStringLiteral("exit %1\n%2%3").arg(code).arg(out, err).toUtf8();
        QVERIFY2(heldUntilRecorded, context.constData());
        QFile file(report);
        QVERIFY2(file.open(QIODevice::ReadOnly), context.constData());
        const QList<QJsonObject> lines = jsonLines(file.readAll());
        QVERIFY2(lines.size() == 2, context.constData());
        bool cut = false;
        for (const QJsonObject &line : lines)
            cut = cut || line.value(QStringLiteral("kind")).toString() == QLatin1String("interrupted");
        QVERIFY2(code == (cut ? 130 : 0), context.constData());
        ConsoleControl::resetInterrupts();
    }
#endif

    // Nodes plugged in one after another are each flashed once; one pulled
    // out mid-flash fails (said on stderr too) and the watch goes on; plugged
    // in again it is flashed, and its last result is what counts; one that
    // comes back after its flash is not flashed again; Ctrl-C ends the run
    // cleanly.
    void watchArrivals()
    {
#ifdef _WIN32
        QSKIP("ends the watch with SIGINT, which Windows does not have");
#else
        const QByteArray nodes = R"([
            {"personality": "zemvar-node", "serial": "AAAA00000001", "arrive": 0},
            {"personality": "zemvar-node", "serial": "AAAA00000002", "arrive": 0.3, "leave": 1.5, "realtime": 10},
            {"personality": "zemvar-node", "serial": "AAAA00000003", "arrive": 2.0},
            {"personality": "zemvar-node", "serial": "AAAA00000001", "arrive": 2.5},
            {"personality": "zemvar-node", "serial": "AAAA00000004", "arrive": 2.8},
            {"personality": "zemvar-node", "serial": "AAAA00000002", "arrive": 3.0}])";
        const QString report = dir_.filePath(QStringLiteral("watch.jsonl"));
        QProcess watch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        watch.setProcessEnvironment(env);
        watch.start(QStringLiteral(ARTNET_DFU_PROGRAM),
                    simulate(dir_.path(), nodes) + QStringList{"watch", "--json", "--report", report, path_});
        QVERIFY(watch.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        // Five results are due (four flashed, one failed), and the node that
        // came back must have been seen by then.
        while (clock.elapsed() < 60000 && (out.count('\n') < 5 || clock.elapsed() < 3500)) {
            watch.waitForReadyRead(200);
            out += watch.readAllStandardOutput();
        }
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(30000));
        out += watch.readAllStandardOutput();
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        // The node pulled out mid-flash was flashed when it came back.
        const QByteArray err = watch.readAllStandardError();
        QCOMPARE(watch.exitCode(), 0);
        QVERIFY2(err.contains("AAAA00000002: failed: The node stopped answering"), err.constData());

        const QList<QJsonObject> lines = jsonLines(out);
        QMap<QString, QStringList> results;
        for (const QJsonObject &line : lines)
            results[line.value("serial").toString()].append(line.value("result").toString());
        QCOMPARE(results.value("AAAA00000001"), QStringList{"flashed"});
        QCOMPARE(results.value("AAAA00000002"), (QStringList{"failed", "flashed"}));
        QCOMPARE(results.value("AAAA00000003"), QStringList{"flashed"});
        QCOMPARE(results.value("AAAA00000004"), QStringList{"flashed"});
        QCOMPARE(results.size(), 4);
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(jsonLines(file.readAll()).size(), 5);
#endif
    }

    // Watch switches a node that runs its application and flashes it once:
    // restarted in its new application (with its serial in another letter
    // case), it is not switched again; a node that comes back in DFU mode
    // after its flash (BOOT0 held high) is not flashed again either; one that
    // cannot be switched fails once, while it stays; one whose application
    // comes back after the wait under a serial of its own is not switched
    // again either, and one that comes back in DFU mode after the wait is
    // not flashed again but counted as not started.
    void watchSwitchesRunningNodesOnce()
    {
#ifdef _WIN32
        QSKIP("ends the watch with SIGINT, which Windows does not have");
#else
        const QByteArray nodes = R"([
            {"personality": "zemvar-node", "serial": "CCCC00000001", "mode": "application", "arrive": 0,
             "realtime": 1, "application": {"serial": "cccc00000001", "enumerationMs": 700}},
            {"personality": "zemvar-node", "serial": "CCCC00000002", "arrive": 0.3, "boot0": true,
             "realtime": 1, "application": {"enumerationMs": 700}},
            {"personality": "zemvar-node", "serial": "CCCC00000003", "mode": "application", "arrive": 0.6,
             "attributes": 3, "faults": [{"reset": "ignored"}]},
            {"personality": "zemvar-node", "serial": "CCCC00000004", "arrive": 0.9,
             "realtime": 1, "application": {"serial": "APP0004", "enumerationMs": 4000}},
            {"personality": "zemvar-node", "serial": "CCCC00000005", "arrive": 1.2, "boot0": true,
             "realtime": 1, "application": {"enumerationMs": 4000}}])";
        QProcess watch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        watch.setProcessEnvironment(env);
        // The last node's application comes back after the wait, under a
        // serial of its own: at the port it was flashed at, it is that node.
        watch.start(QStringLiteral(ARTNET_DFU_PROGRAM),
                    simulate(dir_.path(), nodes) + QStringList{"watch", "--json", "--wait", "2", path_});
        QVERIFY(watch.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        // Three results are due; a few listings more would show a node taken
        // again. The nodes are off the bus for 0.7 s at each change of mode,
        // so that the watch sees them leave and arrive as new devices.
        while (clock.elapsed() < 60000 && (out.count('\n') < 5 || clock.elapsed() < 9000)) {
            watch.waitForReadyRead(200);
            out += watch.readAllStandardOutput();
        }
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(30000));
        out += watch.readAllStandardOutput();
        QMap<QString, QStringList> results;
        for (const QJsonObject &line : jsonLines(out))
            results[line.value("serial").toString()].append(
                line.value("result").toString() + (line.value("switched").toBool() ? " switched" : ""));
        QCOMPARE(results.value("CCCC00000001"), QStringList{"flashed switched"});
        QCOMPARE(results.value("CCCC00000002"), QStringList{"failed"});
        QCOMPARE(results.value("CCCC00000003"), QStringList{"failed switched"});
        QCOMPARE(results.value("CCCC00000004"), QStringList{"flashed"});
        // Back in DFU mode after the wait: its one record stands, its
        // outcome is said and counted.
        QCOMPARE(results.value("CCCC00000005"), QStringList{"flashed"});
        QCOMPARE(results.size(), 5);
        const QByteArray err = watch.readAllStandardError();
        QVERIFY2(err.contains("CCCC00000005: written, but the node came back in DFU mode after the wait"), err.constData());
        QCOMPARE(watch.exitCode(), 5); // the worst: the node that could not be switched
#endif
    }
};

QTEST_GUILESS_MAIN(MultiNodeTest)
#include "tst_multinode.moc"
