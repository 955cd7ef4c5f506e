// The layer that the window's workshop mode and artnet-dfu's multi-node
// commands share: which listed nodes get their turn, what the arrival watch
// says changed, and the workers that flash several nodes at once.

#include "DfuFileMaker.h"
#include "dfu/NodeReturn.h"
#include "firmware/DfuSeFile.h"
#include "service/LateReturns.h"
#include "service/NodeArrivals.h"
#include "service/NodeTurns.h"
#include "service/NodeWorkers.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

DfuDeviceInfo node(const QString &path, const QString &serial)
{
    DfuDeviceInfo info;
    info.path = path;
    info.serial = serial;
    return info;
}

QStringList keys(const QList<DfuDeviceInfo> &list)
{
    QStringList names;
    for (const DfuDeviceInfo &info : list)
        names << NodeTurns::keyOf(info);
    return names;
}

} // namespace

class ServiceTest : public QObject {
    Q_OBJECT

private slots:
    void turns_data();
    void turns();
    void runtimeTurns();
    void nodeReturn_data();
    void nodeReturn();
    void lateReturns_data();
    void lateReturns();
    void arrivalsSaySameNodeByPathAndSerial();
    void workersFlashSeveralNodesAtOnce();
};

// Each row: listings one after another, each with the nodes running then and
// which finished flashed before it; what each listing starts.
void ServiceTest::turns_data()
{
    QTest::addColumn<bool>("again");
    QTest::addColumn<QList<QStringList>>("listings"); // "path=serial" entries
    QTest::addColumn<QList<QStringList>>("flashedBefore"); // serials flashed before each listing
    QTest::addColumn<QList<QStringList>>("started");

    QTest::newRow("a node is started once while it stays plugged in")
        << false << QList<QStringList>{{"p1=A"}, {"p1=A"}, {"p1=A", "p2=B"}} << QList<QStringList>{{}, {}, {}}
        << QList<QStringList>{{"A"}, {}, {"B"}};
    QTest::newRow("flashed, gone and back: not again")
        << false << QList<QStringList>{{"p1=A"}, {}, {"p1=A"}} << QList<QStringList>{{}, {"A"}, {}}
        << QList<QStringList>{{"A"}, {}, {}};
    QTest::newRow("flashed, back: again when asked")
        << true << QList<QStringList>{{"p1=A"}, {}, {"p1=A"}} << QList<QStringList>{{}, {"A"}, {}}
        << QList<QStringList>{{"A"}, {}, {"A"}};
    QTest::newRow("failed or skipped: a new turn only when plugged in again")
        << false << QList<QStringList>{{"p1=A"}, {"p1=A"}, {}, {"p1=A"}} << QList<QStringList>{{}, {}, {}, {}}
        << QList<QStringList>{{"A"}, {}, {}, {"A"}};
    QTest::newRow("the same serial on another port after its flash: not again")
        << false << QList<QStringList>{{"p1=A"}, {"p2=A"}} << QList<QStringList>{{}, {"A"}}
        << QList<QStringList>{{"A"}, {}};
    QTest::newRow("no serial: known by its path")
        << false << QList<QStringList>{{"p1="}, {}, {"p1="}} << QList<QStringList>{{}, {"p1"}, {}}
        << QList<QStringList>{{"p1"}, {}, {}};
}

void ServiceTest::turns()
{
    QFETCH(bool, again);
    QFETCH(QList<QStringList>, listings);
    QFETCH(QList<QStringList>, flashedBefore);
    QFETCH(QList<QStringList>, started);

    NodeTurns turns(again);
    for (int step = 0; step < listings.size(); ++step) {
        for (const QString &key : flashedBefore.at(step))
            turns.finished(key, true);
        QList<DfuDeviceInfo> listed;
        for (const QString &entry : listings.at(step))
            listed << node(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const NodeTurns::Next next = turns.next(listed, {});
        QCOMPARE(keys(next.start), started.at(step));
    }
}

// Nodes that run their application, on a bus where each change of mode is
// a new device at a new path (as libusb sees it): each is switched once; one
// that comes back running its new firmware, with its serial in another letter
// case or none at all, is not switched again; a device at the port of a node
// being flashed waits.
void ServiceTest::runtimeTurns()
{
    const auto runtime = [](const char *path, const char *port, const char *serial) {
        usb::UsbDeviceInfo info;
        info.interfacePath = path;
        info.port = port;
        info.serial = serial;
        info.dfu = usb::UsbDeviceInfo::Dfu::Runtime;
        return info;
    };
    const auto paths = [](const QList<usb::UsbDeviceInfo> &list) {
        QStringList names;
        for (const usb::UsbDeviceInfo &info : list)
            names << QString::fromStdString(info.interfacePath);
        return names;
    };
    NodeTurns turns(true); // --again changes nothing for them
    QCOMPARE(paths(turns.nextRuntime({runtime("r1", "P1", "a1"), runtime("r2", "P2", "")}, {})),
             (QStringList{"r1", "r2"}));
    QCOMPARE(paths(turns.nextRuntime({runtime("r1", "P1", "a1"), runtime("r2", "P2", "")}, {"P1", "P2"})), QStringList());
    // Both restarted after their flash, before their results are in: they wait.
    QCOMPARE(paths(turns.nextRuntime({runtime("r3", "P1", "a1"), runtime("r4", "P2", "")}, {"P1", "P2"})), QStringList());
    // Their results: r1 was flashed as A1 and came back as r3, r2 came back as r4.
    turns.finished(QStringLiteral("A1"), true);
    turns.taken(QStringLiteral("r3"));
    turns.taken(QStringLiteral("r4"));
    QCOMPARE(paths(turns.nextRuntime({runtime("r3", "P1", "a1"), runtime("r4", "P2", "")}, {})), QStringList());
    // A1 plugged in again elsewhere: flashed in this run, left alone; the
    // node without a serial plugged in again: a new turn.
    QCOMPARE(paths(turns.nextRuntime({runtime("r5", "P3", "A1"), runtime("r6", "P2", "")}, {})), QStringList{"r6"});
    // B2 flashed at P4 comes back late, under its application's own serial:
    // the port it was flashed at says it is B2, for as long as the run lasts.
    turns.finished(QStringLiteral("B2"), true, QStringLiteral("P4"));
    QList<usb::UsbDeviceInfo> returned;
    QCOMPARE(paths(turns.nextRuntime({runtime("r7", "P4", "APP0003")}, {}, &returned)), QStringList());
    QCOMPARE(paths(returned), QStringList{"r7"});
    QCOMPARE(paths(turns.nextRuntime({}, {})), QStringList());
    QCOMPARE(paths(turns.nextRuntime({runtime("r8", "P4", "APP0003")}, {})), QStringList());
}

// Which device is the node after a change of mode: the one rule of the
// switch, the restart watch and the watch of many nodes. A device is
// "port/arrival/serial"; the node was "P0/1/abc123" (or "/1/abc123" on a
// bus that tells no ports).
void ServiceTest::nodeReturn_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("there"); // on the bus before the change, the node included
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("found");         // index into after; -1: none
    QTest::addColumn<int>("possible");      // how many devices could be it

    const QStringList bus{"P0/1/abc123", "P1/1/XYZ"};
    QTest::newRow("still there") << "P0/1/abc123" << bus << QStringList{"P0/1/abc123", "P1/1/XYZ"} << -1 << 0;
    QTest::newRow("back at its port") << "P0/1/abc123" << bus << QStringList{"P0/2/ABC123", "P1/1/XYZ"} << 0 << 1;
    QTest::newRow("back at its port under another serial")
        << "P0/1/abc123" << bus << QStringList{"P1/1/XYZ", "P0/2/APP7"} << 1 << 1;
    // Another node that arrives meanwhile with the serial in another case is
    // not the node, nor with the very serial: the port decides.
    QTest::newRow("case twin at another port") << "P0/1/abc123" << bus << QStringList{"P2/1/ABC123"} << -1 << 0;
    QTest::newRow("same serial at another port") << "P0/1/abc123" << bus << QStringList{"P2/1/abc123"} << -1 << 0;
    QTest::newRow("case twin elsewhere, the node at its port")
        << "P0/1/abc123" << bus << QStringList{"P2/1/ABC123", "P0/2/abc123"} << 1 << 1;
    QTest::newRow("a device there before with its serial")
        << "P0/1/abc123" << QStringList{"P0/1/abc123", "P3/4/abc123"} << QStringList{"P3/4/abc123"} << -1 << 0;
    // Without ports the serial is all there is: one device with it is the
    // node; two (one only alike in case) leave it unknown.
    QTest::newRow("no ports: its serial") << "/1/abc123" << QStringList{"/1/abc123"} << QStringList{"/2/abc123"} << 0 << 1;
    QTest::newRow("no ports: in another case") << "/1/abc123" << QStringList{"/1/abc123"} << QStringList{"/2/ABC123"} << 0 << 1;
    QTest::newRow("no ports: two could be it")
        << "/1/abc123" << QStringList{"/1/abc123"} << QStringList{"/2/abc123", "/3/ABC123"} << -1 << 2;
    QTest::newRow("no ports: another serial") << "/1/abc123" << QStringList{"/1/abc123"} << QStringList{"/2/APP7"} << -1 << 0;
}

void ServiceTest::nodeReturn()
{
    QFETCH(QString, before);
    QFETCH(QStringList, there);
    QFETCH(QStringList, after);
    QFETCH(int, found);
    QFETCH(int, possible);
    const auto device = [](const QString &text) {
        const QStringList parts = text.split(QLatin1Char('/'));
        usb::UsbDeviceInfo info;
        info.port = parts.at(0).toStdString();
        info.arrival = parts.at(1).toUInt();
        info.serial = parts.at(2).toStdString();
        return info;
    };
    const auto devices = [&device](const QStringList &texts) {
        std::vector<usb::UsbDeviceInfo> list;
        for (const QString &text : texts)
            list.push_back(device(text));
        return list;
    };
    NodeReturn back(device(before));
    back.noteBus(devices(there));
    const std::vector<usb::UsbDeviceInfo> now = devices(after);
    const NodeReturn::Found result = back.find(now, [](const usb::UsbDeviceInfo &) { return true; });
    QCOMPARE(result.device ? int(result.device - now.data()) : -1, found);
    QCOMPARE(int(result.possible.size()), possible);
}

// A node whose restart was not seen ("P0/1/abc123" before its leave, with
// "P1/1/XYZ" beside it), watched for over two listings after the wait; a
// device is "port/arrival/serial/mode", mode d (DFU) or a (application).
// Only the node itself back in DFU mode is its late return; another node
// plugged in at its port, or the node back in its application, ends the
// watch on it with nothing claimed.
void ServiceTest::lateReturns_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QString>("back"); // the listings that found it back: "-", "1", "2"

    QTest::newRow("back in DFU mode at its port") << QStringList{"P1/1/XYZ/d", "P0/2/ABC123/d"} << QStringList() << "1";
    QTest::newRow("not yet, then back") << QStringList{"P1/1/XYZ/d"} << QStringList{"P0/2/abc123/d"} << "2";
    QTest::newRow("its serial at another port, then at its own")
        << QStringList{"P2/1/abc123/d"} << QStringList{"P2/1/abc123/d", "P0/2/abc123/d"} << "2";
    QTest::newRow("another node plugged in at its port")
        << QStringList{"P0/2/DEF456/d"} << QStringList{"P0/3/abc123/d"} << "-";
    QTest::newRow("back in its application, later in DFU mode")
        << QStringList{"P0/2/APP7/a"} << QStringList{"P0/3/abc123/d"} << "-";
    QTest::newRow("there before the leave") << QStringList{"P1/1/XYZ/d"} << QStringList{"P1/1/XYZ/d"} << "-";
}

void ServiceTest::lateReturns()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, back);
    const auto devices = [](const QStringList &texts) {
        std::vector<usb::UsbDeviceInfo> list;
        for (const QString &text : texts) {
            const QStringList parts = text.split(QLatin1Char('/'));
            usb::UsbDeviceInfo info;
            info.port = parts.at(0).toStdString();
            info.arrival = parts.at(1).toUInt();
            info.serial = parts.at(2).toStdString();
            info.dfu = parts.at(3) == QLatin1String("d") ? usb::UsbDeviceInfo::Dfu::DfuMode
                                                         : usb::UsbDeviceInfo::Dfu::Runtime;
            info.interfacePath = text.toStdString();
            list.push_back(info);
        }
        return list;
    };
    auto rule = std::make_shared<NodeReturn>(devices({"P0/1/abc123/d"}).front());
    rule->noteBus(devices({"P0/1/abc123/d", "P1/1/XYZ/d"}));
    LateReturns late;
    late.await(QStringLiteral("abc123"), rule);
    QString found = QStringLiteral("-");
    int listing = 0;
    for (const QStringList &bus : {first, second}) {
        ++listing;
        for (const LateReturns::Back &b : late.find(devices(bus))) {
            QCOMPARE(b.key, QStringLiteral("abc123"));
            QVERIFY(b.dfuPath.startsWith(QStringLiteral("P0/")));
            found = QString::number(listing);
        }
    }
    QCOMPARE(found, back);
    QCOMPARE(late.empty(), back != QLatin1String("-") || first.join(' ').contains(QStringLiteral("P0/")));
}

void ServiceTest::arrivalsSaySameNodeByPathAndSerial()
{
    NodeArrivals arrivals(nullptr); // no transport: no events, a listing every 500 ms
    QVERIFY(!arrivals.hasEvents());
    QCOMPARE(arrivals.pollIntervalMs(), NodeArrivals::POLL_INTERVAL_MS);
    QVERIFY(arrivals.due());
    const NodeArrivals::Change first = arrivals.update({node("p1", "A"), node("p2", "B")});
    QVERIFY(first.first && !first.changed());
    QVERIFY(!arrivals.due());
    // B replugged as another node at the same port; C new; A gone.
    const NodeArrivals::Change change = arrivals.update({node("p2", "X"), node("p3", "C")});
    QCOMPARE(keys(change.arrived), (QStringList{"X", "C"}));
    QCOMPARE(keys(change.left), (QStringList{"A", "B"}));
}

void ServiceTest::workersFlashSeveralNodesAtOnce()
{
    QTemporaryDir dir;
    // An application the nodes start after the leave.
    const QByteArray image = DfuFileMaker::runnable(QByteArray(3000, '\x5A'), 0x0800C000);
    QFile file(dir.filePath(QStringLiteral("app.dfu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(DfuSeFile::build(0x0800C000, image));
    file.close();
    std::string error;
    QFile nodes(dir.filePath(QStringLiteral("nodes.json")));
    QVERIFY(nodes.open(QIODevice::WriteOnly));
    // At real time, so that the three nodes' requests interleave.
    nodes.write(R"({"nodes": [{"realtime": 1}, {"realtime": 1}, {"personality": "stm32f4-rom", "realtime": 1}]})");
    nodes.close();
    auto transport = SimulatedTransport::create(nodes.fileName().toStdString(), &error);
    QVERIFY2(transport, error.c_str());
    FlashJob::Prepared prepared = FlashJob::prepare(file.fileName(), false);
    QCOMPARE(int(prepared.code), int(ExitCode::Ok));
    prepared.job.update.verify = true;

    std::mutex mutex;
    QMap<QString, int> progressCalls;
    NodeWorkers workers(transport, std::make_shared<const FlashJob>(prepared.job),
                        [&](const QString &path, const QString &, int, int) {
                            const std::lock_guard<std::mutex> lock(mutex);
                            ++progressCalls[path];
                        });
    for (int i = 0; i < 3; ++i)
        workers.start(node(QString::fromStdString(SimulatedTransport::pathOf(i)), QString()));
    QCOMPARE(workers.running().size(), 3);
    QList<NodeResult> results;
    for (int round = 0; round < 300 && results.size() < 3; ++round)
        results += workers.collect(100);
    QCOMPARE(results.size(), 3);
    QVERIFY(workers.empty());
    for (const NodeResult &r : results)
        QVERIFY2(r.outcome == NodeResult::Outcome::Flashed && r.verified, qPrintable(r.line()));
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> held = transport->node(i)->peek(0x0800C000, quint32(image.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(held.data()), int(held.size())), image);
        QVERIFY(progressCalls.value(QString::fromStdString(SimulatedTransport::pathOf(i))) > 3);
    }
}

QTEST_MAIN(ServiceTest)
#include "tst_service.moc"
