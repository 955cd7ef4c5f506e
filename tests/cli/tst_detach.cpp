// artnet-dfu switching a node that runs its application into DFU mode, as a
// user runs it: detach (and flash, which switches first) against simulated
// nodes with and without bitWillDetach, with faults of the switch, a slow
// re-enumeration and serial numbers that more than one node answers to.

#include "CliRun.h"
#include "DfuFileMaker.h"
#include "firmware/DfuSeFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr quint32 APP_ADDRESS = 0x0800C000; // zemvar-node: the application area

const char *const REPLUG = "Replug the node while it is held in its bootloader, or give it firmware that sets "
                          "bitWillDetach.";

} // namespace

class DetachTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const QByteArray app = DfuFileMaker::runnable(pattern(5000, 7), APP_ADDRESS);
        writeFile(dir_.path(), QStringLiteral("good.dfu"), DfuSeFile::build(APP_ADDRESS, app));
    }

    void switchToDfu_data()
    {
        QTest::addColumn<QByteArray>("nodes"); // "@stats" becomes the first node's statistics file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("says");  // each in stdout and stderr together
        QTest::addColumn<int>("resets");        // USB resets the first node saw; -1: not counted
        QTest::addColumn<int>("atLeastMs");     // how long the run must take at least
        QTest::addColumn<int>("atMostMs");      // and at most; 0: no bound

        const QStringList switched{"Switching node 3276384A3034 (0483:5740) to DFU mode...\n"
                                   "In DFU mode now: device 0 (Zemvar Artnet Node DFU)\n"};
        // bitWillDetach (attributes bit 3, set by default): DETACH alone, no reset.
        QTest::newRow("bitWillDetach") << QByteArray(R"([{"mode": "application", @stats}])")
                                       << QStringList{"detach"} << 0 << switched << 0 << 0 << 0;
        QTest::newRow("no bitWillDetach: reset")
            << QByteArray(R"([{"mode": "application", "attributes": 3, @stats}])") << QStringList{"detach"} << 0
            << switched << 1 << 0 << 0;
        QTest::newRow("DETACH unanswered")
            << QByteArray(R"([{"mode": "application", "faults": [{"detach": "unanswered"}], @stats}])")
            << QStringList{"detach", "--json"} << 0 << QStringList{R"("path": "sim:0")", R"("kind": "runtime")"} << 0
            << 0 << 0;
        // A reset that does nothing (WinUSB) ends the switch at once.
        QTest::newRow("reset ignored")
            << QByteArray(R"([{"mode": "application", "attributes": 3, "faults": [{"reset": "ignored"}], @stats}])")
            << QStringList{"detach", "--wait", "60"} << 5
            << QStringList{"node 3276384A3034 did not switch to DFU mode", REPLUG} << 1 << 0 << 20000;
        QTest::newRow("reset ignored, run-time GETSTATUS stalls")
            << QByteArray(R"([{"mode": "application", "attributes": 3, "application": {"runtimeStatus": "stall"},)"
                          R"("faults": [{"reset": "ignored"}]}])")
            << QStringList{"detach", "--wait", "60", "--json"} << 5
            << QStringList{REPLUG, R"("exitCode": 5)", R"("kind": "other")"} << -1
            << 0 << 20000;
        QTest::newRow("run-time GETSTATUS stalls, flash")
            << QByteArray(R"([{"mode": "application", "attributes": 3, "application": {"runtimeStatus": "stall"}}])")
            << QStringList{"flash", "good.dfu"} << 0
            << QStringList{"Switching node", "Firmware written; the node restarted in its application."} << -1 << 0
            << 0;
        // Re-enumeration in real time: the default 10 s wait covers 6 s, 2 s does not.
        const QByteArray slow(R"([{"mode": "application", "realtime": 1, "application": {"enumerationMs": 6000}}])");
        QTest::newRow("re-enumeration of 6 s") << slow << QStringList{"detach"} << 0 << switched << -1 << 5000 << 0;
        QTest::newRow("re-enumeration longer than --wait")
            << slow << QStringList{"detach", "--wait", "2", "--json"} << 3
            << QStringList{"did not appear in DFU mode within 2 s", "Give --wait a longer time", R"("kind": "no-device")"}
            << -1 << 0 << 0;
        // The node is known again by its serial, letter case ignored, or by its port.
        QTest::newRow("application serial in lower case")
            << QByteArray(R"([{"mode": "application", "application": {"serial": "3276384a3034"}}])")
            << QStringList{"detach"} << 0 << QStringList{"Switching node 3276384a3034", "In DFU mode now: device 0"}
            << -1 << 0 << 0;
        QTest::newRow("application serial of its own: by port")
            << QByteArray(R"([{"mode": "application", "application": {"serial": "APP-7"}}])")
            << QStringList{"detach"} << 0 << QStringList{"Switching node APP-7", "In DFU mode now: device 0"} << -1
            << 0 << 0;
        // Two nodes answer to one serial number: no guess.
        const QByteArray twins(R"([{"mode": "application", "serial": "AB12"},)"
                               R"({"mode": "application", "serial": "CD34", "application": {"serial": "ab12"}}])");
        const QStringList listed{R"(Several run-time nodes have the serial number "AB12")",
                                 "  0  run-time  0483:5740  AB12  Zemvar Artnet Node\n"
                                 "  1  run-time  0483:5740  ab12  Zemvar Artnet Node\n"};
        QTest::newRow("two run-time nodes with the serial")
            << twins << QStringList{"detach", "--serial", "AB12"} << 2 << listed << -1 << 0 << 0;
        QTest::newRow("two run-time nodes with the serial, flash")
            << twins << QStringList{"flash", "good.dfu", "--serial", "AB12"} << 2
            << QStringList{R"(Several devices have the serial number "AB12")", listed.at(1)} << -1 << 0 << 0;
        // A stalled DETACH is the node's answer: no wait for a node that stays.
        const QByteArray stalls(R"([{"mode": "application", "faults": [{"stall": 1}]}])");
        for (const char *command : {"detach", "flash"}) {
            QStringList arguments{command, "--wait", "60"};
            if (arguments.first() == QLatin1String("flash"))
                arguments << "good.dfu";
            QTest::newRow(qPrintable(QStringLiteral("DETACH stalled, %1").arg(command)))
                << stalls << arguments << 5
                << QStringList{"node 3276384A3034 refused to switch to DFU mode: it answered DETACH with \"request stalled\""}
                << -1 << 0 << 5000;
        }
        // A node already in DFU mode with the serial the application reports
        // is not the node coming back: that one is found at its port.
        const QByteArray dfuTwin(
            R"([{"serial": "AB12"}, {"mode": "application", "serial": "CD34", "application": {"serial": "AB12"}}])");
        QTest::newRow("a DFU-mode node with the application's serial")
            << dfuTwin << QStringList{"detach"} << 0
            << QStringList{"Switching node AB12", "In DFU mode now: device 1 (Zemvar Artnet Node DFU)"} << -1 << 0
            << 0;
        // Nor is another node's application the flashed node restarting.
        QTest::newRow("another node's application with the serial, flash")
            << QByteArray(R"([{"serial": "AB12", "application": {"usb": false}},)"
                          R"({"mode": "application", "serial": "CD34", "application": {"serial": "ab12"}}])")
            << QStringList{"flash", "good.dfu", "--device", "0", "--wait", "0.5", "--json"} << 0
            << QStringList{R"("restart": "no-usb-function")"} << -1 << 0 << 0;
    }

    void switchToDfu()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QStringList, says);
        QFETCH(int, resets);
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);
        const QString stats = dir_.filePath(QString::fromLatin1(QTest::currentDataTag())
                                                .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                                         QStringLiteral("-"))
                                            + QStringLiteral(".stats.json"));
        QFile::remove(stats);
        nodes.replace("@stats", "\"stats\": \"" + stats.toUtf8() + '"');

        QElapsedTimer clock;
        clock.start();
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + arguments, dir_.path());
        const qint64 took = clock.elapsed();

        QVERIFY2(run.code == code, run.all().toUtf8());
        for (const QString &text : says)
            QVERIFY2(run.all().contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, run.all())));
        if (arguments.contains(QStringLiteral("--json"))) {
            const QJsonObject json = run.json();
            QCOMPARE(json.value(QStringLiteral("ok")).toBool(), code == 0);
            if (code != 0)
                QCOMPARE(json.value(QStringLiteral("exitCode")).toInt(), code);
        }
        if (resets >= 0) {
            QFile file(stats);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("usbResets")).toInt(-1),
                     resets);
        }
        QVERIFY2(took >= atLeastMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        if (atMostMs > 0)
            QVERIFY2(took <= atMostMs, qPrintable(QStringLiteral("took %1 ms, the wait was 60 s").arg(took)));
    }

    // Which node is written when running nodes are about: the node switched
    // and no other, and none at all while more than one could be meant.
    void theNodeSwitchedIsTheNodeWritten_data()
    {
        QTest::addColumn<QByteArray>("nodes"); // "@0", "@1": that node's statistics file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QString>("written"); // per node: 1 written, 0 not

        // Another node with the serial in another case arrives while the
        // node is switching: the port it left decides.
        QTest::newRow("a case twin arrives during the switch")
            << QByteArray(R"([{"serial": "abc123", "mode": "application", "realtime": 1,
                               "application": {"enumerationMs": 1500}, @0},
                              {"serial": "ABC123", "arrive": 0.7, @1}])")
            << QStringList{"flash", "--serial", "abc123", "--wait", "5", "good.dfu"} << 0
            << QStringList{"Switching node abc123", "the node restarted in its application"} << "10";
        QTest::newRow("two running case twins, --all")
            << QByteArray(R"([{"serial": "abc123", "mode": "application", @0},
                              {"serial": "ABC123", "mode": "application", @1}])")
            << QStringList{"flash", "--all", "--require", "any", "good.dfu"} << 0
            << QStringList{"Flashed 2 of 2 nodes: abc123, ABC123"} << "11";
        // A running node is a candidate like one in DFU mode.
        const QByteArray mixed(R"([{"personality": "stm32f4-rom", "serial": "ROM1", @0},
                                   {"mode": "application", "serial": "RUN1", @1}])");
        const QString listed = "0  serial ROM1";
        QTest::newRow("a running node and a DFU-mode node")
            << mixed << QStringList{"flash", "good.dfu"} << 2
            << QStringList{"2 nodes are present (1 in DFU mode, 1 running their application)", listed,
                           "  1  run-time  0483:5740  RUN1"}
            << "00";
        QTest::newRow("the running one chosen") << mixed << QStringList{"flash", "--device", "1", "good.dfu"} << 0
                                                << QStringList{"Switching node RUN1"} << "01";
        const QByteArray two(R"([{"mode": "application", "serial": "R1", @0}, {"mode": "application", "serial": "R2", @1}])");
        QTest::newRow("two running nodes")
            << two << QStringList{"flash", "good.dfu"} << 2
            << QStringList{"2 nodes are present (0 in DFU mode, 2 running their application)", "  0  run-time",
                           "  1  run-time"}
            << "00";
        QTest::newRow("two running nodes, --device 1")
            << two << QStringList{"flash", "--device", "1", "good.dfu"} << 0 << QStringList{"Switching node R2"} << "01";
        QTest::newRow("two running nodes, --device 1, --report")
            << two << QStringList{"flash", "--device", "1", "--report", "r.jsonl", "good.dfu"} << 0
            << QStringList{"R2"} << "01";
        // Only a running node: the commands that do not switch say how to.
        const QByteArray one(R"([{"mode": "application", @0}])");
        const QString advice = "node 3276384A3034 (0483:5740) runs its application: switch it to DFU mode with "
                               "artnet-dfu detach (or flash it, which switches it first).";
        QTest::newRow("erase, only a running node") << one << QStringList{"erase"} << 3 << QStringList{advice} << "0";
        QTest::newRow("read, only a running node")
            << one << QStringList{"read", "--address", "0x08000000", "--length", "16", "-o", "out.bin"} << 3 << QStringList{advice} << "0";
        QTest::newRow("info of the running node by its index")
            << mixed << QStringList{"info", "--device", "1"} << 3 << QStringList{"node RUN1 (0483:5740) runs its application"}
            << "00";
        QTest::newRow("check, only a running node")
            << one << QStringList{"check", "--device", "0", "good.dfu"} << 3 << QStringList{advice} << "0";
    }

    void theNodeSwitchedIsTheNodeWritten()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QStringList, says);
        QFETCH(QString, written);
        const QString tag = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        QStringList stats;
        for (int i = 0; i < written.size(); ++i) {
            stats << dir_.filePath(QStringLiteral("%1.%2.stats.json").arg(tag).arg(i));
            QFile::remove(stats.last());
            nodes.replace("@" + QByteArray::number(i), "\"stats\": \"" + stats.last().toUtf8() + '"');
        }
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + arguments, dir_.path());
        QVERIFY2(run.code == code, run.all().toUtf8());
        for (const QString &text : says)
            QVERIFY2(run.all().contains(text), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(text, run.all())));
        for (int i = 0; i < written.size(); ++i) {
            QFile file(stats.at(i));
            int writes = 0;
            if (file.open(QIODevice::ReadOnly)) {
                for (const QJsonValue &sector :
                     QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("sectors")).toArray())
                    writes += sector.toObject().value(QStringLiteral("writes")).toInt();
            }
            QVERIFY2((writes > 0) == (written.at(i) == QLatin1Char('1')),
                     qPrintable(QStringLiteral("node %1: %2 writes\n%3").arg(i).arg(writes).arg(run.all())));
        }
    }

    // A running node's serial number and product string come from the
    // device: no command's text output lets them drive the terminal.
    void outsideTextPrintable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("list") << QStringList{"list"};
        QTest::newRow("info") << QStringList{"info"};
        QTest::newRow("detach") << QStringList{"detach"};
        QTest::newRow("flash") << QStringList{"flash", "good.dfu"};
        QTest::newRow("flash --all") << QStringList{"flash", "--all", "good.dfu"};
    }

    void outsideTextPrintable()
    {
        QFETCH(QStringList, arguments);
        // ESC (a screen clear), CR, LF (a forged line), BEL and a C1 control (NEL).
        const QByteArray nodes(R"([{"mode": "application", "serial": "AB\u001b[2J\r\nFORGED\u0007\u0085",)"
                               R"( "product": "App\u001b]0;title\u0007"}])");
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + arguments, dir_.path());
        QVERIFY2(run.code == 0, run.all().toUtf8());
        const QByteArray all = run.out + run.err;
        for (const QByteArray &control : {QByteArray("\x1b"), QByteArray("\r"), QByteArray("\x07"), QByteArray("\xc2\x85")})
            QVERIFY2(!all.contains(control), all.toHex(' ').constData());
        QVERIFY2(!all.contains("\nFORGED"), all.constData());
        QVERIFY2(all.contains(R"(AB\x1b[2J\r\nFORGED\x07\x85)"), all.constData());
    }
};

QTEST_GUILESS_MAIN(DetachTest)
#include "tst_detach.moc"
