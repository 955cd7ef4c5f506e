// artnet-dfu flash --all over the virtual USB bus: several worker threads
// drive their nodes through one libusb at the same time, with the nodes at a
// real-time scale so that each holds its requests while it erases and
// programs; the bus must serve the others meanwhile. And flash of a node
// that runs its application, over the same bus.

#include "DfuFileMaker.h"
#include "VirtualUsbRunner.h"

#include "firmware/DfuSeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestMultiNodeBus : public QObject {
    Q_OBJECT

private slots:
    void flashAllOverTheBus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QVERIFY(writeFile(file, DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(patternBytes(20000, 5), 0x0800C000))));
        const QString nodes = dir.filePath(QStringLiteral("nodes.json"));
        QVERIFY(writeFile(nodes, R"({"nodes": [
            {"personality": "zemvar-node", "realtime": 0.05, "state": "a.state"},
            {"personality": "zemvar-node", "realtime": 0.05, "state": "b.state"},
            {"personality": "stm32f4-rom", "state": "c.state"}]})"));
        const ChildRun run = VirtualUsbRunner(nodes).run(QStringLiteral(ARTNET_DFU_PROGRAM),
                                                         {"flash", "--all", "--verify", "--json", file});
        QVERIFY2(run.finished, qPrintable(run.summary()));
        QCOMPARE(run.exitCode, 7); // the ROM node is skipped by the default guard
        const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(result.value("flashed").toArray().size(), 2);
        int skipped = 0;
        for (const QJsonValue &node : result.value("nodes").toArray()) {
            const QJsonObject entry = node.toObject();
            if (entry.value("result").toString() == QLatin1String("skipped"))
                ++skipped;
            else
                QVERIFY2(entry.value("verified").toBool() && entry.value("left").toBool(), qPrintable(run.summary()));
        }
        QCOMPARE(skipped, 1);
    }

    // Each worker drives its own node only: a node flashed beside others is
    // asked for its descriptors exactly as often as one flashed alone. (A
    // listing that read every node's strings again would ask each busy node
    // once per worker, and wait for its erase to end.)
    void workersLeaveTheOtherNodesAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QVERIFY(writeFile(file, DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(patternBytes(20000, 6), 0x0800C000))));
        const auto descriptorRequests = [&](const QString &stats) {
            const QJsonObject doc = QJsonDocument::fromJson(readFile(dir.filePath(stats))).object();
            return doc.value("requests").toObject().value("GET_DESCRIPTOR").toInt(-1);
        };
        const auto flashAll = [&](const QString &description) {
            const QString nodes = dir.filePath(QStringLiteral("nodes.json"));
            QVERIFY(writeFile(nodes, description.toUtf8()));
            const ChildRun run = VirtualUsbRunner(nodes).run(QStringLiteral(ARTNET_DFU_PROGRAM),
                                                             {"flash", "--all", "--json", file});
            QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
        };
        flashAll(QStringLiteral(R"({"nodes": [{"personality": "zemvar-node", "realtime": 0.05, "stats": "alone.json"}]})"));
        flashAll(QStringLiteral(R"({"nodes": [
            {"personality": "zemvar-node", "realtime": 0.05, "stats": "a.json"},
            {"personality": "zemvar-node", "realtime": 0.05, "stats": "b.json"},
            {"personality": "zemvar-node", "realtime": 0.05, "stats": "c.json"}]})"));
        const int alone = descriptorRequests(QStringLiteral("alone.json"));
        QVERIFY(alone > 0);
        for (const char *stats : {"a.json", "b.json", "c.json"})
            QCOMPARE(descriptorRequests(QLatin1String(stats)), alone);
    }

    // flash of a node that runs its application, over the bus: switched
    // into DFU mode, written, and seen restarting in its application.
    void flashFromApplicationMode()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QVERIFY(writeFile(file, DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(patternBytes(20000, 8), 0x0800C000))));
        const QString nodes = VirtualUsbRunner::describeNode(dir, QStringLiteral("zemvar-node"),
                                                             QStringLiteral(R"("mode": "application")"));
        const ChildRun run = VirtualUsbRunner(nodes).run(QStringLiteral(ARTNET_DFU_PROGRAM), {"flash", file});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
        QVERIFY2(run.out.startsWith(QStringLiteral("Switching node 3276384A3034 (0483:5740) to DFU mode...\n")),
                 qPrintable(run.summary()));
        QVERIFY2(run.out.endsWith(QStringLiteral("Firmware written; the node restarted in its application.\n")),
                 qPrintable(run.summary()));
    }

    // Running nodes over libusb, which tells ports: the node switched is the
    // node written, whatever else arrives meanwhile; a stalled DETACH is a
    // refusal at once. A node back in DFU mode at its port after the restart
    // wait, while a slower node keeps the run going, did not start.
    void runningNodesOverTheBus_data()
    {
        QTest::addColumn<QByteArray>("nodes");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("written"); // per node: 1 written, 0 not

        QTest::newRow("a case twin arrives during the switch")
            << QByteArray(R"({"nodes": [{"serial": "abc123", "mode": "application", "realtime": 1,
                                         "application": {"enumerationMs": 1500}, "stats": "0.json"},
                                        {"serial": "ABC123", "arrive": 0.7, "stats": "1.json"}]})")
            << QStringList{"flash", "--serial", "abc123", "--wait", "5"} << 0
            << "the node restarted in its application" << "10";
        QTest::newRow("two running case twins, --all")
            << QByteArray(R"({"nodes": [{"serial": "abc123", "mode": "application", "stats": "0.json"},
                                        {"serial": "ABC123", "mode": "application", "stats": "1.json"}]})")
            << QStringList{"flash", "--all", "--require", "any"} << 0 << "Flashed 2 of 2 nodes: abc123, ABC123"
            << "11";
        QTest::newRow("DETACH stalled")
            << QByteArray(R"({"nodes": [{"mode": "application", "faults": [{"stall": 5}], "stats": "0.json"}]})")
            << QStringList{"flash", "--wait", "60"} << 5 << "refused to switch to DFU mode" << "0";
        QTest::newRow("back in DFU mode after the wait, --all")
            << QByteArray(R"({"nodes": [{"boot0": true, "realtime": 1, "application": {"enumerationMs": 1500},
                                         "stats": "0.json"},
                                        {"realtime": 5, "stats": "1.json"}]})")
            << QStringList{"flash", "--all", "--wait", "1", "--json"} << 9
            << "written, but the node came back in DFU mode after the wait" << "11";
    }

    void runningNodesOverTheBus()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QVERIFY(writeFile(file, DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(patternBytes(20000, 9), 0x0800C000))));
        for (int i = 0; i < written.size(); ++i)
            nodes.replace(QByteArray::number(i) + ".json", dir.filePath(QStringLiteral("%1.json").arg(i)).toUtf8());
        const QString description = dir.filePath(QStringLiteral("nodes.json"));
        QVERIFY(writeFile(description, nodes));
        const ChildRun run = VirtualUsbRunner(description).run(QStringLiteral(ARTNET_DFU_PROGRAM), arguments << file, 60000);
        QVERIFY2(run.finished && run.exitCode == code, qPrintable(run.summary()));
        QVERIFY2((run.out + run.err).contains(says), qPrintable(run.summary()));
        for (int i = 0; i < written.size(); ++i) {
            int writes = 0;
            const QJsonObject stats =
                QJsonDocument::fromJson(readFile(dir.filePath(QStringLiteral("%1.json").arg(i)))).object();
            for (const QJsonValue &sector : stats.value(QStringLiteral("sectors")).toArray())
                writes += sector.toObject().value(QStringLiteral("writes")).toInt();
            QVERIFY2((writes > 0) == (written.at(i) == QLatin1Char('1')),
                     qPrintable(QStringLiteral("node %1: %2 writes\n%3").arg(i).arg(writes).arg(run.summary())));
        }
    }
};

QTEST_GUILESS_MAIN(TestMultiNodeBus)
#include "tst_vusb_multinode.moc"
