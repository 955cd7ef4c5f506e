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
};

QTEST_GUILESS_MAIN(TestMultiNodeBus)
#include "tst_vusb_multinode.moc"
