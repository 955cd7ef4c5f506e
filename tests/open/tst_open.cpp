// Opening a device and reading its memory map: through the scripted vendor
// calls (exact order, injected failures and their log lines) and against the
// simulated nodes of both personalities.

#include "NodeApplication.h"
#include "LogCapture.h"
#include "ScriptedDfuLibrary.h"
#include "ScriptedEnumerator.h"

#include "dfu/DfuFirmware.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QTest>

#include <memory>

namespace {

// Five sectors that follow one another from 0x0800C000: 16 KB, 64 KB and three of 128 KB. With the
// one sector of the next text the map has six, the number several tests below expect.
const QString Flash = QStringLiteral("@Internal Flash  /0x0800C000/01*016Kg,01*064Kg,03*128Kg");
const QString Info = QStringLiteral("@Node Info  /0x08000000/01*001Ka");

// A device-service object over the scripted calls, with a scanned list of
// `entries` interfaces whose device has the two alternate settings above.
struct Scripted {
    // The fixture keeps its own shared pointers to the scripted parts after handing them to the
    // firmware object, so a test can change the script or read the recorded calls later.
    std::shared_ptr<ScriptedEnumerator> discovery = std::make_shared<ScriptedEnumerator>();
    std::shared_ptr<ScriptedDfuLibrary> library = std::make_shared<ScriptedDfuLibrary>();
    std::unique_ptr<DfuFirmware> firmware;
    DfuDevice device;

    // The scripts are filled before the firmware object is built, and the scan comes last because
    // OpenDevice() takes an index into the scanned list. With 0 entries that list is empty and no
    // index is valid.
    explicit Scripted(int entries = 1)
    {
        for (int i = 0; i < entries; ++i)
            discovery->entries << ScriptedEnumerator::Entry{QStringLiteral("path%1").arg(i),
                                                            QStringLiteral("Node %1").arg(i), true, {}};
        library->alternates = QStringList{Flash, Info};
        firmware = std::make_unique<DfuFirmware>(DfuBackend{discovery, library, QStringLiteral("scripted"), {}});
        firmware->ScanDevices();
    }
    // Queues return codes for one vendor call: `skip` successes, then the failure. A skip of 1 on
    // GetStringDescriptor lets alternate setting 0 be read and fails alternate setting 1. It must
    // be called before the open it is meant to disturb.
    void failNext(const QString &function, int skip, quint32 code)
    {
        for (int i = 0; i < skip; ++i)
            library->codes[function].enqueue(STDFU_NOERROR);
        library->codes[function].enqueue(code);
    }
};

// The map as runs per alternate setting:
// "0:InternalFlash 0x0800c000 1x16384,1x65536,3x131072; 1:..."
QString mapSummary(const QList<MemorySector> &sectors)
{
    QStringList regions;
    QStringList runs;
    for (int i = 0; i < sectors.size(); ++i) {
        const MemorySector &s = sectors.at(i);
        // A region starts at the first sector, at a new alternate setting, or where the address
        // does not continue from the end of the sector before. The test for i == 0 comes first so
        // that at(i - 1) is never asked for index -1.
        const bool newRegion = i == 0 || s.alternate != sectors.at(i - 1).alternate
            || s.address != sectors.at(i - 1).end();
        // The runs gathered so far belong to the region before this one, so they are attached to
        // it before the new heading is appended.
        if (newRegion && i > 0) {
            regions.last() += runs.join(QLatin1Char(','));
            runs.clear();
        }
        if (newRegion)
            regions << QStringLiteral("%1:%2 0x%3 ").arg(s.alternate).arg(memoryKindName(s.kind)).arg(s.address, 8, 16, QLatin1Char('0'));
        if (!newRegion && s.size == sectors.at(i - 1).size && !runs.isEmpty()) {
            // The count is read back from the run's own text and written again one higher: three
            // 128 KB sectors go from "1x131072" through "2x131072" to "3x131072".
            const int count = runs.last().section(QLatin1Char('x'), 0, 0).toInt() + 1;
            runs.last() = QStringLiteral("%1x%2").arg(count).arg(s.size);
        } else {
            runs << QStringLiteral("1x%1").arg(s.size);
        }
    }
    // The last region has no successor to flush its runs. An empty map has no region at all and
    // gives an empty text, which the failed opens below are compared with.
    if (!regions.isEmpty())
        regions.last() += runs.join(QLatin1Char(','));
    return regions.join(QStringLiteral("; "));
}

// What the two scripted texts above must give. The simulated zemvar-node is held to the same map,
// so a change to either side shows up in the tests of the other.
const QString ZemvarMap = QStringLiteral("0:InternalFlash 0x0800c000 1x16384,1x65536,3x131072; "
                                         "1:OtherMemory 0x08000000 1x1024");

} // namespace

// The class has no fields: each test builds its own firmware object and device record, so the
// tests do not depend on the order they run in.
class TestOpen : public QObject {
    Q_OBJECT

private slots:
    void opensInOrder();
    void deviceIndex_data();
    void deviceIndex();
    void indexOutOfRangeKeepsOpenDevice();
    void bootloaderVersion_data();
    void bootloaderVersion();
    void libraryFailure_data();
    void libraryFailure();
    void openingTwice_data();
    void openingTwice();
    void layoutTexts_data();
    void layoutTexts();
    void simulatedPersonality_data();
    void simulatedPersonality();
    void simulatedNodeReleasedOnClose();
    void simulatedNodeThatLeft();
};

void TestOpen::opensInOrder()
{
    Scripted s;
    // Created after the fixture, so that lines logged by the scan are left out and only those of
    // the open are compared.
    LogCapture log;
    QVERIFY(s.firmware->OpenDevice(s.device, 0));
    // The whole list is compared, so an extra, missing or reordered call fails. Each alternate
    // setting is asked for its interface descriptor first, because that holds the index of the
    // layout string read next. The scan has already run by now and leaves no entry here.
    QCOMPARE(s.library->calls,
             QStringList({"Open path0", "GetDeviceDescriptor", "GetDFUDescriptor", "GetInterfaceDescriptor alt=0",
                          "GetStringDescriptor index=4", "GetInterfaceDescriptor alt=1",
                          "GetStringDescriptor index=5"}));
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(s.device.closed, 0);
    QVERIFY(s.device.handle);
    QCOMPARE(s.device.transferSize, quint16(1024));
    QCOMPARE(mapSummary(s.device.sectors), ZemvarMap);
    QCOMPARE(s.device.sectors.last().name, QStringLiteral("Node Info"));
    QVERIFY(s.firmware->lastError().isEmpty());
}

void TestOpen::deviceIndex_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("opens");
    QTest::newRow("first of one") << 1 << 0 << true;
    QTest::newRow("second of two") << 2 << 1 << true;
    // Valid indices run from 0 to one less than the count, so with one entry index 1 is already
    // outside.
    QTest::newRow("past the end") << 1 << 1 << false;
    QTest::newRow("negative") << 1 << -1 << false;
    QTest::newRow("empty list") << 0 << 0 << false;
}

void TestOpen::deviceIndex()
{
    QFETCH(int, entries);
    QFETCH(int, index);
    QFETCH(bool, opens);
    Scripted s(entries);
    LogCapture log;
    QCOMPARE(s.firmware->OpenDevice(s.device, index), opens);
    if (opens) {
        QCOMPARE(s.library->calls.first(), QStringLiteral("Open path%1").arg(index));
        QCOMPARE(s.device.deviceIndex, index);
        return;
    }
    // A bad index is refused before the first vendor call: nothing is opened, the record stays
    // closed, and the log line is the same for a negative index, one past the end and an empty
    // list.
    QCOMPARE(log.lines(), QStringList{"Incorrect device num"});
    QVERIFY(s.library->calls.isEmpty());
    QCOMPARE(s.device.closed, 1);
    QVERIFY(!s.firmware->lastError().isEmpty());
}

void TestOpen::indexOutOfRangeKeepsOpenDevice()
{
    Scripted s;
    QVERIFY(s.firmware->OpenDevice(s.device, 0));
    // A second owner of the handle. It keeps the object alive, so the comparison below cannot be
    // met by a new handle that happens to get the old address.
    const DfuHandle held = s.device.handle;
    // The index is checked before the open device is given up, so a wrong index costs the caller
    // nothing. A valid index does close it first, as openingTwice() shows.
    QVERIFY(!s.firmware->OpenDevice(s.device, 1));
    QCOMPARE(s.device.closed, 0);
    QVERIFY(s.device.handle == held);
    QCOMPARE(s.device.sectors.size(), 6);
}

void TestOpen::bootloaderVersion_data()
{
    QTest::addColumn<quint16>("earlierBcd"); // 0: the record never held a device
    QTest::addColumn<quint16>("earlierTransfer");
    QTest::addColumn<quint16>("bcd");
    QTest::addColumn<quint16>("descriptorTransfer");
    QTest::addColumn<quint16>("transferSize");
    QTest::addColumn<bool>("disagreementLogged");
    // The device's own wTransferSize places its blocks; the version table
    // serves only a device whose descriptor gives none.
    QTest::newRow("0x011A") << quint16(0) << quint16(0) << quint16(0x011A) << quint16(0) << quint16(1024) << false;
    // The record held a device with 2048-byte blocks before; the version of the new one must
    // replace that size with 1024.
    QTest::newRow("0x0200") << quint16(0x2200) << quint16(2048) << quint16(0x0200) << quint16(0) << quint16(1024)
                            << false;
    QTest::newRow("0x2100") << quint16(0) << quint16(0) << quint16(0x2100) << quint16(0) << quint16(2048) << false;
    QTest::newRow("0x2200") << quint16(0x011A) << quint16(1024) << quint16(0x2200) << quint16(0) << quint16(2048)
                            << false;
    QTest::newRow("0x2200 reporting 2048") << quint16(0) << quint16(0) << quint16(0x2200) << quint16(2048)
                                           << quint16(2048) << false;
    // The version table gives 1024 and the descriptor 2048. The descriptor wins, and the
    // difference is logged.
    QTest::newRow("0x011A reporting 2048") << quint16(0) << quint16(0) << quint16(0x011A) << quint16(2048)
                                           << quint16(2048) << true;
    QTest::newRow("0x2200 reporting 1024") << quint16(0) << quint16(0) << quint16(0x2200) << quint16(1024)
                                           << quint16(1024) << true;
    QTest::newRow("unknown takes the descriptor's")
        << quint16(0x2200) << quint16(2048) << quint16(0x2000) << quint16(512) << quint16(512) << false;
    // Neither source gives a size, so the record's 2048 from the device opened before stays in
    // place.
    QTest::newRow("unknown and no descriptor size keeps the earlier size")
        << quint16(0x2200) << quint16(2048) << quint16(0x2000) << quint16(0) << quint16(2048) << false;
    QTest::newRow("unknown and no descriptor size on a fresh record")
        << quint16(0) << quint16(0) << quint16(0x2000) << quint16(0) << quint16(0) << false;
}

void TestOpen::bootloaderVersion()
{
    QFETCH(quint16, earlierBcd);
    QFETCH(quint16, earlierTransfer);
    QFETCH(quint16, bcd);
    QFETCH(quint16, descriptorTransfer);
    QFETCH(quint16, transferSize);
    QFETCH(bool, disagreementLogged);
    Scripted s;
    // Rows with an earlier device open it first into the same record, since a size left over from
    // it is what they test. The log capture starts only afterwards, so the first open adds no
    // lines to it.
    if (earlierBcd != 0) {
        s.library->bcdDevice = earlierBcd;
        s.library->wTransferSize = earlierTransfer;
        QVERIFY(s.firmware->OpenDevice(s.device, 0));
    }
    s.library->bcdDevice = bcd;
    s.library->wTransferSize = descriptorTransfer;
    LogCapture log;
    QVERIFY(s.firmware->OpenDevice(s.device, 0));
    QCOMPARE(s.device.transferSize, transferSize);
    // The version is printed in decimal: 0x2000 appears in the line as 8192.
    const QString unsupported = QStringLiteral("Unsupported bootloader version= %1").arg(bcd);
    QCOMPARE(log.contains(unsupported), bcd == 0x2000);
    // The second argument fills both places marked %2, because the size used is the descriptor's.
    // The choice between 1024 and 2048 fits 0x011A and 0x2200, the versions of the two rows where
    // the line is due.
    const QString disagreement = QStringLiteral("The bootloader version gives %1-byte blocks, the device's DFU "
                                                "descriptor %2: using %2")
                                     .arg(bcd == 0x011A ? 1024 : 2048)
                                     .arg(descriptorTransfer);
    QCOMPARE(log.contains(disagreement), disagreementLogged);
}

void TestOpen::libraryFailure_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("skip"); // successful calls before the failing one
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("sectors");
    QTest::addColumn<QString>("reason"); // a word of lastError()

    const quint32 stall = STDFU_VENDOR_RQ_PB;
    const QString stallNumber = QString::number(stall);
    // The three failures of the first call log the same line; only lastError() tells them apart,
    // so each row looks for a word of its own there.
    QTest::newRow("open: not found") << "Open" << 0 << STDFU_NOTFOUND << false << QStringList{"STDFU_Open failed"}
                                     << QString() << "not found";
    QTest::newRow("open: no permission") << "Open" << 0 << STDFU_ACCESSDENIED << false
                                         << QStringList{"STDFU_Open failed"} << QString() << "udev";
    QTest::newRow("open: busy") << "Open" << 0 << STDFU_BUSY << false << QStringList{"STDFU_Open failed"}
                                << QString() << "another program";
    // The one failure here that does not stop the open: the full map is still read and nothing is
    // logged.
    QTest::newRow("device descriptor") << "GetDeviceDescriptor" << 0 << stall << true << QStringList()
                                       << ZemvarMap << QString();
    // Two lines are due, the failed call with its code in decimal and then the mapping that failed
    // because of it. The blanks before the number are part of the compared text.
    QTest::newRow("DFU descriptor")
        << "GetDFUDescriptor" << 0 << stall << false
        << QStringList{"STDFU_GetDFUDescriptor returned  " + stallNumber, "Error CreateMappingFromDevice"}
        << QString() << "DFU descriptor";
    QTest::newRow("interface descriptor of alternate 1")
        << "GetInterfaceDescriptor" << 1 << stall << false
        << QStringList{"STDFU_GetInterfaceDescriptor returned   " + stallNumber, "Error CreateMappingFromDevice"}
        << QString() << "alternate setting 1";
    // A node lost or stalling while its map is read is a failed open, not a
    // smaller map.
    QTest::newRow("string of alternate 1")
        << "GetStringDescriptor" << 1 << stall << false
        << QStringList{"STDFU_GetStringDescriptor returned  " + stallNumber, "Error CreateMappingFromDevice"}
        << QString() << "layout of alternate setting 1";
    QTest::newRow("string of alternate 0: unplugged")
        << "GetStringDescriptor" << 0 << STDFU_NODEVICE << false
        << QStringList{"STDFU_GetStringDescriptor returned  " + QString::number(STDFU_NODEVICE),
                       "Error CreateMappingFromDevice"}
        << QString() << "gone";
}

void TestOpen::libraryFailure()
{
    QFETCH(QString, function);
    QFETCH(int, skip);
    QFETCH(quint32, code);
    QFETCH(bool, opens);
    QFETCH(QStringList, log);
    QFETCH(QString, sectors);
    QFETCH(QString, reason);
    Scripted s;
    s.failNext(function, skip, code);
    LogCapture capture;
    QCOMPARE(s.firmware->OpenDevice(s.device, 0), opens);
    QCOMPARE(capture.lines(), log);
    QCOMPARE(mapSummary(s.device.sectors), sectors);
    // After a failed open the flag and the handle must agree: closed is 1 and the handle is empty,
    // also when the Open call itself succeeded and a later descriptor failed.
    QCOMPARE(s.device.closed, opens ? 0 : 1);
    QCOMPARE(bool(s.device.handle), opens);
    if (!opens)
        QVERIFY2(s.firmware->lastError().contains(reason), qPrintable(s.firmware->lastError()));
}

void TestOpen::openingTwice_data()
{
    QTest::addColumn<int>("second");
    QTest::newRow("same entry") << 0;
    QTest::newRow("other entry") << 1;
}

void TestOpen::openingTwice()
{
    QFETCH(int, second);
    Scripted s(2);
    QVERIFY(s.firmware->OpenDevice(s.device, 0));
    // A copy of the first map. Both entries share the same scripted layout, so after the second
    // open the map must be equal to it; sectors appended to the old ones would make it twice as
    // long.
    const QList<MemorySector> first = s.device.sectors;
    // A weak pointer, because a shared one would keep the handle alive and the check for its
    // release at the end could not succeed.
    const std::weak_ptr<DfuLibraryHandle> firstHandle = s.device.handle;
    LogCapture log;
    QVERIFY(s.firmware->OpenDevice(s.device, second));
    // The number in this line is the index being opened, not the one being closed: going from
    // entry 0 to entry 1 logs 1.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Closeing open device  %1").arg(second)});
    QCOMPARE(s.device.sectors, first);
    QCOMPARE(s.device.deviceIndex, second);
    QVERIFY(firstHandle.expired()); // given up, so our layer released the device
}

void TestOpen::layoutTexts_data()
{
    QTest::addColumn<QStringList>("alternates");
    QTest::addColumn<int>("noStringAlternate"); // whose iInterface is 0; -1: none
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("sectors");
    QTest::newRow("no alternate settings") << QStringList() << -1 << true << QStringList() << 0;
    QTest::newRow("a name alone") << QStringList{"@Internal Flash", Info} << -1 << true << QStringList() << 1;
    // An iInterface of 0 is logged but does not stop the reading. String index 0 is still
    // requested, and all six sectors arrive.
    QTest::newRow("iInterface 0") << QStringList{Flash, Info} << 1 << true
                                  << QStringList{"STDFU_GetInterfaceDescriptor bad value in iInterface"} << 6;
    // The first alternate setting reads well, yet its five sectors are dropped: one unreadable
    // layout fails the whole open.
    QTest::newRow("unknown unit") << QStringList{Flash, "@Option Bytes  /0x1FFFC000/01*016 k"} << -1 << false
                                  << QStringList{"Error CreateMappingFromDevice"} << 0;
    QTest::newRow("Kk unit") << QStringList{"@Internal Flash/0x08000000/01*016Kk"} << -1 << false
                             << QStringList{"Error CreateMappingFromDevice"} << 0;
    QTest::newRow("kk unit") << QStringList{"@Internal Flash/0x08000000/01*016kk"} << -1 << true << QStringList()
                             << 1;
}

void TestOpen::layoutTexts()
{
    QFETCH(QStringList, alternates);
    QFETCH(int, noStringAlternate);
    QFETCH(bool, opens);
    QFETCH(QStringList, log);
    QFETCH(int, sectors);
    Scripted s;
    // Replaces the layouts after the fixture has scanned. This is early enough, because the layout
    // strings are requested during the open.
    s.library->alternates = alternates;
    if (noStringAlternate >= 0)
        s.library->iInterfaceOf[noStringAlternate] = 0;
    LogCapture capture;
    QCOMPARE(s.firmware->OpenDevice(s.device, 0), opens);
    QCOMPARE(capture.lines(), log);
    QCOMPARE(s.device.sectors.size(), sectors);
    if (noStringAlternate >= 0)
        QVERIFY(s.library->calls.contains(QStringLiteral("GetStringDescriptor index=0")));
}

void TestOpen::simulatedPersonality_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<quint16>("transferSize");
    QTest::addColumn<QString>("map");
    QTest::newRow("zemvar-node") << "zemvar-node" << quint16(1024) << ZemvarMap;
    // Four alternate settings with one region each. The flash adds up to 4 * 16 + 64 + 7 * 128 =
    // 1024 KB, and the two OTP sectors share a region because 0x1FFF7800 + 512 is where the second
    // starts.
    QTest::newRow("stm32f4-rom") << "stm32f4-rom" << quint16(2048)
                                 << "0:InternalFlash 0x08000000 4x16384,1x65536,7x131072; "
                                    "1:OptionBytes 0x1fffc000 1x16; 2:OtpMemory 0x1fff7800 1x512,1x16; "
                                    "3:DeviceFeature 0xffff0000 1x4";
}

void TestOpen::simulatedPersonality()
{
    QFETCH(QString, personality);
    QFETCH(quint16, transferSize);
    QFETCH(QString, map);
    DfuFirmware firmware(DfuBackend::simulated(personality));
    // A backend that could not be set up reports it in this field, so it is checked first; the
    // scan count alone would not say why no node was found.
    QVERIFY2(firmware.backend().error.isEmpty(), qPrintable(firmware.backend().error));
    QCOMPARE(firmware.ScanDevices(), 1);
    DfuDevice device;
    LogCapture log;
    QVERIFY2(firmware.OpenDevice(device, 0), qPrintable(firmware.lastError()));
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(device.transferSize, transferSize);
    QCOMPARE(mapSummary(device.sectors), map);
}

// The simulated node, like a real device, lets one holder claim its
// interface; a second open succeeds only because the first was released.
void TestOpen::simulatedNodeReleasedOnClose()
{
    DfuFirmware firmware(DfuBackend::simulated(QStringLiteral("zemvar-node")));
    QCOMPARE(firmware.ScanDevices(), 1);
    DfuDevice device;
    QVERIFY(firmware.OpenDevice(device, 0));

    DfuDevice other;
    // A separate record has no handle of its own to give up, so its claim meets the one still held
    // by the first record and is refused.
    QVERIFY(!firmware.OpenDevice(other, 0));
    QVERIFY2(firmware.lastError().contains(QStringLiteral("another program")), qPrintable(firmware.lastError()));

    QCOMPARE(firmware.ScanDevices(), 1);
    // Opening into the record that holds the node releases its old handle before claiming the
    // interface again, which is why this succeeds where the other record failed.
    QVERIFY2(firmware.OpenDevice(device, 0), qPrintable(firmware.lastError()));
    QCOMPARE(mapSummary(device.sectors), ZemvarMap);
}

void TestOpen::simulatedNodeThatLeft()
{
    std::string error;
    // The test keeps the transport itself, so that it can look at the node's mode behind the
    // firmware object's back.
    const auto transport = SimulatedTransport::create("zemvar-node", &error);
    QVERIFY2(transport, error.c_str());
    DfuFirmware firmware(DfuBackend::overTransport(transport, QStringLiteral("simulated")));
    QCOMPARE(firmware.ScanDevices(), 1);
    DfuDevice device;
    QVERIFY(firmware.OpenDevice(device, 0));
    // Puts an application at 0x08000000, so that the node has something to start when it leaves
    // DFU mode.
    QVERIFY(NodeApplication::install(firmware.backend(), 0, 0x08000000));

    // The zero-length download and its GETSTATUS make the node leave DFU
    // mode and start the application at the pointer.
    DfuLibrary &library = *firmware.backend().library;
    QCOMPARE(library.STDFU_Dnload(&device.handle, nullptr, 0, 0), STDFU_NOERROR);
    DfuStatus status;
    // This request is still answered; the node changes mode in the course of it. The same request
    // on the same handle two steps later finds no device.
    QCOMPARE(library.STDFU_Getstatus(&device.handle, &status), STDFU_NOERROR);
    QCOMPARE(int(transport->node(0)->mode()), int(simnode::NodeMode::Application));
    QCOMPARE(library.STDFU_Getstatus(&device.handle, &status), STDFU_NODEVICE);

    // No scan lies between, so index 0 passes the range check and the failure comes from the open
    // itself. Only the next scan drops the entry.
    QVERIFY(!firmware.OpenDevice(device, 0)); // the old list still names it
    QVERIFY2(firmware.lastError().contains(QStringLiteral("not found")), qPrintable(firmware.lastError()));
    QCOMPARE(firmware.ScanDevices(), 0);
}

QTEST_GUILESS_MAIN(TestOpen)
#include "tst_open.moc"
