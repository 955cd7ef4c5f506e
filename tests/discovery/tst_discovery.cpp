// Discovery: the device list that a scan builds through the SetupAPI-shaped
// discovery interface.

#include "ScriptedEnumerator.h"
#include "dfu/DfuFirmware.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Shares one scripted enumerator between the test and the firmware's backend, so entries changed
// through setup are seen by the next scan. setup must stay declared before firmware, whose
// initializer uses it.
struct Fixture {
    std::shared_ptr<ScriptedEnumerator> setup = std::make_shared<ScriptedEnumerator>();
    DfuFirmware firmware;
    Fixture() : firmware(backend(setup)) {}
    // Static, as it runs while the Fixture is still being constructed. Only discovery is set, so
    // these tests scan but never open a device.
    static DfuBackend backend(const std::shared_ptr<ScriptedEnumerator> &setup)
    {
        DfuBackend b;
        b.discovery = setup;
        return b;
    }
};

} // namespace

// The tests script what the enumerator reports, scan, and compare the resulting list. openSets
// tells whether a scan gave back the device information sets it opened.
class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void nothingPresentGivesAnEmptyList_data()
    {
        QTest::addColumn<bool>("setFails");
        QTest::newRow("no interfaces") << false;
        QTest::newRow("no device information set") << true;
    }

    // Failing to get a set and getting an empty one look the same to the caller: zero devices.
    void nothingPresentGivesAnEmptyList()
    {
        QFETCH(bool, setFails);
        Fixture f;
        f.setup->classDevsFail = setFails;
        QCOMPARE(f.firmware.ScanDevices(), 0);
        QVERIFY(f.firmware.devices().isEmpty());
        QCOMPARE(f.setup->openSets, 0);
    }

    void listsInterfacesInEnumerationOrderAndRescansWithoutDoubling()
    {
        Fixture f;
        f.setup->entries = {{"usb:1-2:0", "Zemvar Artnet Node DFU", true, "A1"},
                            {"usb:1-3:0", "STM32  BOOTLOADER", true, "B2"}};
        // The second round must give the same two entries, which shows that a scan replaces the
        // list instead of appending to it.
        for (int scan = 0; scan < 2; ++scan) {
            QCOMPARE(f.firmware.ScanDevices(), 2);
            QCOMPARE(f.firmware.devices().size(), 2);
            QCOMPARE(f.firmware.devices().at(0).path, QStringLiteral("usb:1-2:0"));
            QCOMPARE(f.firmware.devices().at(0).description, QStringLiteral("Zemvar Artnet Node DFU"));
            QCOMPARE(f.firmware.devices().at(0).serial, QStringLiteral("A1"));
            QCOMPARE(f.firmware.devices().at(1).path, QStringLiteral("usb:1-3:0"));
            QCOMPARE(f.setup->openSets, 0);
        }
        // With the first interface gone, the other moves to index 0, so an index is only good for
        // the scan that produced it.
        f.setup->entries.removeFirst();
        QCOMPARE(f.firmware.ScanDevices(), 1);
        QCOMPARE(f.firmware.devices().at(0).path, QStringLiteral("usb:1-3:0"));
    }

    void descriptionMustFitItsBuffer_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("empty") << 0 << true;
        QTest::newRow("126 characters, the longest USB string, fit with their terminating zero") << 126 << true;
        // 127 characters and the zero would need 128 units, one more than the 127 that the longest
        // fitting description takes up.
        QTest::newRow("127 characters do not") << 127 << false;
        QTest::newRow("far too long") << 1000 << false;
    }

    void descriptionMustFitItsBuffer()
    {
        QFETCH(int, length);
        QFETCH(bool, recorded);
        Fixture f;
        // Each character is one UTF-16 unit but two bytes in UTF-8, so a limit counted in UTF-8
        // bytes would already reject the 126-character row.
        const QString description(length, QChar(0x00E9)); // not ASCII: counts UTF-16 units
        f.setup->entries = {{"usb:1-2:0", description, true, {}}};
        QCOMPARE(f.firmware.ScanDevices(), 1);
        // A description that does not fit is replaced as a whole by the placeholder, not cut
        // short, and the device stays listed.
        QCOMPARE(f.firmware.devices().at(0).description,
                 recorded ? description : QStringLiteral("error retrieving prop"));
    }

    void unreadablePathStillGivesAnEntry()
    {
        Fixture f;
        // The false marks the first interface's path as unreadable. It comes first to show that
        // the scan goes on to the second one.
        f.setup->entries = {{"usb:1-2:0", "first", false, {}}, {"usb:1-3:0", "second", true, {}}};
        QCOMPARE(f.firmware.ScanDevices(), 2);
        QCOMPARE(f.firmware.devices().at(0).path, QStringLiteral("error retrieving path"));
        // Without the interface's device record the description cannot be read either.
        QCOMPARE(f.firmware.devices().at(0).description, QStringLiteral("error retrieving prop"));
        QCOMPARE(f.firmware.devices().at(1).path, QStringLiteral("usb:1-3:0"));
        QCOMPARE(f.firmware.devices().at(1).description, QStringLiteral("second"));
    }

    // A device that only offers a DFU runtime interface (protocol 1) runs
    // its application and is not listed, however it comes first.
    void onlyDfuModeInterfacesAreListed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nodes.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"nodes": [{"personality": "stm32f4-rom", "interfaceProtocol": 1},
                                 {"personality": "zemvar-node"}]})");
        // The description must be completely on disk before the simulated backend is given its
        // path.
        file.close();
        DfuFirmware firmware(DfuBackend::simulated(path));
        QCOMPARE(firmware.ScanDevices(), 1);
        // The number in the path is the node's place in the description, not in the list: the
        // unlisted node 0 still counts, so list index 0 holds "sim:1".
        QCOMPARE(firmware.devices().at(0).path, QStringLiteral("sim:1"));
        QCOMPARE(firmware.devices().at(0).description, QStringLiteral("Zemvar Artnet Node DFU"));
    }

    void backendWithoutDiscoveryListsNothing()
    {
        // The braces matter: with parentheses this line would declare a function instead of an
        // object. The default backend has no discovery set, and a scan must cope with that.
        DfuFirmware firmware{DfuBackend()};
        QCOMPARE(firmware.ScanDevices(), 0);
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
