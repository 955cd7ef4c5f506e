// The simulated node as a USB device: descriptors and standard requests,
// flash semantics, the time model, statistics and persistence across node
// instances.
#include "NodeHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace simnode;

Q_DECLARE_METATYPE(simnode::Outcome)

namespace {

QByteArray hex(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex(' ');
}

} // namespace

class TestSimulatedNode : public QObject {
    Q_OBJECT
private slots:
    void descriptors();
    void standardRequests_data();
    void standardRequests();
    void unicodeStrings();
    void unconfigured();
    void flashSemantics_data();
    void flashSemantics();
    void eraseIsPerSector();
    void timingTotals_data();
    void timingTotals();
    void realTimeScale();
    void arrivesAndLeaves();
    void statistics();
    void persistence();
    void readersDoNotOverwriteState();
    void laterSavesReplaceState();
    void badStateFile_data();
    void badStateFile();
    void stateLoadedOnArrival();
    void unwritableFiles();
    void stateThatCannotBeSaved_data();
    void stateThatCannotBeSaved();
    void memoryIsSparse();
    void heldNodeIsBusyForOtherHolders();
};

void TestSimulatedNode::descriptors()
{
    SimulatedNode zemvar(personality("zemvar-node"));
    QCOMPARE(hex(zemvar.deviceDescriptor()), QByteArray("12 01 00 02 00 00 00 40 83 04 11 df 1a 01 01 02 03 01"));
    QCOMPARE(zemvar.stringDescriptor(1), std::string("Zemvar"));
    QCOMPARE(zemvar.stringDescriptor(5), std::string("@Node Info  /0x08000000/01*001Ka"));

    // The F405 ROM as dfu-util lists it: 54 bytes, four alternate settings,
    // the functional descriptor once after the last.
    SimulatedNode rom(personality("stm32f4-rom"));
    const std::vector<uint8_t> config = rom.configDescriptor();
    QCOMPARE(config.size(), size_t(54));
    QCOMPARE(hex({config.begin(), config.begin() + 9}), QByteArray("09 02 36 00 01 01 00 c0 32"));
    for (int alt = 0; alt < 4; ++alt) {
        const auto at = config.begin() + 9 + 9 * alt;
        QCOMPARE(hex({at, at + 9}), QByteArray("09 04 00 0") + QByteArray::number(alt) + " 00 fe 01 02 0"
                                        + QByteArray::number(4 + alt));
    }
    QCOMPARE(hex({config.end() - 9, config.end()}), QByteArray("09 21 0b ff 00 00 08 1a 01"));
    QCOMPARE(rom.stringDescriptor(2), std::string("STM32  BOOTLOADER"));
    QCOMPARE(rom.stringDescriptor(7), std::string("@Device Feature/0xFFFF0000/01*004 e"));
    QCOMPARE(rom.stringDescriptor(8), std::string());
}

void TestSimulatedNode::standardRequests_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("length");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("reply"); // hex

    QTest::newRow("device descriptor, first 8") << 0x80 << 6 << 0x0100 << 0 << 8 << Outcome::Ok
                                                << QByteArray("12 01 00 02 00 00 00 40");
    QTest::newRow("config header") << 0x80 << 6 << 0x0200 << 0 << 9 << Outcome::Ok
                                   << QByteArray("09 02 24 00 01 01 00 c0 32");
    QTest::newRow("config index 1") << 0x80 << 6 << 0x0201 << 0 << 9 << Outcome::Stall << QByteArray();
    QTest::newRow("languages") << 0x80 << 6 << 0x0300 << 0 << 255 << Outcome::Ok << QByteArray("04 03 09 04");
    QTest::newRow("manufacturer") << 0x80 << 6 << 0x0301 << 0x0409 << 255 << Outcome::Ok
                                  << QByteArray("0e 03 5a 00 65 00 6d 00 76 00 61 00 72 00");
    QTest::newRow("string past the last") << 0x80 << 6 << 0x0306 << 0x0409 << 255 << Outcome::Stall << QByteArray();
    QTest::newRow("functional from interface") << 0x81 << 6 << 0x2100 << 0 << 9 << Outcome::Ok
                                               << QByteArray("09 21 0b ff 00 00 04 1a 01");
    QTest::newRow("unknown descriptor") << 0x80 << 6 << 0x0600 << 0 << 10 << Outcome::Stall << QByteArray();
    QTest::newRow("device status") << 0x80 << 0 << 0 << 0 << 2 << Outcome::Ok << QByteArray("01 00");
    QTest::newRow("interface status") << 0x81 << 0 << 0 << 0 << 2 << Outcome::Ok << QByteArray("00 00");
    QTest::newRow("get configuration") << 0x80 << 8 << 0 << 0 << 1 << Outcome::Ok << QByteArray("01");
    QTest::newRow("set configuration 2") << 0x00 << 9 << 2 << 0 << 0 << Outcome::Stall << QByteArray();
    QTest::newRow("set interface 1") << 0x01 << 11 << 1 << 0 << 0 << Outcome::Ok << QByteArray();
    QTest::newRow("set interface 2") << 0x01 << 11 << 2 << 0 << 0 << Outcome::Stall << QByteArray();
    QTest::newRow("set interface on interface 1") << 0x01 << 11 << 0 << 1 << 0 << Outcome::Stall << QByteArray();
    QTest::newRow("get interface") << 0x81 << 10 << 0 << 0 << 1 << Outcome::Ok << QByteArray("00");
    QTest::newRow("set feature") << 0x00 << 3 << 1 << 0 << 0 << Outcome::Stall << QByteArray();
    QTest::newRow("class request to interface 1") << 0xA1 << 3 << 0 << 1 << 6 << Outcome::Stall << QByteArray();
    QTest::newRow("vendor request") << 0xC0 << 1 << 0 << 0 << 4 << Outcome::Stall << QByteArray();
}

// Standard requests and stray requests never move the DFU state machine.
void TestSimulatedNode::standardRequests()
{
    QFETCH(int, type);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, length);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, reply);
    SimulatedNode node(personality("zemvar-node"));
    std::vector<uint8_t> bytes;
    const Result r = standardRequest(node, uint8_t(type), uint8_t(request), uint16_t(value), uint16_t(index),
                              uint16_t(length), &bytes);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(hex(bytes), reply);
    QCOMPARE(node.dfuState(), uint8_t(dfuIDLE));
    QCOMPARE(node.dfuStatus(), uint8_t(OK));
}

void TestSimulatedNode::unicodeStrings()
{
    NodeConfig config = personality("zemvar-node");
    const QString serial = QStringLiteral("Zé€\U0001F600");
    config.serial = serial.toStdString();
    config.product = "bad \xC3\x28 byte";
    SimulatedNode node(config);
    std::vector<uint8_t> bytes;
    QCOMPARE(standardRequest(node, 0x80, 6, 0x0303, 0x0409, 255, &bytes).outcome, Outcome::Ok);
    QCOMPARE(int(bytes[0]), 2 + 2 * serial.size());
    const QString decoded = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data() + 2), serial.size());
    QCOMPARE(decoded, serial);
    QCOMPARE(node.stringDescriptor(3), serial.toStdString());
    QCOMPARE(standardRequest(node, 0x80, 6, 0x0302, 0x0409, 255, &bytes).outcome, Outcome::Ok);
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data() + 2), (bytes[0] - 2) / 2),
             QStringLiteral("bad \uFFFD( byte"));
}

// SET_CONFIGURATION 0 takes the interface away until the host configures again.
void TestSimulatedNode::unconfigured()
{
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    QVERIFY(h.setAlternate(1));
    QCOMPARE(standardRequest(node, 0x00, 9, 0, 0, 0).outcome, Outcome::Ok);
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Stall);
    QVERIFY(!h.setAlternate(1));
    QCOMPARE(standardRequest(node, 0x00, 9, 1, 0, 0).outcome, Outcome::Ok);
    QCOMPARE(node.alternate(), uint8_t(0));
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok);
    QCOMPARE(node.dfuState(), uint8_t(dfuIDLE));
}

void TestSimulatedNode::flashSemantics_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("eraseFirst");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("after");

    QTest::newRow("erased flash takes the data") << 0xFF << false << 0x3C << 0x3C;
    QTest::newRow("writing only clears bits") << 0xF0 << false << 0x3C << 0x30;
    QTest::newRow("ones cannot be written back") << 0x00 << false << 0xFF << 0x00;
    QTest::newRow("erase first") << 0x00 << true << 0x3C << 0x3C;
}

void TestSimulatedNode::flashSemantics()
{
    QFETCH(int, before);
    QFETCH(bool, eraseFirst);
    QFETCH(int, written);
    QFETCH(int, after);
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    node.poke(0x08010000, std::vector<uint8_t>(8, uint8_t(before)));
    if (eraseFirst)
        QCOMPARE(h.erase(0x08010000), uint8_t(OK));
    QCOMPARE(h.write(0x08010000, std::vector<uint8_t>(8, uint8_t(written))), uint8_t(OK));
    QCOMPARE(node.peek(0x08010000, 8), std::vector<uint8_t>(8, uint8_t(after)));
}

// An erase clears its whole sector and nothing beside it.
void TestSimulatedNode::eraseIsPerSector()
{
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    // Sectors: 16 KB at 0x0800C000, 64 KB at 0x08010000, 128 KB at 0x08020000.
    node.poke(0x0800FFFF, {0, 0});
    node.poke(0x0801FFFF, {0, 0});
    QCOMPARE(h.erase(0x08015555), uint8_t(OK));
    QCOMPARE(node.peek(0x0800FFFF, 1), std::vector<uint8_t>{0});
    QCOMPARE(node.peek(0x08010000, 1), std::vector<uint8_t>{0xFF});
    QCOMPARE(node.peek(0x0801FFFF, 1), std::vector<uint8_t>{0xFF});
    QCOMPARE(node.peek(0x08020000, 1), std::vector<uint8_t>{0});
    QCOMPARE(node.stats().sectors[1].erases, uint64_t(1));
    QCOMPARE(node.stats().sectors[0].erases, uint64_t(0));
}

void TestSimulatedNode::timingTotals_data()
{
    QTest::addColumn<bool>("modelled"); // stm32f405, or none
    QTest::addColumn<QString>("operation");
    QTest::addColumn<qulonglong>("deviceUs");
    QTest::addColumn<qulonglong>("busUs");

    // Bus: 1000 us per request plus 1 us per data byte; each operation is a
    // DNLOAD and two 6-byte GETSTATUS replies.
    QTest::newRow("16 KB erase") << true << "erase 0x08000000" << 250000ull << 3017ull;
    QTest::newRow("64 KB erase") << true << "erase 0x08010000" << 550000ull << 3017ull;
    QTest::newRow("128 KB erase") << true << "erase 0x08020000" << 1000000ull << 3017ull;
    QTest::newRow("2048-byte block") << true << "write 2048" << 8192ull << 5060ull;
    QTest::newRow("5-byte block") << true << "write 5" << 32ull << 3017ull;
    QTest::newRow("mass erase") << true << "mass" << 8000000ull << 3013ull;
    QTest::newRow("no timing") << false << "erase 0x08000000" << 0ull << 0ull;
}

void TestSimulatedNode::timingTotals()
{
    QFETCH(bool, modelled);
    QFETCH(QString, operation);
    QFETCH(qulonglong, deviceUs);
    QFETCH(qulonglong, busUs);
    NodeConfig config = personality("stm32f4-rom");
    config.timing = modelled ? TimingModel::Stm32f405 : TimingModel::None;
    SimulatedNode node(config);
    NodeHost h{node};
    const QStringList words = operation.split(' ');
    uint8_t status = 0xFF;
    if (words[0] == "erase")
        status = h.erase(words[1].toUInt(nullptr, 16));
    else if (words[0] == "mass")
        status = h.massErase();
    else
        status = h.download(DFUSE_FIRST_DATA_BLOCK, std::vector<uint8_t>(words[1].toUInt(), 0));
    QCOMPARE(status, uint8_t(OK));
    QCOMPARE(qulonglong(node.stats().deviceTimeUs), deviceUs);
    QCOMPARE(qulonglong(node.stats().busTimeUs), busUs);
    QCOMPARE(qulonglong(node.virtualTimeUs()), deviceUs + busUs); // the host waited for the device
}

// bwPollTimeout is the modelled time times the scale, rounded up to whole
// milliseconds; an early poll is held for the rest of that real time.
void TestSimulatedNode::realTimeScale()
{
    NodeConfig config = personality("stm32f4-rom");
    config.realtime = 0.5;
    {
        SimulatedNode node(config);
        NodeHost h{node};
        h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_ERASE, 0x08000000));
        QCOMPARE(NodeHost::pollMs(h.status()), 125u);
        h.status();
        // The statistics count the wait each busy reply asked for, once.
        QCOMPARE(qulonglong(node.stats().pollWaitMs), 125ull);
    }
    {
        SimulatedNode node(config);
        NodeHost h{node};
        h.out(DFU_DNLOAD, 2, {1, 2, 3, 4, 5}); // 32 us x 0.5
        QCOMPARE(NodeHost::pollMs(h.status()), 1u);
        QCOMPARE(qulonglong(node.stats().pollWaitMs), 1ull); // whole ms, as the reply said
    }
    config.realtime = 0.04; // 10 ms for a 16 KB erase
    SimulatedNode node(config);
    NodeHost h{node};
    h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_ERASE, 0x08000000));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(NodeHost::pollMs(h.status()), 10u);
    const std::array<uint8_t, 6> s = h.status(); // sent at once: held
    QVERIFY2(timer.elapsed() >= 9, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(s[4], uint8_t(dfuDNLOAD_IDLE));
}

// A node is on the bus only between its arrive and leave times; while an
// operation runs at a real-time scale, heldUntil() says until when.
void TestSimulatedNode::arrivesAndLeaves()
{
    NodeConfig config = personality("zemvar-node");
    config.arriveSeconds = 0.2;
    config.leaveSeconds = 0.6;
    config.realtime = 0.2; // a 16 KB erase holds requests for 50 ms
    SimulatedNode node(config);
    NodeHost h{node};
    QVERIFY(!node.present());
    QCOMPARE(h.in(DFU_GETSTATUS, 0, 6).outcome, Outcome::NoDevice);
    QTest::qWait(250);
    QVERIFY(node.present());
    QVERIFY(node.heldUntil() == std::chrono::steady_clock::time_point());
    h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_ERASE, 0x0800C000));
    h.status(); // starts the erase
    QVERIFY(node.heldUntil() > std::chrono::steady_clock::now());
    QTest::qWait(400);
    QVERIFY(!node.present());
    QCOMPARE(h.in(DFU_GETSTATUS, 0, 6).outcome, Outcome::NoDevice);
}

void TestSimulatedNode::statistics()
{
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    standardRequest(node, 0x80, 6, 0x0100, 0, 18);
    QCOMPARE(h.erase(0x08020000), uint8_t(OK));
    QCOMPARE(h.write(0x0803FFF0, std::vector<uint8_t>(32, 0)), uint8_t(OK)); // spans two 128 KB sectors
    h.read(0x0800C000, 100);
    const NodeStats &s = node.stats();
    QCOMPARE(s.count(RequestKind::GetDescriptor), uint64_t(1));
    QCOMPARE(s.count(RequestKind::Dnload), uint64_t(4)); // erase, set address, block, set address
    QCOMPARE(s.count(RequestKind::DfuGetStatus), uint64_t(8));
    QCOMPARE(s.count(RequestKind::Upload), uint64_t(1));
    QCOMPARE(s.count(RequestKind::Abort), uint64_t(3)); // after the write, before and after the read
    QCOMPARE(s.totalRequests, uint64_t(17));
    QCOMPARE(s.bytesFromHost, uint64_t(3 * 5 + 32));
    QCOMPARE(s.bytesToHost, uint64_t(18 + 8 * 6 + 100));
    // Sectors in order: 16 KB, 64 KB, 3 x 128 KB, then the info page.
    QCOMPARE(s.sectors.size(), size_t(6));
    QCOMPARE(s.sectors[2].address, uint32_t(0x08020000));
    QCOMPARE(s.sectors[2].erases, uint64_t(1));
    QCOMPARE(s.sectors[2].writes, uint64_t(1));
    QCOMPARE(s.sectors[3].writes, uint64_t(1));
    QCOMPARE(s.sectors[5].alternate, uint8_t(1));
}

// What one process writes, the next one sees; statistics go to their file.
void TestSimulatedNode::persistence()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath("node.state").toStdString();
    config.statsFile = dir.filePath("stats.json").toStdString();
    const std::vector<uint8_t> data = {0xDE, 0xAD, 0xBE, 0xEF};
    {
        SimulatedNode first(config);
        NodeHost h{first};
        QVERIFY(h.setAlternate(0));
        QCOMPARE(h.write(0x08010000, data), uint8_t(OK));
        QCOMPARE(h.out(DFU_DNLOAD, 0).outcome, Outcome::Ok);
        QCOMPARE(h.status()[4], uint8_t(dfuMANIFEST));
        QCOMPARE(first.connection(), 2u); // it reset
        QVERIFY(QFile::exists(dir.filePath("node.state"))); // flushed on leaving, not later
    }
    SimulatedNode second(config);
    QVERIFY(second.present());
    QCOMPARE(second.dfuState(), uint8_t(dfuIDLE));
    QCOMPARE(second.alternate(), uint8_t(0));
    QCOMPARE(second.addressPointer(), uint32_t(0x08000000));
    QCOMPARE(second.peek(0x08010000, 4), data);
    QCOMPARE(second.peek(0x08010004, 1), std::vector<uint8_t>{0xFF});
    QCOMPARE(second.peek(0x08000000, 6), (std::vector<uint8_t>{'Z', 'e', 'm', 'v', 'a', 'r'}));

    QFile file(dir.filePath("stats.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject stats = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(stats["serial"].toString(), QString::fromStdString(config.serial));
    QCOMPARE(stats["requests"].toObject()["DNLOAD"].toInt(), 3);
    QCOMPARE(stats["bytesFromHost"].toInt(), 9);
    const QJsonArray sectors = stats["sectors"].toArray();
    QCOMPARE(sectors.size(), 1);
    QCOMPARE(sectors[0].toObject()["address"].toString(), QStringLiteral("0x08010000"));
    QCOMPARE(sectors[0].toObject()["writes"].toInt(), 1);
    QVERIFY(stats.contains("deviceTimeUs") && stats.contains("busTimeUs"));
}

// Two processes share a node one after another, or at once: one that only
// read must not write its stale copy back over what the other wrote.
void TestSimulatedNode::readersDoNotOverwriteState()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath("node.state").toStdString();
    auto reader = std::make_unique<SimulatedNode>(config); // starts before the writer
    {
        SimulatedNode writer(config);
        writer.poke(0x0800C000, {0x00});
    }
    QCOMPARE(SimulatedNode(config).peek(0x0800C000, 1), std::vector<uint8_t>{0x00});
    NodeHost h{*reader};
    QVERIFY(h.setAlternate(0));
    reader.reset();
    QCOMPARE(SimulatedNode(config).peek(0x0800C000, 1), std::vector<uint8_t>{0x00});
}

// Each save replaces the file the one before wrote, on Windows too (where
// a plain rename onto an existing file fails), and leaves no temporary.
void TestSimulatedNode::laterSavesReplaceState()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath("node.state").toStdString();
    for (const uint8_t value : {0x12, 0x34, 0x56}) {
        SimulatedNode node(config);
        node.poke(0x0800C000, {value});
        node.flush(); // throws when the file is not replaced
        QCOMPARE(SimulatedNode(config).peek(0x0800C000, 1), std::vector<uint8_t>{value});
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"node.state"});
}

void TestSimulatedNode::badStateFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a state file") << "text";
    QTest::newRow("larger than the node's memory") << "huge";
#ifndef _WIN32
    QTest::newRow("a FIFO (opening it would wait)") << "fifo";
    QTest::newRow("a device (/dev/zero never ends)") << "device";
#endif
    QTest::newRow("a folder") << "folder";
}

// A state path that holds no state of this node stops it at once, without
// waiting on the path or reading it whole.
void TestSimulatedNode::badStateFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath("node.state");
    if (kind == QLatin1String("text") || kind == QLatin1String("huge")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a state file");
        if (kind == QLatin1String("huge"))
            QVERIFY(file.resize(qint64(64) * 1024 * 1024)); // sparse: zemvar-node holds under a MiB
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir("node.state"));
    }
#ifndef _WIN32
    else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        path = QStringLiteral("/dev/zero");
    }
#endif
    NodeConfig config = personality("zemvar-node");
    config.stateFile = path.toStdString();
    try {
        SimulatedNode node(config);
        QFAIL("no error");
    } catch (const DescriptionError &e) {
        QCOMPARE(e.key(), std::string("state"));
    }
}

// A node plugged in later loads its memory when it arrives: what another
// program saved into the state file meanwhile is what it holds.
void TestSimulatedNode::stateLoadedOnArrival()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath("node.state").toStdString();
    NodeConfig later = config;
    later.arriveSeconds = 0.2;
    SimulatedNode waiting(later);
    const std::vector<uint8_t> data = {0x12, 0x34};
    {
        SimulatedNode first(config);
        first.poke(0x08010000, data);
        first.flush();
    }
    QTRY_VERIFY_WITH_TIMEOUT(waiting.present(), 5000);
    std::string error;
    QVERIFY(waiting.acquire(&error));
    QCOMPARE(waiting.peek(0x08010000, 2), data);
    waiting.release();
}

void TestSimulatedNode::unwritableFiles()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.statsFile = dir.filePath("missing/stats.json").toStdString();
    SimulatedNode node(config);
    QVERIFY_EXCEPTION_THROWN(node.flush(), std::runtime_error);
    NodeHost h{node};
    h.out(DFU_DNLOAD, 0);
    h.status();
    QCOMPARE(node.connection(), 2u); // it left DFU mode and saved on the way
    QVERIFY(node.flushError().find("stats.json") != std::string::npos);
}

void TestSimulatedNode::stateThatCannotBeSaved_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("read-only folder") << "locked" << true;
}

// A node that could not keep its memory would let every operation report
// success while nothing was kept: it refuses to start instead, saying why.
void TestSimulatedNode::stateThatCannotBeSaved()
{
    QFETCH(QString, folder);
    QFETCH(bool, readOnly);
#ifdef _WIN32
    if (readOnly)
        QSKIP("a read-only folder takes access rights on Windows");
#else
    if (readOnly && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder");
#endif
    QTemporaryDir dir;
    if (readOnly) {
        QVERIFY(QDir(dir.path()).mkdir(folder));
        QVERIFY(QFile::setPermissions(dir.filePath(folder), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath(folder + QStringLiteral("/node.state")).toStdString();
    try {
        SimulatedNode node(config);
        QFAIL("the node started");
    } catch (const DescriptionError &e) {
        QCOMPARE(e.key(), std::string("state"));
        QVERIFY2(e.message().find("cannot be saved") != std::string::npos, e.what());
    }
}

// A layout of 4095 MiB costs what is written into it, in memory and in the
// state file.
void TestSimulatedNode::memoryIsSparse()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.alternates = {"@Internal Flash /0x00000000/4095*1Mg"};
    config.identityAlternate = -1;
    config.stateFile = dir.filePath("node.state").toStdString();
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78};
    {
        SimulatedNode node(config);
        NodeHost h{node};
        QCOMPARE(h.erase(0xFFE00000), uint8_t(OK));
        QCOMPARE(h.write(0xFFE00FFE, data), uint8_t(OK)); // across a page boundary
        QCOMPARE(h.write(0x00000000, data), uint8_t(OK));
        QCOMPARE(node.peek(0xFFE00FFC, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF}));
    }
    QVERIFY(QFileInfo(dir.filePath("node.state")).size() < 64 * 1024);
    SimulatedNode again(config);
    QCOMPARE(again.peek(0xFFE00FFE, 4), data);
    QCOMPARE(again.peek(0x00000000, 4), data);
    NodeHost h{again};
    QCOMPARE(h.erase(0xFFE00000), uint8_t(OK));
    QCOMPARE(again.peek(0xFFE00FFE, 4), std::vector<uint8_t>(4, 0xFF));
    QCOMPARE(again.peek(0x00000000, 4), data);
}

// A node with a state file is one device for every process: while one
// holder has it, another (here a second instance, as another process would
// make) is told it is busy.
void TestSimulatedNode::heldNodeIsBusyForOtherHolders()
{
    QTemporaryDir dir;
    NodeConfig config = personality("zemvar-node");
    config.stateFile = dir.filePath("node.state").toStdString();
    SimulatedNode first(config);
    SimulatedNode second(config);
    std::string why;
    QVERIFY(first.acquire(&why));
    QVERIFY(!second.acquire(&why));
    QVERIFY2(why.find("busy") != std::string::npos, why.c_str());
    first.release();
    QVERIFY2(second.acquire(&why), why.c_str());

    NodeConfig alone = personality("zemvar-node"); // no state file: lives in one process
    SimulatedNode a(alone), b(alone);
    QVERIFY(a.acquire(&why) && b.acquire(&why));
}

QTEST_GUILESS_MAIN(TestSimulatedNode)
#include "tst_simulatednode.moc"
