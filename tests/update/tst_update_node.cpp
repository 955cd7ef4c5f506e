// The whole firmware update against simulated nodes: which sectors it erases
// and which it leaves alone, files and images refused before the node is
// touched, and blocks placed by the device's own transfer size.

#include "LogCapture.h"
#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "firmware/DfuSeFile.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

constexpr quint32 FLASH = 0x08000000;
constexpr quint32 APPLICATION = 0x0800C000; // below it: the node's own bootloader
constexpr quint32 APPLICATION_END = 0x08080000; // zemvar-node: end of its flash setting

QByteArray pattern(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 1024) % 251); // never 0xFF
    return bytes;
}

// One simulated node from a description object, scanned and opened, with
// direct access to its memory and statistics.
struct NodeRig {
    QTemporaryDir dir;
    std::shared_ptr<SimulatedTransport> transport;
    std::unique_ptr<DfuFirmware> firmware;
    DfuDevice device;

    explicit NodeRig(const QByteArray &node)
    {
        const QString path = dir.filePath(QStringLiteral("nodes.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("{\"nodes\": [" + node + "]}");
        file.close();
        transport = SimulatedTransport::create(path.toStdString(), nullptr);
        if (transport)
            firmware = std::make_unique<DfuFirmware>(DfuBackend::overTransport(transport, QStringLiteral("test")));
    }
    bool open() { return firmware && firmware->ScanDevices() == 1 && firmware->OpenDevice(device, 0); }
    simnode::SimulatedNode &node() const { return *transport->node(0); }

    QByteArray peek(quint32 address, int length) const
    {
        const std::vector<uint8_t> bytes = node().peek(address, quint32(length));
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    }
    void poke(quint32 address, const QByteArray &bytes)
    {
        node().poke(address, std::vector<uint8_t>(bytes.cbegin(), bytes.cend()));
    }
    // Data blocks the node programmed so far.
    quint64 blocksWritten() const
    {
        quint64 blocks = 0;
        for (const simnode::SectorStats &sector : node().stats().sectors)
            blocks += sector.writes;
        return blocks;
    }
    // Addresses of the sectors erased so far, in map order.
    QStringList erased() const
    {
        QStringList addresses;
        for (const simnode::SectorStats &sector : node().stats().sectors) {
            if (sector.erases > 0)
                addresses << dfu::addressText(sector.address);
        }
        return addresses;
    }
    QString writeFile(const QByteArray &bytes) const
    {
        const QString path = dir.filePath(QStringLiteral("image.dfu"));
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
    }
};

QByteArray zemvar(const QByteArray &extra = QByteArray())
{
    return "{\"personality\": \"zemvar-node\"" + (extra.isEmpty() ? QByteArray() : ", " + extra) + "}";
}

} // namespace

class UpdateNodeTest : public QObject {
    Q_OBJECT

private slots:
    void erasesOnlyWhatTheImageReplaces_data();
    void erasesOnlyWhatTheImageReplaces();
    void refusedBeforeTheNodeIsTouched_data();
    void refusedBeforeTheNodeIsTouched();
    void blocksTakeTheDevicesTransferSize();
    void aWrongBlockSpacingDoesNotVerify();
    void blankBlocksAreLeftOut();
    void failureSaysWhatAndWhere_data();
    void failureSaysWhatAndWhere();
    void unchangedSectorsAreLeftAlone_data();
    void unchangedSectorsAreLeftAlone();
};

void UpdateNodeTest::erasesOnlyWhatTheImageReplaces_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("erased");

    QTest::newRow("ROM bootloader, 16 KiB application: one sector, the bootloader kept")
        << QByteArray(R"({"personality": "stm32f4-rom"})") << APPLICATION << 16 * 1024 << QStringList{"0x0800C000"};
    QTest::newRow("ROM bootloader, one byte into the next sector")
        << QByteArray(R"({"personality": "stm32f4-rom"})") << APPLICATION << 16 * 1024 + 1
        << QStringList{"0x0800C000", "0x08010000"};
    QTest::newRow("ROM bootloader, an image from the start of flash")
        << QByteArray(R"({"personality": "stm32f4-rom"})") << FLASH << 40000
        << QStringList{"0x08000000", "0x08004000", "0x08008000"};
    QTest::newRow("own bootloader, full-size image: its whole map, as before")
        << zemvar() << APPLICATION << int(APPLICATION_END - APPLICATION)
        << QStringList{"0x0800C000", "0x08010000", "0x08020000", "0x08040000", "0x08060000"};
    QTest::newRow("own bootloader, 5000 bytes") << zemvar() << APPLICATION << 5000 << QStringList{"0x0800C000"};
}

void UpdateNodeTest::erasesOnlyWhatTheImageReplaces()
{
    QFETCH(QByteArray, node);
    QFETCH(quint32, address);
    QFETCH(int, size);
    QFETCH(QStringList, erased);

    NodeRig rig(node);
    QVERIFY2(rig.open(), rig.firmware ? qPrintable(rig.firmware->lastError()) : "no transport");
    // What the update must not touch: the flash below the image (the ROM's
    // map holds a bootloader there) and above the sectors it needs.
    quint64 flashStart = ~quint64(0);
    quint64 flashEnd = 0;
    quint64 afterImage = 0;
    for (const MemorySector &s : qAsConst(rig.device.sectors)) {
        if (s.alternate != dfu::FLASH_ALTERNATE)
            continue;
        flashStart = qMin<quint64>(flashStart, s.address);
        flashEnd = qMax(flashEnd, s.end());
        if (s.address < address + quint64(size))
            afterImage = qMax(afterImage, s.end());
    }
    const QByteArray below = pattern(int(address - flashStart), 3);
    const QByteArray above = pattern(4096, 5);
    if (!below.isEmpty())
        rig.poke(quint32(flashStart), below);
    const bool roomAbove = afterImage < flashEnd;
    if (roomAbove)
        rig.poke(quint32(afterImage), above);

    const QByteArray image = pattern(size);
    const QString path = rig.writeFile(DfuSeFile::build(address, image));
    QSignalSpy maxima(rig.firmware.get(), &DfuFirmware::SetMaxBlocks);
    QVERIFY2(rig.firmware->UpdateFirmware(rig.device, path, true, UpdateOptions{true, false}),
             qPrintable(rig.firmware->lastError()));

    QCOMPARE(rig.erased(), erased);
    QCOMPARE(maxima.value(0).value(0).toInt(), erased.size()); // the erase's progress counts those sectors
    QCOMPARE(rig.peek(address, size), image);
    if (!below.isEmpty())
        QCOMPARE(rig.peek(quint32(flashStart), below.size()), below);
    if (roomAbove)
        QCOMPARE(rig.peek(quint32(afterImage), above.size()), above);
    QCOMPARE(rig.node().stats().massErases, 0u);
}

void UpdateNodeTest::refusedBeforeTheNodeIsTouched_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("reason");

    // The element claims 16 bytes more than it holds: the suffix ("UFD", the
    // CRC) would be written as firmware.
    QByteArray overrun = DfuSeFile::build(APPLICATION, pattern(5000));
    const quint32 declared = qToLittleEndian(quint32(5016));
    overrun.replace(DfuSeFile::ElementSizeOffset, 4, reinterpret_cast<const char *>(&declared), 4);
    QTest::newRow("an element running into the suffix")
        << overrun << QStringList{"declares 5016 bytes", "holds 5000 before its suffix"};
    QTest::newRow("an empty element") << DfuSeFile::build(APPLICATION, QByteArray()) << QStringList{"empty"};
    // Its last block, padded to 1024 bytes, would run past the end of flash.
    const quint32 start = APPLICATION + 8;
    QTest::newRow("an image ending 16 bytes short of the end of flash")
        << DfuSeFile::build(start, pattern(int(APPLICATION_END - 16 - start)))
        << QStringList{"padded", "0x08080007", "0x0800C000..0x0807FFFF"};
}

void UpdateNodeTest::refusedBeforeTheNodeIsTouched()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, reason);

    NodeRig rig(zemvar());
    QVERIFY(rig.open());
    const QByteArray firmware = pattern(8192, 9);
    rig.poke(APPLICATION, firmware);
    const quint64 requests = rig.node().stats().totalRequests;
    QSignalSpy messages(rig.firmware.get(), &DfuFirmware::UpdateMessage);
    LogCapture log;
    QVERIFY(!rig.firmware->UpdateFirmware(rig.device, rig.writeFile(file), true));

    QCOMPARE(rig.node().stats().totalRequests, requests);
    QCOMPARE(messages.count(), 0);
    QCOMPARE(rig.peek(APPLICATION, firmware.size()), firmware);
    for (const QString &part : reason)
        QVERIFY2(rig.firmware->lastError().contains(part), qPrintable(rig.firmware->lastError()));
}

// A zemvar bootloader version whose table entry says 1024 while the device
// takes 2048-byte blocks: the device's descriptor wins, with a log line.
void UpdateNodeTest::blocksTakeTheDevicesTransferSize()
{
    NodeRig rig(zemvar(R"("transferSize": 2048)"));
    LogCapture log;
    QVERIFY(rig.open());
    QCOMPARE(rig.device.transferSize, quint16(2048));
    QVERIFY2(log.contains(QStringLiteral("The bootloader version gives 1024-byte blocks, the device's DFU "
                                         "descriptor 2048: using 2048")),
             qPrintable(log.lines().join(QLatin1Char('\n'))));

    const QByteArray image = pattern(10000);
    const QString path = rig.writeFile(DfuSeFile::build(APPLICATION, image));
    QVERIFY2(rig.firmware->UpdateFirmware(rig.device, path, true, UpdateOptions{true, false}),
             qPrintable(rig.firmware->lastError()));
    QCOMPARE(rig.peek(APPLICATION, 10240).toHex(), (image + QByteArray(240, '\xFF')).toHex());
}

// Blocks written 1024 bytes long to a node that spaces them 2048 apart leave
// every second KiB blank; a read-back with the same numbering would not see it.
void UpdateNodeTest::aWrongBlockSpacingDoesNotVerify()
{
    NodeRig rig(zemvar(R"("transferSize": 2048)"));
    QVERIFY(rig.open());
    rig.device.transferSize = 1024; // as a guess from the version table would set it
    const QString path = rig.writeFile(DfuSeFile::build(APPLICATION, pattern(10000)));
    LogCapture log;
    QVERIFY(!rig.firmware->UpdateFirmware(rig.device, path, true, UpdateOptions{true, false}));
    QCOMPARE(rig.firmware->lastFailure().kind, DfuFailureKind::VerifyMismatch);
    QVERIFY2(rig.firmware->lastError().contains(QStringLiteral("Verification failed")),
             qPrintable(rig.firmware->lastError()));
}

// A failed update leaves one value: its kind, the device's status, the
// library code and the address, as far as the failure knows them.
void UpdateNodeTest::failureSaysWhatAndWhere_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");   // the device's bStatus; -1: none
    QTest::addColumn<quint32>("code"); // the library code; 0: none
    QTest::addColumn<qint64>("address");
    QTest::newRow("erase refused") << QByteArray(R"({"refuse": "erase", "address": "0x0800C000", "status": "errERASE"})")
                                   << false << int(DfuFailureKind::Refused) << int(dfu::errERASE) << 0u
                                   << qint64(APPLICATION);
    QTest::newRow("write refused") << QByteArray(R"({"refuse": "write", "address": "0x0800C400", "status": "errWRITE"})")
                                   << false << int(DfuFailureKind::Refused) << int(dfu::errWRITE) << 0u
                                   << qint64(APPLICATION + 0x400);
    QTest::newRow("unplugged") << QByteArray(R"({"unplug": 40})") << false << int(DfuFailureKind::Lost) << -1
                               << STDFU_NODEVICE << qint64(-2);
    QTest::newRow("stuck") << QByteArray(R"({"stuck": "write"})") << false << int(DfuFailureKind::Stuck) << -1 << 0u
                           << qint64(APPLICATION);
    QTest::newRow("verify mismatch") << QByteArray(R"({"corrupt": "0x0800C400"})") << true
                                     << int(DfuFailureKind::VerifyMismatch) << -1 << 0u << qint64(-2);
}

void UpdateNodeTest::failureSaysWhatAndWhere()
{
    QFETCH(QByteArray, faults);
    QFETCH(bool, verify);
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(quint32, code);
    QFETCH(qint64, address); // -2: somewhere in the image's first 2 KiB block pair
    NodeRig rig(zemvar("\"faults\": [" + faults + "]"));
    QVERIFY(rig.open());
    const QString path = rig.writeFile(DfuSeFile::build(APPLICATION, pattern(5000)));
    LogCapture log;
    QVERIFY(!rig.firmware->UpdateFirmware(rig.device, path, true, UpdateOptions{verify, false}));
    const DfuFailure &failure = rig.firmware->lastFailure();
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.message, rig.firmware->lastError());
    QCOMPARE(failure.deviceStatus, status);
    QCOMPARE(failure.libraryCode, code);
    if (address == -2)
        QVERIFY2(failure.address == -1 || (failure.address >= APPLICATION && failure.address < APPLICATION + 5000),
                 qPrintable(QString::number(failure.address, 16)));
    else
        QCOMPARE(failure.address, address);
}

// The tool's way: the lean sequence, and blocks of 0xFF not sent after the erase.
void UpdateNodeTest::blankBlocksAreLeftOut()
{
    NodeRig rig(zemvar());
    QVERIFY(rig.open());
    rig.firmware->setRequestSequence(RequestSequence::Lean);
    QByteArray image = pattern(10 * 1024);
    image.replace(3 * 1024 - 10, 4 * 1024 + 20, QByteArray(4 * 1024 + 20, '\xFF')); // blocks 3 to 6 blank
    rig.poke(APPLICATION, pattern(16 * 1024, 4)); // old firmware, which the erase removes
    const QString path = rig.writeFile(DfuSeFile::build(APPLICATION, image));
    UpdateOptions options{true, false, true, false};
    QVERIFY2(rig.firmware->UpdateFirmware(rig.device, path, true, options), qPrintable(rig.firmware->lastError()));
    QCOMPARE(rig.peek(APPLICATION, 16 * 1024).toHex(), (image + QByteArray(6 * 1024, '\xFF')).toHex());
    QCOMPARE(rig.blocksWritten(), 6u);
    QCOMPARE(rig.node().stats().count(simnode::RequestKind::ClrStatus), 0u);
}

void UpdateNodeTest::unchangedSectorsAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<int>("changedAt"); // offset of the one byte that differs on the node; -1: none
    QTest::addColumn<QStringList>("erased");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("note");
    // The image covers the first two sectors and 10 KiB of the third.
    QTest::newRow("unchanged: nothing erased or written") << zemvar() << -1 << QStringList() << 3 << false;
    QTest::newRow("one changed sector") << zemvar() << 20000 << QStringList{"0x08010000"} << 2 << false;
    // A byte after the image in its last sector: the erase would clear it.
    QTest::newRow("a byte beyond the image") << zemvar() << 16 * 1024 + 64 * 1024 + 12 * 1024 << QStringList{"0x08020000"}
                                             << 2 << false;
    // Flash that cannot be uploaded, as under read protection: all is updated.
    QTest::newRow("a node that refuses uploads")
        << zemvar(R"("alternates": ["@Internal Flash  /0x0800C000/01*016Kf,01*064Kf,03*128Kf",
                                  "@Node Info  /0x08000000/01*001Ka"])") << -1
        << QStringList{"0x0800C000", "0x08010000", "0x08020000"} << 0 << true;
}

void UpdateNodeTest::unchangedSectorsAreLeftAlone()
{
    QFETCH(QByteArray, node);
    QFETCH(int, changedAt);
    QFETCH(QStringList, erased);
    QFETCH(int, skipped);
    QFETCH(bool, note);

    NodeRig rig(node);
    QVERIFY(rig.open());
    rig.firmware->setRequestSequence(RequestSequence::Lean);
    const QByteArray image = pattern(90 * 1024 + 10 * 1024);
    QByteArray present = image + QByteArray(118 * 1024, '\xFF'); // to the end of the third sector
    if (changedAt >= 0)
        present[changedAt] = char(present.at(changedAt) ^ 0x01);
    rig.poke(APPLICATION, present);
    const QString path = rig.writeFile(DfuSeFile::build(APPLICATION, image));
    UpdateOptions options{false, false, true, true};
    QVERIFY2(rig.firmware->UpdateFirmware(rig.device, path, true, options), qPrintable(rig.firmware->lastError()));

    QCOMPARE(rig.erased(), erased);
    QCOMPARE(rig.firmware->lastUpdateSkippedSectors(), skipped);
    QCOMPARE(rig.firmware->lastUpdateTouchedSectors(), 3);
    QCOMPARE(rig.firmware->lastUpdateSkipNote().isEmpty(), !note);
    QCOMPARE(rig.peek(APPLICATION, present.size()).toHex(), (image + QByteArray(118 * 1024, '\xFF')).toHex());
    if (erased.isEmpty())
        QCOMPARE(rig.blocksWritten(), 0u);
}

QTEST_GUILESS_MAIN(UpdateNodeTest)
#include "tst_update_node.moc"
