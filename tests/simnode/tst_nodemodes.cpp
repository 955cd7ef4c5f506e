// A node's two modes: its application with the DFU run-time interface, the
// switch into DFU mode (DETACH, the reset), and which mode a leave ends in.
#include "NodeHost.h"

#include "usb/UsbStandard.h"

#include <QThread>
#include <QtTest>

using namespace simnode;

Q_DECLARE_METATYPE(simnode::Outcome)

namespace {

constexpr uint32_t APPLICATION = 0x0800C000;
constexpr uint8_t WILL_DETACH = 0x0B; // can download and upload, will detach
constexpr uint8_t WAITS_FOR_RESET = 0x03;

NodeConfig running(uint8_t attributes)
{
    NodeConfig config = personality("zemvar-node");
    config.mode = NodeMode::Application;
    config.dfuAttributes = attributes;
    return config;
}

Fault fault(FaultKind kind)
{
    Fault f;
    f.kind = kind;
    return f;
}

std::vector<uint8_t> words(uint32_t first, uint32_t second)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : {first, second}) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// The leave as a host sends it: the pointer at address, then DNLOAD 0 and GETSTATUS.
void leave(SimulatedNode &node, uint32_t address)
{
    NodeHost h{node};
    h.download(0, {DFUSE_CMD_SET_ADDRESS_POINTER, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                   uint8_t(address >> 24)});
    h.out(DFU_DNLOAD, 0);
    h.status();
}

} // namespace

class TestNodeModes : public QObject {
    Q_OBJECT

private slots:
    void applicationDescriptors();
    void detach_data();
    void detach();
    void runtimeStatus_data();
    void runtimeStatus();
    void modeAfterLeave_data();
    void modeAfterLeave();
    void enumerationTakesItsTime();
};

// The application is another device: its own product ID and serial text, one
// run-time interface (FE/01/01) with the functional descriptor, or none.
void TestNodeModes::applicationDescriptors()
{
    NodeConfig config = running(WILL_DETACH);
    config.application.serial = "3276384a3034";
    SimulatedNode node(config);
    const std::vector<uint8_t> device = node.deviceDescriptor();
    QCOMPARE(device[10] | device[11] << 8, 0x5740);
    QCOMPARE(node.stringDescriptor(device[usb::USB_DEVICE_I_SERIAL_OFFSET]), std::string("3276384a3034"));
    QCOMPARE(node.stringDescriptor(device[usb::USB_DEVICE_I_PRODUCT_OFFSET]), std::string("Zemvar Artnet Node"));
    const std::vector<uint8_t> configuration = node.configDescriptor();
    QVERIFY(usb::dfuModeInterfaces(configuration).empty());
    QCOMPARE(usb::dfuRuntimeInterfaces(configuration), std::vector<uint8_t>{0});
    size_t length = 0;
    const uint8_t *functional = usb::findDfuFunctionalDescriptor(configuration, 0, &length);
    QVERIFY(functional);
    QCOMPARE(functional[2], WILL_DETACH);

    config.application.runtimeDfu = false;
    SimulatedNode plain(config);
    QVERIFY(usb::dfuRuntimeInterfaces(plain.configDescriptor()).empty());
    NodeHost h{plain};
    QCOMPARE(h.out(DFU_DETACH, 1000).outcome, Outcome::Stall); // no such interface
}

void TestNodeModes::detach_data()
{
    QTest::addColumn<int>("attributes");
    QTest::addColumn<int>("faultKind"); // -1: none
    QTest::addColumn<int>("requestsBeforeReset"); // GETSTATUS requests (1 ms of bus time each); -1: no reset
    QTest::addColumn<simnode::Outcome>("detachOutcome");
    QTest::addColumn<bool>("inDfuMode");
    const int none = -1;
    QTest::newRow("detaches by itself") << int(WILL_DETACH) << none << -1 << Outcome::Ok << true;
    QTest::newRow("drops before it answers") << int(WILL_DETACH) << int(FaultKind::Detach) << -1 << Outcome::NoDevice
                                             << true;
    QTest::newRow("reset within the timer") << int(WAITS_FOR_RESET) << none << 0 << Outcome::Ok << true;
    QTest::newRow("no reset: stays in appDETACH") << int(WAITS_FOR_RESET) << none << -1 << Outcome::Ok << false;
    // wDetachTimeOut is 255 ms: 300 requests later the timer has run out.
    QTest::newRow("reset too late") << int(WAITS_FOR_RESET) << none << 300 << Outcome::Ok << false;
    QTest::newRow("reset that does nothing") << int(WAITS_FOR_RESET) << int(FaultKind::Reset) << 0 << Outcome::Ok
                                             << false;
}

void TestNodeModes::detach()
{
    QFETCH(int, attributes);
    QFETCH(int, faultKind);
    QFETCH(int, requestsBeforeReset);
    QFETCH(Outcome, detachOutcome);
    QFETCH(bool, inDfuMode);
    NodeConfig config = running(uint8_t(attributes));
    if (faultKind >= 0)
        config.faults.push_back(fault(FaultKind(faultKind)));
    SimulatedNode node(config);
    NodeHost h{node};
    QCOMPARE(h.out(DFU_DETACH, 1000).outcome, detachOutcome);
    for (int i = 0; i < requestsBeforeReset; ++i)
        h.status();
    if (requestsBeforeReset >= 0)
        QVERIFY(node.usbReset());
    QCOMPARE(node.mode() == NodeMode::Dfu, inDfuMode);
    QVERIFY(node.present()); // at a real-time scale of 0 the change is over at once
    QCOMPARE(node.connection(), inDfuMode ? 2u : 1u);
    if (inDfuMode) {
        QCOMPARE(node.dfuState(), uint8_t(dfuIDLE));
        QCOMPARE(usb::dfuModeInterfaces(node.configDescriptor()), std::vector<uint8_t>{0});
    } else {
        // Without a reset in time the application goes on.
        QCOMPARE(node.dfuState(), uint8_t(requestsBeforeReset == 300 ? appIDLE : appDETACH));
    }
}

void TestNodeModes::runtimeStatus_data()
{
    QTest::addColumn<bool>("stalls");
    QTest::newRow("appIDLE") << false;
    QTest::newRow("stall") << true;
}

// GETSTATUS and GETSTATE are optional in run-time mode; a node without them
// still detaches, and any other request stalls without leaving appIDLE.
void TestNodeModes::runtimeStatus()
{
    QFETCH(bool, stalls);
    NodeConfig config = running(WAITS_FOR_RESET);
    config.application.runtimeStatus = stalls ? RuntimeStatus::Stall : RuntimeStatus::AppIdle;
    SimulatedNode node(config);
    NodeHost h{node};
    Result result;
    std::array<uint8_t, 6> s = h.status(&result);
    QCOMPARE(result.outcome, stalls ? Outcome::Stall : Outcome::Ok);
    if (!stalls)
        QCOMPARE(s[4], uint8_t(appIDLE));
    QCOMPARE(h.out(DFU_DNLOAD, 2, {1, 2}).outcome, Outcome::Stall);
    QCOMPARE(h.out(DFU_DETACH, 100).outcome, Outcome::Ok);
    s = h.status(&result);
    if (!stalls)
        QCOMPARE(s[4], uint8_t(appDETACH));
    QVERIFY(node.usbReset());
    QCOMPARE(int(node.mode()), int(NodeMode::Dfu));
}

void TestNodeModes::modeAfterLeave_data()
{
    QTest::addColumn<QByteArray>("table"); // the first two words at the leave address
    QTest::addColumn<bool>("boot0");
    QTest::addColumn<bool>("application");
    const auto table = [](uint32_t stack, uint32_t reset) {
        const std::vector<uint8_t> bytes = words(stack, reset);
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    };
    QTest::newRow("vector table") << table(0x20010000, APPLICATION + 0x1C1) << false << true;
    QTest::newRow("stack at the top of SRAM") << table(0x20020000, APPLICATION + 0x201) << false << true;
    QTest::newRow("stack in CCM") << table(0x10010000, APPLICATION + 0x201) << false << true;
    QTest::newRow("BOOT0 held high") << table(0x20010000, APPLICATION + 0x1C1) << true << false;
    QTest::newRow("erased flash") << QByteArray(8, char(0xFF)) << false << false;
    QTest::newRow("stack past SRAM") << table(0x20020004, APPLICATION + 0x201) << false << false;
    QTest::newRow("reset handler without Thumb bit") << table(0x20010000, APPLICATION + 0x200) << false << false;
    QTest::newRow("reset handler outside flash") << table(0x20010000, 0x20000001) << false << false;
}

// After the leave the chip starts from flash: the application when its
// vector table is sound and BOOT0 is low, the bootloader again otherwise.
void TestNodeModes::modeAfterLeave()
{
    QFETCH(QByteArray, table);
    QFETCH(bool, boot0);
    QFETCH(bool, application);
    NodeConfig config = personality("zemvar-node");
    config.boot0 = boot0;
    SimulatedNode node(config);
    node.poke(APPLICATION, std::vector<uint8_t>(table.begin(), table.end()));
    leave(node, APPLICATION);
    QCOMPARE(node.connection(), 2u);
    QCOMPARE(node.mode() == NodeMode::Application, application);
    QCOMPARE(node.peek(APPLICATION, 8), std::vector<uint8_t>(table.begin(), table.end())); // one memory

    // An application without USB is not on the bus at all.
    config.application.usb = false;
    SimulatedNode silent(config);
    silent.poke(APPLICATION, std::vector<uint8_t>(table.begin(), table.end()));
    leave(silent, APPLICATION);
    QCOMPARE(silent.present(), !application);
}

// Off the bus for enumerationMs at the node's real-time scale, then back as
// a new device.
void TestNodeModes::enumerationTakesItsTime()
{
    NodeConfig config = running(WILL_DETACH);
    config.realtime = 1;
    config.application.enumerationMs = 150;
    SimulatedNode node(config);
    NodeHost h{node};
    QCOMPARE(h.out(DFU_DETACH, 1000).outcome, Outcome::Ok);
    QVERIFY(!node.present());
    QCOMPARE(h.status()[4], uint8_t(0)); // nothing answers meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(node.present(), 5000);
    QCOMPARE(node.connection(), 2u);
    QCOMPARE(int(node.mode()), int(NodeMode::Dfu));
}

QTEST_GUILESS_MAIN(TestNodeModes)
#include "tst_nodemodes.moc"
