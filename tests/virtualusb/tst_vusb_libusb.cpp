// Our own libusb backend, the code that drives real nodes, over the virtual
// USB bus: discovery, open, memory map, identity, a full update and the
// faults a host must survive, for both personalities. The vusb_probe child
// runs DfuFirmware with ARTNET_DFU_SIMULATE unset, so it takes the USB path.

#include "DfuFileMaker.h"
#include "VirtualUsbRunner.h"

#include "firmware/DfuSeFile.h"
#include "simnode/NodeLayout.h"
#include "simnode/NodeDescription.h"

#include <QtTest>
#include <memory>

namespace {

constexpr quint32 APP_ADDRESS = 0x0800C000;

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The sector lines vusb_probe prints for a node, from the node's own layout texts.
QStringList expectedSectors(const simnode::NodeConfig &node)
{
    QStringList lines;
    for (size_t alt = 0; alt < node.alternates.size(); ++alt) {
        const auto layout = simnode::NodeLayout::parse(node.alternates[alt]);
        for (const simnode::MemorySegment &segment : layout.segments()) {
            const QString flags = QStringLiteral("%1%2%3")
                                      .arg(segment.access & simnode::ACCESS_READ ? 'r' : '-')
                                      .arg(segment.access & simnode::ACCESS_ERASE ? 'e' : '-')
                                      .arg(segment.access & simnode::ACCESS_WRITE ? 'w' : '-');
            for (uint32_t i = 0; i < segment.count; ++i) {
                lines << QStringLiteral("%1 %2 %3 %4")
                             .arg(alt)
                             .arg(hex(segment.address + i * segment.sectorSize))
                             .arg(segment.sectorSize)
                             .arg(flags);
            }
        }
    }
    return lines;
}

} // namespace

class TestLibusbPath : public QObject {
    Q_OBJECT

private slots:
    void init();
    void openReadsMapAndIdentity_data();
    void openReadsMapAndIdentity();
    void aHeldNodeIsBusyUntilReleased();
    void runtimeInterfacesAreNotListed();
    void fullUpdateThenReadBack_data();
    void fullUpdateThenReadBack();
    void faultsReachTheUser_data();
    void faultsReachTheUser();

private:
    QTemporaryDir &dir() { return *temp_; }
    std::unique_ptr<QTemporaryDir> temp_; // fresh for every case, so no state file carries over
};

void TestLibusbPath::init()
{
    temp_ = std::make_unique<QTemporaryDir>();
}

void TestLibusbPath::openReadsMapAndIdentity_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<bool>("zemvar");
    QTest::newRow("zemvar-node") << "zemvar-node" << true;
    QTest::newRow("stm32f4-rom") << "stm32f4-rom" << false;
}

void TestLibusbPath::openReadsMapAndIdentity()
{
    QFETCH(QString, personality);
    QFETCH(bool, zemvar);
    const simnode::NodeConfig node = simnode::personality(personality.toStdString());

    const ChildRun run = VirtualUsbRunner(personality).probe({QStringLiteral("open")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
    QCOMPARE(run.value(QStringLiteral("backend")), QStringLiteral("USB"));
    QCOMPARE(run.value(QStringLiteral("devices")), QStringLiteral("1"));
    QCOMPARE(run.value(QStringLiteral("device")),
             QStringLiteral("%1 | %2").arg(QString::fromStdString(node.product), QString::fromStdString(node.serial)));
    QCOMPARE(run.value(QStringLiteral("transfer")), QString::number(node.transferSize));
    QCOMPARE(run.values(QStringLiteral("sector")), expectedSectors(node));
    QCOMPARE(run.value(QStringLiteral("zemvar")), zemvar ? QStringLiteral("yes") : QStringLiteral("no"));
    // Only Zemvar's bootloader has an identity; the chip's ROM may refuse the read.
    if (zemvar)
        QCOMPARE(run.value(QStringLiteral("identity")), QString::fromStdString(node.identity));
}

// Giving up a device record releases the interface: until then another
// program's open finds the node busy, as on a real bus.
void TestLibusbPath::aHeldNodeIsBusyUntilReleased()
{
    const ChildRun run = VirtualUsbRunner(QStringLiteral("zemvar-node")).probe({QStringLiteral("twice")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
    QVERIFY2(run.value(QStringLiteral("second")).contains(QStringLiteral("in use"), Qt::CaseInsensitive)
                 || run.value(QStringLiteral("second")).contains(QStringLiteral("busy"), Qt::CaseInsensitive),
             qPrintable(run.summary()));
    QCOMPARE(run.value(QStringLiteral("after release")), QStringLiteral("ok"));
}

// Our libusb backend lists interfaces in DFU mode only: a device that
// offers just a runtime interface (protocol 1) is skipped, so the node is
// entry 0.
void TestLibusbPath::runtimeInterfacesAreNotListed()
{
    const QString path = dir().filePath(QStringLiteral("nodes.json"));
    QVERIFY(writeFile(path, R"({"nodes": [{"personality": "stm32f4-rom", "interfaceProtocol": 1},
                                          {"personality": "zemvar-node"}]})"));
    const ChildRun run = VirtualUsbRunner(path).probe({QStringLiteral("open")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
    QCOMPARE(run.value(QStringLiteral("devices")), QStringLiteral("1"));
    QCOMPARE(run.value(QStringLiteral("zemvar")), QStringLiteral("yes"));
}

void TestLibusbPath::fullUpdateThenReadBack_data()
{
    QTest::addColumn<QString>("personality");
    QTest::newRow("zemvar-node") << "zemvar-node";
    QTest::newRow("stm32f4-rom") << "stm32f4-rom";
}

void TestLibusbPath::fullUpdateThenReadBack()
{
    QFETCH(QString, personality);
    // Three sectors of the zemvar-node, an application that starts.
    const QByteArray image = DfuFileMaker::runnable(patternBytes(90000, 3), APP_ADDRESS);
    const QString dfuPath = dir().filePath(QStringLiteral("image.dfu"));
    const QString out = dir().filePath(QStringLiteral("out.bin"));
    QVERIFY(writeFile(dfuPath, DfuSeFile::build(APP_ADDRESS, image)));
    const VirtualUsbRunner bus(VirtualUsbRunner::describeNode(dir(), personality));

    const ChildRun update = bus.probe({QStringLiteral("update"), dfuPath});
    QVERIFY2(update.finished && update.exitCode == 0, qPrintable(update.summary()));
    QCOMPARE(update.value(QStringLiteral("update")), QStringLiteral("ok"));
    // It left DFU mode: gone from the next scan of the same process.
    QCOMPARE(update.value(QStringLiteral("after")), QStringLiteral("0"));

    const ChildRun read = bus.probe({QStringLiteral("read"), hex(APP_ADDRESS), QString::number(image.size()), out});
    QVERIFY2(read.finished && read.exitCode == 0, qPrintable(read.summary()));
    QCOMPARE(readFile(out), image);
}

void TestLibusbPath::faultsReachTheUser_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("reason");   // a pattern the update's failure reason must match
    QTest::addColumn<QString>("after");    // devices listed after the failed update
    const QString refuse = QStringLiteral(R"("faults": [{"refuse": "write", "address": "0x0800C800", "status": "errWRITE"}])");
    const QString unplug = QStringLiteral(R"("faults": [{"unplug": 60}])");
    for (const char *personality : {"zemvar-node", "stm32f4-rom"}) {
        QTest::addRow("%s, write refused", personality) << personality << refuse << "errWRITE" << "1";
        QTest::addRow("%s, unplugged mid-update", personality) << personality << unplug << "gone" << "0";
    }
}

void TestLibusbPath::faultsReachTheUser()
{
    QFETCH(QString, personality);
    QFETCH(QString, faults);
    QFETCH(QString, reason);
    QFETCH(QString, after);
    const QString dfuPath = dir().filePath(QStringLiteral("image.dfu"));
    QVERIFY(writeFile(dfuPath, DfuSeFile::build(APP_ADDRESS, patternBytes(20000, 5))));
    const VirtualUsbRunner bus(VirtualUsbRunner::describeNode(dir(), personality, faults));

    const ChildRun update = bus.probe({QStringLiteral("update"), dfuPath});
    QVERIFY2(update.finished && update.exitCode == 1, qPrintable(update.summary()));
    const QString failure = update.value(QStringLiteral("update"));
    QVERIFY2(failure.startsWith(QStringLiteral("failed: ")), qPrintable(update.summary()));
    QVERIFY2(failure.contains(QRegularExpression(reason, QRegularExpression::CaseInsensitiveOption)),
             qPrintable(update.summary()));
    QCOMPARE(update.value(QStringLiteral("after")), after);
}

QTEST_GUILESS_MAIN(TestLibusbPath)
#include "tst_vusb_libusb.moc"
