// The faults a node description can inject, as a host experiences them.
#include "NodeHost.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace simnode;

// Runs a simulated node with one injected fault per test and checks what a host sees of it, from a
// refused erase to a corrupted block. A test puts its fault into a NodeConfig, builds a
// SimulatedNode from that and sends requests through NodeHost, while peek, poke and dfuState look
// at the node directly. Some faults strike at a counted request, so adding or removing a request
// in those tests moves the point where the fault appears.
Q_DECLARE_METATYPE(simnode::Outcome)

namespace {

NodeConfig withFaults(const char *personalityName, std::vector<Fault> faults)
{
    NodeConfig config = personality(personalityName);
    // Replaces any faults the personality already carries, so exactly the ones passed in are
    // active.
    config.faults = std::move(faults);
    return config;
}

// An address of 0 does not tie a fault to that address: the stuck cases leave it at 0 and still
// hit an erase at 0x08000000.
Fault makeFault(FaultKind kind, FaultOperation op = FaultOperation::Any, uint32_t address = 0,
                uint8_t status = errTARGET, uint64_t count = 0)
{
    Fault f;
    f.kind = kind;
    f.operation = op;
    f.address = address;
    f.status = status;
    f.count = count;
    return f;
}

} // namespace

class TestNodeFaults : public QObject {
    Q_OBJECT
private slots:
    void refuseFault_data();
    void refuseFault();
    void stallFault();
    void unplugFault();
    void stuckFault_data();
    void stuckFault();
    void shortStatusFault();
    void corruptFault();
};

void TestNodeFaults::refuseFault_data()
{
    QTest::addColumn<bool>("write");       // the fault's operation
    QTest::addColumn<uint>("faultAddress");
    QTest::addColumn<int>("faultStatus");
    QTest::addColumn<QString>("operation"); // erase, write (16 bytes), mass
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("status");

    // Erases match by sector: 0x0800C010 lies 16 bytes into the sector that starts at 0x0800C000,
    // so the addresses need not be equal.
    QTest::newRow("erase of the sector") << false << 0x0800C010u << int(errTARGET) << "erase" << 0x0800C000u << int(errTARGET);
    QTest::newRow("erase with a status") << false << 0x0800C010u << int(errERASE) << "erase" << 0x0800C000u << int(errERASE);
    QTest::newRow("erase of another sector") << false << 0x08010000u << int(errERASE) << "erase" << 0x0800C000u << int(OK);
    // A mass erase reaches all sectors, so the fault address matches wherever it lies; the 0 in
    // the address column is not used.
    QTest::newRow("mass erase") << false << 0x08010000u << int(errERASE) << "mass" << 0u << int(errERASE);
    // The 16 bytes written cover 0x0800C000 to 0x0800C00F, so this fault sits on the last byte and
    // the one in the next row on the first byte past the block.
    QTest::newRow("block covering it") << true << 0x0800C00Fu << int(errWRITE) << "write" << 0x0800C000u << int(errWRITE);
    QTest::newRow("block beside it") << true << 0x0800C010u << int(errWRITE) << "write" << 0x0800C000u << int(OK);
    QTest::newRow("write fault, erase") << true << 0x0800C000u << int(errWRITE) << "erase" << 0x0800C000u << int(OK);
}

// A refused operation ends in dfuERROR with the fault's status and leaves
// memory untouched.
void TestNodeFaults::refuseFault()
{
    QFETCH(bool, write);
    QFETCH(uint, faultAddress);
    QFETCH(int, faultStatus);
    QFETCH(QString, operation);
    QFETCH(uint, address);
    QFETCH(int, status);
    SimulatedNode node(withFaults("zemvar-node", {makeFault(FaultKind::Refuse, write ? FaultOperation::Write
                                                                                     : FaultOperation::Erase,
                                                            faultAddress, uint8_t(faultStatus))}));
    NodeHost h{node};
    // 0x0F differs both from the 0xFF of erased memory and from the 0x00 written below, so an
    // operation that ran despite the refusal would show in the peek.
    node.poke(0x0800C000, std::vector<uint8_t>(16, 0x0F));
    const uint8_t result = operation == "erase" ? h.erase(address)
        : operation == "mass"                   ? h.massErase()
                                                : h.write(address, std::vector<uint8_t>(16, 0x00));
    QCOMPARE(statusName(result), statusName(uint8_t(status)));
    if (status != OK) {
        QCOMPARE(node.peek(0x0800C000, 16), std::vector<uint8_t>(16, 0x0F));
        QCOMPARE(node.dfuState(), uint8_t(dfuERROR));
    }
}

// The n-th request stalls without reaching the state machine.
void TestNodeFaults::stallFault()
{
    SimulatedNode node(withFaults("zemvar-node", {makeFault(FaultKind::Stall, FaultOperation::Any, 0, 0, 3)}));
    NodeHost h{node};
    QCOMPARE(h.setAlternate(0), true);                              // 1
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok);        // 2
    QCOMPARE(h.out(DFU_DNLOAD, 2, {1, 2}).outcome, Outcome::Stall); // 3
    // An accepted DNLOAD would have moved the node out of dfuIDLE, so this shows that the stalled
    // request changed nothing.
    QCOMPARE(node.dfuState(), uint8_t(dfuIDLE));
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok); // 4
    QCOMPARE(node.stats().stalls, uint64_t(1));
}

void TestNodeFaults::unplugFault()
{
    // Declared before the node and so destroyed after it, which keeps the directory of the state
    // file in place for the node's whole life.
    QTemporaryDir dir;
    NodeConfig config = withFaults("zemvar-node", {makeFault(FaultKind::Unplug, FaultOperation::Any, 0, 0, 3)});
    config.stateFile = dir.filePath("node.state").toStdString();
    SimulatedNode node(config);
    node.poke(0x0800C000, {0x00}); // a change worth saving
    NodeHost h{node};
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok);
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok);
    // No file after two requests means that the one found at the end was written by the unplug
    // itself.
    QVERIFY(!QFile::exists(dir.filePath("node.state")));
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::NoDevice);
    QVERIFY(!node.present());
    // A standard GET_DESCRIPTOR for the 18-byte device descriptor: an absent node fails these as
    // well as the DFU requests.
    QCOMPARE(standardRequest(node, 0x80, 6, 0x0100, 0, 18).outcome, Outcome::NoDevice);
    QVERIFY(QFile::exists(dir.filePath("node.state"))); // flushed when it went
}

void TestNodeFaults::stuckFault_data()
{
    QTest::addColumn<int>("operation"); // FaultOperation
    QTest::addColumn<bool>("setAddressStuck");
    QTest::newRow("erase") << int(FaultOperation::Erase) << false;
    QTest::newRow("write") << int(FaultOperation::Write) << false;
    // Setting the address is itself an operation that Any matches, so it is the one that sticks;
    // Erase and Write let it pass.
    QTest::newRow("any") << int(FaultOperation::Any) << true;
}

// The first matching operation never leaves dfuDNBUSY; the STM32 ROM way out
// (CLRSTATUS twice) works, and later operations run normally.
void TestNodeFaults::stuckFault()
{
    QFETCH(int, operation);
    QFETCH(bool, setAddressStuck);
    SimulatedNode node(withFaults("stm32f4-rom", {makeFault(FaultKind::Stuck, FaultOperation(operation))}));
    NodeHost h{node};
    // Leaves a mark for each case: a completed erase would turn this 0x00 into 0xFF, and a
    // completed write would turn the erased byte at 0x08004000 into 0x11.
    node.poke(0x08000000, {0x00});
    QCOMPARE(h.setAddress(0x08004000), setAddressStuck ? uint8_t(0xFF) : uint8_t(OK));
    // In the "any" row the node is already busy from the address command, so no second operation
    // is sent.
    if (!setAddressStuck) {
        if (FaultOperation(operation) == FaultOperation::Erase)
            h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_ERASE, 0x08000000));
        else
            h.out(DFU_DNLOAD, 2, {0x11});
        for (int i = 0; i < 5; ++i)
            QCOMPARE(h.status()[4], uint8_t(dfuDNBUSY));
    }
    QCOMPARE(node.dfuState(), uint8_t(dfuDNBUSY));
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).outcome, Outcome::Ok);
    QCOMPARE(node.dfuState(), uint8_t(dfuDNBUSY));
    // The first CLRSTATUS only breaks off the busy state and leaves errUNKNOWN behind; the second
    // clears that error and returns the node to dfuIDLE.
    QCOMPARE(h.out(DFU_CLRSTATUS, 0).outcome, Outcome::Ok);
    QCOMPARE(h.status()[0], uint8_t(errUNKNOWN));
    QCOMPARE(h.out(DFU_CLRSTATUS, 0).outcome, Outcome::Ok);
    QCOMPARE(node.dfuState(), uint8_t(dfuIDLE));
    QCOMPARE(node.peek(0x08000000, 1), std::vector<uint8_t>{0x00}); // nothing ran
    QCOMPARE(node.peek(0x08004000, 1), std::vector<uint8_t>{0xFF});
    QCOMPARE(h.erase(0x08000000), uint8_t(OK));
    QCOMPARE(h.write(0x08004000, {0x11}), uint8_t(OK));
}

void TestNodeFaults::shortStatusFault()
{
    SimulatedNode node(withFaults("zemvar-node", {makeFault(FaultKind::ShortStatus, FaultOperation::Any, 0, 0, 2)}));
    NodeHost h{node};
    QCOMPARE(h.in(DFU_GETSTATE, 0, 1).transferred, 1); // not a GETSTATUS: not counted
    QCOMPARE(h.in(DFU_GETSTATUS, 0, 6).transferred, 6);
    // The short reply still counts as a successful transfer, so a host has to check the length and
    // not just the outcome.
    const Result r = h.in(DFU_GETSTATUS, 0, 6);
    QCOMPARE(r.outcome, Outcome::Ok);
    QVERIFY(r.transferred < 6);
    QCOMPARE(h.in(DFU_GETSTATUS, 0, 6).transferred, 6);
}

// The block covering the address is stored with one bit flipped there while
// the node reports success.
void TestNodeFaults::corruptFault()
{
    SimulatedNode node(withFaults("zemvar-node", {makeFault(FaultKind::Corrupt, FaultOperation::Any, 0x0800C005)}));
    NodeHost h{node};
    const std::vector<uint8_t> data = {0, 1, 2, 3, 4, 5, 6, 7};
    QCOMPARE(h.write(0x0800C000, data), uint8_t(OK));
    std::vector<uint8_t> expected = data;
    // 0x0800C005 is offset 5 in the block, so the byte 5 is stored as 4.
    expected[5] ^= 0x01;
    QCOMPARE(node.peek(0x0800C000, 8), expected);
    QCOMPARE(h.write(0x0800C100, data), uint8_t(OK)); // elsewhere: stored as sent
    QCOMPARE(node.peek(0x0800C100, 8), data);
}

QTEST_GUILESS_MAIN(TestNodeFaults)
#include "tst_nodefaults.moc"
