// A real node on the bench: scan, identity, memory map, read, and a small
// image flashed and verified into the application area, after which what was
// read first is written back. Runs only when ARTNET_TEST_DEVICE holds the USB
// serial number of a connected node in DFU mode; otherwise the whole test
// reports itself skipped in one line. ARTNET_DFU_SIMULATE works here as
// everywhere, so the test can be tried on a simulated node.
//
// It erases the node's application area (every erasable sector of the flash
// setting, as an update does) and restores it from the read; a node whose
// erasable flash is not one readable range is refused before anything is
// written.

#include "DfuFileMaker.h"
#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "dfu/NodeIdentity.h"
#include "firmware/DfuSeFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The erasable sectors of the flash setting as one range; empty (size 0) when
// they are not one readable, writable run.
struct FlashRange {
    quint32 address = 0;
    quint32 size = 0;
};

FlashRange applicationArea(const QList<MemorySector> &sectors)
{
    FlashRange range;
    quint64 end = 0;
    for (const MemorySector &s : sectors) {
        if (!DfuFirmware::erasesSector(s))
            continue;
        if (!s.readable || !s.writable || (range.size > 0 && s.address != end))
            return {};
        if (range.size == 0)
            range.address = s.address;
        end = s.end();
        range.size = quint32(end - range.address);
    }
    return range;
}

} // namespace

class HardwareTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scanFindsTheNode();
    void identity();
    void memoryMap();
    void readsTheApplicationArea();
    void flashVerifyAndRestore();

private:
    bool writeAndVerify(quint32 address, const QByteArray &image, const QString &name);

    QString serial_;
    DfuFirmware firmware_;
    DfuDevice device_;
    int index_ = -1;
    FlashRange area_;
    QByteArray saved_; // the application area as read before anything was written
    QTemporaryDir dir_;
};

void HardwareTest::initTestCase()
{
    serial_ = qEnvironmentVariable("ARTNET_TEST_DEVICE");
    if (serial_.isEmpty())
        QSKIP("ARTNET_TEST_DEVICE names no connected node: the test on real hardware is skipped");
    QVERIFY(dir_.isValid());
}

void HardwareTest::scanFindsTheNode()
{
    const int count = firmware_.ScanDevices();
    QStringList seen;
    for (int i = 0; i < count; ++i) {
        const DfuDeviceInfo &info = firmware_.devices().at(i);
        seen << info.serial;
        if (info.serial == serial_ && index_ < 0)
            index_ = i;
    }
    QVERIFY2(index_ >= 0, qPrintable(QStringLiteral("no DFU device with serial %1 among [%2]")
                                         .arg(serial_, seen.join(QStringLiteral(", ")))));
    QVERIFY2(firmware_.OpenDevice(device_, index_), qPrintable(firmware_.lastError()));
    QVERIFY(device_.transferSize > 0);
}

// As the window reads it: Zemvar's bootloader answers with its text; a chip's
// standard bootloader may refuse the read, which the window then names.
void HardwareTest::identity()
{
    QVERIFY2(!device_.closed, "the node was not opened");
    const NodeIdentity identity = NodeIdentity::read(firmware_, device_);
    if (identity.zemvar)
        qInfo().noquote() << "Zemvar bootloader:" << identity.text;
    else
        qInfo().noquote() << "standard bootloader; identity read:"
                          << (identity.readOk ? identity.text : firmware_.lastError());
}

void HardwareTest::memoryMap()
{
    QVERIFY2(!device_.sectors.isEmpty(), "the node reported no memory map");
    area_ = applicationArea(device_.sectors);
    QVERIFY2(area_.size > 0, "the flash setting's erasable sectors are not one readable, writable range");
    qInfo().noquote() << QStringLiteral("application area: 0x%1, %2 bytes")
                             .arg(area_.address, 8, 16, QLatin1Char('0')).arg(area_.size);
}

void HardwareTest::readsTheApplicationArea()
{
    QVERIFY2(area_.size > 0, "no application area");
    // Reading needs the flash setting; the identity read selected another.
    QCOMPARE(firmware_.backend().library->STDFU_SelectCurrentConfiguration(&device_.handle, 0, 0, dfu::FLASH_ALTERNATE),
             quint32(STDFU_NOERROR));
    QByteArray bytes(int(area_.size), '\0');
    QVERIFY2(firmware_.ReadMemory(device_, area_.address, area_.size, reinterpret_cast<quint8 *>(bytes.data())),
             qPrintable(firmware_.lastError()));
    saved_ = bytes;
}

// Writes a small image at the start of the area with read-back, then puts
// back what was read first, also verified. The restore runs whatever the
// first write did.
void HardwareTest::flashVerifyAndRestore()
{
    QVERIFY2(!saved_.isEmpty(), "the application area was not read, so it could not be restored");
    const int small = int(qMin<quint32>(area_.size, 3u * device_.transferSize + 17));
    const bool flashed = writeAndVerify(area_.address, DfuFileMaker::pattern(small, 17), QStringLiteral("small.dfu"));
    const QString flashError = firmware_.lastError();

    QByteArray restore = saved_;
    while (!restore.isEmpty() && restore.endsWith('\xFF'))
        restore.chop(1); // erased flash reads 0xFF; no need to write it
    // The restore must still cover what the small image wrote, so that the
    // update erases those sectors again.
    if (restore.size() < small)
        restore.append(small - restore.size(), '\xFF');
    const bool restored = writeAndVerify(area_.address, restore, QStringLiteral("restore.dfu"));
    QVERIFY2(flashed, qPrintable(flashError));
    QVERIFY2(restored, qPrintable("the application area could not be restored: " + firmware_.lastError()));
}

bool HardwareTest::writeAndVerify(quint32 address, const QByteArray &image, const QString &name)
{
    QFile file(dir_.filePath(name));
    const QByteArray bytes = DfuSeFile::build(address, image);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    UpdateOptions options;
    options.verify = true;
    options.leave = false; // the node stays in DFU mode for the next step
    return firmware_.UpdateFirmware(device_, file.fileName(), true, options);
}

QTEST_GUILESS_MAIN(HardwareTest)
#include "tst_hardware.moc"
