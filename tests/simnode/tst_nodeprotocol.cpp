// The node's DFU state machine and DfuSe command set, driven through control
// requests as a host would.
#include "NodeHost.h"

#include <QtTest>

using namespace simnode;

Q_DECLARE_METATYPE(simnode::Outcome)

namespace {

// The layout string gives four 16 KB sectors from 0x08000000, so the memory ends at 0x0800FFFF;
// the letter g marks them readable, erasable and writable.
const char *const FLASH = "@Flash /0x08000000/04*016Kg";

// A node with one alternate setting of four 16 KB sectors, in a mode:
// "" (defaults), "strict" (early requests stall, real-time scale 1),
// "start-error" (starts in dfuERROR/errFIRMWARE), "clear-error" (CLRSTATUS
// outside dfuERROR gives dfuERROR/errUNKNOWN).
NodeConfig tableConfig(const QString &mode)
{
    NodeConfig c = personality("zemvar-node");
    c.alternates = {FLASH};
    c.identity.clear();
    c.earlyRequest = mode == "strict" ? EarlyRequestMode::Stall : EarlyRequestMode::Hold;
    // At scale 0 a modelled erase costs no real time, so poll time-outs are reported as 0 and the
    // table runs without waiting. Strict mode needs scale 1, because a request can only be early
    // while the operation is still running in real time.
    c.realtime = mode == "strict" ? 1.0 : 0.0;
    c.startInError = mode == "start-error";
    c.clearStatus = mode == "clear-error" ? ClearStatusMode::Error : ClearStatusMode::Stall;
    return c;
}

// Brings a fresh node to `state` the way a host would get there.
void reach(NodeHost &h, uint8_t state)
{
    // A fresh node is already in dfuIDLE, so that state takes the default branch and sends
    // nothing.
    switch (state) {
    case dfuDNLOAD_SYNC:
        // No GETSTATUS follows, so the block stays pending and the node stays in dfuDNLOAD-SYNC.
        h.out(DFU_DNLOAD, DFUSE_FIRST_DATA_BLOCK, {1, 2, 3, 4});
        break;
    case dfuDNBUSY: // a 16 KB erase: long enough to be early in real time
        h.out(DFU_DNLOAD, DFUSE_COMMAND_BLOCK, NodeHost::command(DFUSE_CMD_ERASE, 0x08000000));
        // The erase starts on this GETSTATUS, not on the DNLOAD; without it the node would still
        // be in dfuDNLOAD-SYNC.
        h.status();
        break;
    case dfuDNLOAD_IDLE:
        // A complete command, polled to its end, leaves the node in dfuDNLOAD-IDLE as long as no
        // ABORT follows.
        h.setAddress(0x08000000);
        break;
    case dfuMANIFEST_SYNC:
        h.out(DFU_DNLOAD, 0);
        break;
    case dfuUPLOAD_IDLE:
        // The 16 bytes asked for are all there, and a full frame keeps the upload open; a short
        // one would drop the node back to dfuIDLE.
        h.in(DFU_UPLOAD, DFUSE_FIRST_DATA_BLOCK, 16);
        break;
    case dfuERROR: // start-error mode starts there
    default:
        break;
    }
}

// Turns a request name from the table into one control transfer and returns its raw outcome. It
// sends no follow-up GETSTATUS, since that would itself move the state machine before the test
// could look at it.
Result send(NodeHost &h, const QString &request)
{
    if (request == "DETACH")
        return h.out(DFU_DETACH, 1000);
    if (request == "DNLOAD")
        return h.out(DFU_DNLOAD, DFUSE_FIRST_DATA_BLOCK, {1, 2, 3, 4});
    // A DNLOAD without data is the leave request: it leads to dfuMANIFEST-SYNC instead of
    // dfuDNLOAD-SYNC, hence its own name in the table.
    if (request == "DNLOAD-0")
        return h.out(DFU_DNLOAD, 0);
    if (request == "UPLOAD")
        return h.in(DFU_UPLOAD, DFUSE_FIRST_DATA_BLOCK, 16);
    if (request == "GETSTATUS")
        return h.in(DFU_GETSTATUS, 0, 6);
    if (request == "CLRSTATUS")
        return h.out(DFU_CLRSTATUS, 0);
    if (request == "GETSTATE")
        return h.in(DFU_GETSTATE, 0, 1);
    // Any name not matched above ends up here, so a misspelt request in the table is sent as ABORT
    // and not reported as unknown.
    return h.out(DFU_ABORT, 0);
}

// One row is one fresh node: configure it for the mode, bring it to the starting state, send the
// single request, then compare the outcome, state and status.
struct Transition {
    const char *mode;
    uint8_t from;
    const char *request;
    bool ok; // false: stall
    // The state after the request has been answered. For GETSTATUS that is the state the reply
    // announces, so dfuDNLOAD-SYNC goes to dfuDNBUSY.
    uint8_t to;
    // The status the node holds afterwards. A stall sets errSTALLEDPKT, except in dfuERROR, where
    // the earlier status stays.
    uint8_t status;
};

// Short aliases keep each table row on one line: S for the status a refused request leaves, F for
// the one that start-error mode begins with.
constexpr uint8_t S = errSTALLEDPKT;
constexpr uint8_t F = errFIRMWARE;

// Each state against each request (USB DFU 1.1 appendix A.2, with the
// choices the node's settings make).
const Transition transitions[] = {
    {"", dfuIDLE, "DETACH", false, dfuERROR, S},
    {"", dfuIDLE, "DNLOAD", true, dfuDNLOAD_SYNC, OK},
    {"", dfuIDLE, "DNLOAD-0", true, dfuMANIFEST_SYNC, OK},
    {"", dfuIDLE, "UPLOAD", true, dfuUPLOAD_IDLE, OK},
    {"", dfuIDLE, "GETSTATUS", true, dfuIDLE, OK},
    {"", dfuIDLE, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuIDLE, "GETSTATE", true, dfuIDLE, OK},
    {"", dfuIDLE, "ABORT", true, dfuIDLE, OK},
    {"", dfuDNLOAD_SYNC, "DETACH", false, dfuERROR, S},
    {"", dfuDNLOAD_SYNC, "DNLOAD", false, dfuERROR, S},
    {"", dfuDNLOAD_SYNC, "DNLOAD-0", false, dfuERROR, S},
    {"", dfuDNLOAD_SYNC, "UPLOAD", false, dfuERROR, S},
    {"", dfuDNLOAD_SYNC, "GETSTATUS", true, dfuDNBUSY, OK},
    {"", dfuDNLOAD_SYNC, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuDNLOAD_SYNC, "GETSTATE", true, dfuDNLOAD_SYNC, OK},
    {"", dfuDNLOAD_SYNC, "ABORT", false, dfuERROR, S},
    // Held until the erase ends, then answered as in dfuDNLOAD-SYNC.
    {"", dfuDNBUSY, "DETACH", false, dfuERROR, S},
    {"", dfuDNBUSY, "DNLOAD", false, dfuERROR, S},
    {"", dfuDNBUSY, "DNLOAD-0", false, dfuERROR, S},
    {"", dfuDNBUSY, "UPLOAD", false, dfuERROR, S},
    {"", dfuDNBUSY, "GETSTATUS", true, dfuDNLOAD_IDLE, OK},
    {"", dfuDNBUSY, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuDNBUSY, "GETSTATE", true, dfuDNLOAD_SYNC, OK},
    {"", dfuDNBUSY, "ABORT", false, dfuERROR, S},
    // Strict: anything before the poll time-out has passed is refused.
    {"strict", dfuDNBUSY, "DETACH", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "DNLOAD", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "DNLOAD-0", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "UPLOAD", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "GETSTATUS", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "CLRSTATUS", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "GETSTATE", false, dfuERROR, S},
    {"strict", dfuDNBUSY, "ABORT", false, dfuERROR, S},
    {"", dfuDNLOAD_IDLE, "DETACH", false, dfuERROR, S},
    {"", dfuDNLOAD_IDLE, "DNLOAD", true, dfuDNLOAD_SYNC, OK},
    {"", dfuDNLOAD_IDLE, "DNLOAD-0", true, dfuMANIFEST_SYNC, OK},
    {"", dfuDNLOAD_IDLE, "UPLOAD", false, dfuERROR, S},
    {"", dfuDNLOAD_IDLE, "GETSTATUS", true, dfuDNLOAD_IDLE, OK},
    {"", dfuDNLOAD_IDLE, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuDNLOAD_IDLE, "GETSTATE", true, dfuDNLOAD_IDLE, OK},
    {"", dfuDNLOAD_IDLE, "ABORT", true, dfuIDLE, OK},
    {"", dfuMANIFEST_SYNC, "DETACH", false, dfuERROR, S},
    {"", dfuMANIFEST_SYNC, "DNLOAD", false, dfuERROR, S},
    {"", dfuMANIFEST_SYNC, "DNLOAD-0", false, dfuERROR, S},
    {"", dfuMANIFEST_SYNC, "UPLOAD", false, dfuERROR, S},
    {"", dfuMANIFEST_SYNC, "GETSTATUS", true, dfuMANIFEST, OK}, // and the node is gone
    {"", dfuMANIFEST_SYNC, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuMANIFEST_SYNC, "GETSTATE", true, dfuMANIFEST_SYNC, OK},
    {"", dfuMANIFEST_SYNC, "ABORT", false, dfuERROR, S},
    {"", dfuUPLOAD_IDLE, "DETACH", false, dfuERROR, S},
    {"", dfuUPLOAD_IDLE, "DNLOAD", false, dfuERROR, S},
    {"", dfuUPLOAD_IDLE, "DNLOAD-0", false, dfuERROR, S},
    {"", dfuUPLOAD_IDLE, "UPLOAD", true, dfuUPLOAD_IDLE, OK},
    {"", dfuUPLOAD_IDLE, "GETSTATUS", true, dfuUPLOAD_IDLE, OK},
    {"", dfuUPLOAD_IDLE, "CLRSTATUS", false, dfuERROR, S},
    {"", dfuUPLOAD_IDLE, "GETSTATE", true, dfuUPLOAD_IDLE, OK},
    {"", dfuUPLOAD_IDLE, "ABORT", true, dfuIDLE, OK},
    // dfuERROR keeps its status through every stall.
    {"start-error", dfuERROR, "DETACH", false, dfuERROR, F},
    {"start-error", dfuERROR, "DNLOAD", false, dfuERROR, F},
    {"start-error", dfuERROR, "DNLOAD-0", false, dfuERROR, F},
    {"start-error", dfuERROR, "UPLOAD", false, dfuERROR, F},
    {"start-error", dfuERROR, "GETSTATUS", true, dfuERROR, F},
    {"start-error", dfuERROR, "CLRSTATUS", true, dfuIDLE, OK},
    {"start-error", dfuERROR, "GETSTATE", true, dfuERROR, F},
    {"start-error", dfuERROR, "ABORT", false, dfuERROR, F},
    {"clear-error", dfuIDLE, "CLRSTATUS", true, dfuERROR, errUNKNOWN},
    {"clear-error", dfuDNBUSY, "CLRSTATUS", true, dfuERROR, errUNKNOWN},
    {"clear-error", dfuDNLOAD_IDLE, "CLRSTATUS", true, dfuERROR, errUNKNOWN},
    {"clear-error", dfuUPLOAD_IDLE, "CLRSTATUS", true, dfuERROR, errUNKNOWN},
};

} // namespace

// QtTest runs each private slot as a test and uses a slot with the suffix _data to fill the rows
// of the test it is named after. The tests build their own node for each run, so no state, address
// pointer or memory carries over from one row to the next.
class TestNodeProtocol : public QObject {
    Q_OBJECT
private slots:
    void stateMachine_data();
    void stateMachine();
    void statusReplies();
    void commandDecoding_data();
    void commandDecoding();
    void blockAddressing_data();
    void blockAddressing();
    void accessChecks_data();
    void accessChecks();
    void getCommands();
    void setAddressSkipsBusy();
    void setInterfaceKeepsState();
    void identityRead();
    void readUnprotect();
};

void TestNodeProtocol::stateMachine_data()
{
    // Column names and types must match the QFETCH lines of the test exactly.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("status");
    // The uint8_t fields are cast to int because a value streamed into a row must have its
    // column's type. The temporary string behind c_str() lives until the end of the statement, and
    // addRow has formatted the name by then.
    for (const Transition &t : transitions) {
        QTest::addRow("%s %s %s", t.mode, stateName(t.from).c_str(), t.request)
            << t.mode << int(t.from) << t.request << t.ok << int(t.to) << int(t.status);
    }
}

void TestNodeProtocol::stateMachine()
{
    QFETCH(QString, mode);
    QFETCH(int, from);
    QFETCH(QString, request);
    QFETCH(bool, ok);
    QFETCH(int, to);
    QFETCH(int, status);
    SimulatedNode node(tableConfig(mode));
    NodeHost h{node};
    reach(h, uint8_t(from));
    // Checks the setup first: if reach() missed its state, the comparisons below would be judging
    // a different row.
    QCOMPARE(int(node.dfuState()), from);

    const Result result = send(h, request);
    QCOMPARE(result.outcome, ok ? Outcome::Ok : Outcome::Stall);
    // Names are compared instead of numbers so that a failure message shows the states and not two
    // bare integers.
    QCOMPARE(stateName(node.dfuState()), stateName(uint8_t(to)));
    QCOMPARE(statusName(node.dfuStatus()), statusName(uint8_t(status)));
    // The leave resets the node: it comes back as a new device (here in DFU
    // mode again: no application in its memory).
    QCOMPARE(node.connection(), to == dfuMANIFEST ? 2u : 1u);
}

// What GETSTATUS reports on the way through a command: dfuDNBUSY first, then
// the result; bState is the state entered after the reply.
void TestNodeProtocol::statusReplies()
{
    SimulatedNode node(tableConfig(""));
    NodeHost h{node};
    // Block 0 carries commands. The 5 bytes are the opcode and a four-byte address.
    QCOMPARE(h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_SET_ADDRESS_POINTER, 0x08004000)).transferred, 5);
    Result result;
    std::array<uint8_t, 6> s = h.status(&result);
    QCOMPARE(result.transferred, 6);
    // The reply is bStatus, three bytes of poll time-out, bState and iString. The time-out is 0
    // because this configuration runs at real-time scale 0.
    QCOMPARE(s, (std::array<uint8_t, 6>{OK, 0, 0, 0, dfuDNBUSY, 0}));
    s = h.status();
    QCOMPARE(s, (std::array<uint8_t, 6>{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
    QCOMPARE(node.addressPointer(), uint32_t(0x08004000));

    // A failing block: busy first, the error on the second reply.
    h.out(DFU_DNLOAD, DFUSE_FIRST_DATA_BLOCK + 100, {1});
    // Block 102 lies 100 x 1024 = 0x19000 bytes past the pointer, at 0x0801D000, beyond the last
    // sector. The address is not judged when the block arrives, so the first reply still says busy
    // with no error.
    QCOMPARE(h.status()[4], uint8_t(dfuDNBUSY));
    s = h.status();
    QCOMPARE(s[0], uint8_t(errTARGET));
    QCOMPARE(s[4], uint8_t(dfuERROR));

    // Shorter requests get a prefix.
    std::vector<uint8_t> bytes;
    // GETSTATUS does not clear an error, so errTARGET can be read again here. The second byte is
    // the low byte of the poll time-out.
    QCOMPARE(h.in(DFU_GETSTATUS, 0, 2, &bytes).transferred, 2);
    QCOMPARE(bytes, (std::vector<uint8_t>{errTARGET, 0}));
}

void TestNodeProtocol::commandDecoding_data()
{
    // wValue selects the meaning of the data: 0 is a command, 2 and up are data blocks, and 1 is
    // refused.
    QTest::addColumn<int>("wValue");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    // The address follows the opcode in little-endian order: 00 70 00 08 is 0x08007000. The
    // explicit length is needed because the bytes contain zeros, at which a plain C string would
    // end.
    QTest::newRow("set address") << 0 << QByteArray("\x21\x00\x70\x00\x08", 5) << true;
    QTest::newRow("erase") << 0 << QByteArray("\x41\x00\x40\x00\x08", 5) << true;
    // The erase opcode has two valid lengths: 1 byte erases everything, 5 bytes erase the sector
    // at the address. The 4-byte row below fits neither.
    QTest::newRow("mass erase") << 0 << QByteArray("\x41", 1) << true;
    QTest::newRow("read unprotect") << 0 << QByteArray("\x92", 1) << true;
    QTest::newRow("unknown command") << 0 << QByteArray("\x55", 1) << false;
    QTest::newRow("set address short") << 0 << QByteArray("\x21\x00\x70", 3) << false;
    QTest::newRow("set address alone") << 0 << QByteArray("\x21", 1) << false;
    QTest::newRow("erase 4 bytes") << 0 << QByteArray("\x41\x00\x00\x00", 4) << false;
    QTest::newRow("read unprotect with address") << 0 << QByteArray("\x92\x00\x00\x00\x08", 5) << false;
    QTest::newRow("block 1") << 1 << QByteArray("\x00", 1) << false;
    // 1025 and 1024 bytes are the two sides of the limit, as the node's wTransferSize is 1024.
    QTest::newRow("block larger than wTransferSize") << 2 << QByteArray(1025, '\0') << false;
    QTest::newRow("block of wTransferSize") << 2 << QByteArray(1024, '\0') << true;
}

// Malformed commands are stalled on the DNLOAD itself.
void TestNodeProtocol::commandDecoding()
{
    QFETCH(int, wValue);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    SimulatedNode node(tableConfig(""));
    NodeHost h{node};
    // Only the DNLOAD is sent, so an accepted command is decoded but not carried out; the mass
    // erase and read unprotect rows change no memory and cause no reset.
    const Result r = h.out(DFU_DNLOAD, uint16_t(wValue), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    QCOMPARE(r.outcome, accepted ? Outcome::Ok : Outcome::Stall);
    QCOMPARE(node.dfuState(), uint8_t(accepted ? dfuDNLOAD_SYNC : dfuERROR));
}

// The expected addresses all start from a pointer of 0x08004000, which the test sets before each
// download.
void TestNodeProtocol::blockAddressing_data()
{
    QTest::addColumn<bool>("byRequestLength"); // BlockOffset::RequestLength
    QTest::addColumn<int>("wValue");
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("address");

    QTest::newRow("block 2 at the pointer") << false << 2 << 16 << 0x08004000u;
    // (3 - 2) x 1024 = 0x400, although only 16 bytes are sent: the step is the transfer size, not
    // the length of the block.
    QTest::newRow("block 3, one transfer size on") << false << 3 << 16 << 0x08004400u;
    // (5 - 2) x 1024 = 0xC00, giving 0x08004C00; the 100-byte length plays no part.
    QTest::newRow("block 5, short block") << false << 5 << 100 << 0x08004C00u;
    // With the request length as the step, (5 - 2) x 256 = 0x300, giving 0x08004300. By transfer
    // size the same block would land at 0x08004C00.
    QTest::newRow("by request length") << true << 5 << 256 << 0x08004300u;
}

// (wValue - 2) x transfer size + address pointer, for download and upload.
void TestNodeProtocol::blockAddressing()
{
    QFETCH(bool, byRequestLength);
    QFETCH(int, wValue);
    QFETCH(int, length);
    QFETCH(uint, address);
    NodeConfig config = tableConfig("");
    config.blockOffset = byRequestLength ? BlockOffset::RequestLength : BlockOffset::TransferSize;
    SimulatedNode node(config);
    NodeHost h{node};
    std::vector<uint8_t> data(static_cast<size_t>(length));
    // Seven is odd, so the pattern does not repeat within 256 bytes, the longest row. Data shifted
    // by a few bytes therefore cannot compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 1);

    QCOMPARE(h.setAddress(0x08004000), uint8_t(OK));
    QCOMPARE(h.download(uint16_t(wValue), data), uint8_t(OK));
    // peek() looks at the memory directly, so the download is checked without relying on the
    // upload path tested further down.
    QCOMPARE(node.peek(address, uint32_t(length)), data);
    // The bytes just before and just after the block must still be erased; this catches a write
    // that starts too early or runs too long.
    QCOMPARE(node.peek(address - 1, 1), std::vector<uint8_t>{0xFF});
    QCOMPARE(node.peek(address + uint32_t(length), 1), std::vector<uint8_t>{0xFF});

    // The download leaves the node in dfuDNLOAD-IDLE, where an UPLOAD is stalled. ABORT returns it
    // to dfuIDLE and keeps the address pointer, which the upload depends on.
    h.out(DFU_ABORT, 0);
    std::vector<uint8_t> read;
    // The length must equal that of the download: when the offset goes by request length, another
    // length would read from another address.
    QCOMPARE(h.in(DFU_UPLOAD, uint16_t(wValue), uint16_t(length), &read).outcome, Outcome::Ok);
    QCOMPARE(read, data);
}

// Each row names a node, the selected alternate setting, one operation and the DFU status it must
// end with. Length counts only for write and upload; the erase rows leave it 0, and mass erase
// ignores the address too.
void TestNodeProtocol::accessChecks_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<bool>("anyAlternate");
    QTest::addColumn<int>("alternate");
    QTest::addColumn<QString>("operation"); // erase, write, upload, mass
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("status");

    // On zemvar-node, alternate 0 holds the flash from 0x0800C000 to 0x0807FFFF in sectors of 16,
    // 64 and three times 128 KB. Alternate 1 is a read-only 1 KB page at 0x08000000.
    const QString z = QStringLiteral("zemvar-node"), rom = QStringLiteral("stm32f4-rom");
    QTest::newRow("erase sector start") << z << false << 0 << "erase" << 0x0800C000u << 0 << int(OK);
    // Any address inside a sector selects that sector: 0x0800D234 falls in the one from 0x0800C000
    // to 0x0800FFFF.
    QTest::newRow("erase inside a sector") << z << false << 0 << "erase" << 0x0800D234u << 0 << int(OK);
    QTest::newRow("erase last sector") << z << false << 0 << "erase" << 0x0807FFFFu << 0 << int(OK);
    QTest::newRow("erase past the end") << z << false << 0 << "erase" << 0x08080000u << 0 << int(errTARGET);
    // 0x08007000 lies in the gap between the end of the 1 KB page and the start of the flash.
    QTest::newRow("erase in no region") << z << false << 0 << "erase" << 0x08007000u << 0 << int(errTARGET);
    QTest::newRow("erase read-only") << z << false << 1 << "erase" << 0x08000000u << 0 << int(errTARGET);
    QTest::newRow("erase other alternate") << z << false << 1 << "erase" << 0x0800C000u << 0 << int(errTARGET);
    // The same request as in the row above, but checked against the regions of all alternates, so
    // the selected one no longer matters.
    QTest::newRow("erase other alternate, device check") << z << true << 1 << "erase" << 0x0800C000u << 0 << int(OK);
    QTest::newRow("write") << z << false << 0 << "write" << 0x0800C000u << 16 << int(OK);
    // The 16 bytes split evenly, eight before 0x08010000 and eight after. Crossing from one sector
    // to the next is allowed while the whole range stays inside the memory.
    QTest::newRow("write across sectors") << z << false << 0 << "write" << 0x0800FFF8u << 16 << int(OK);
    QTest::newRow("write past the end") << z << false << 0 << "write" << 0x0807FFF8u << 16 << int(errTARGET);
    // The first eight bytes fall before 0x0800C000. A range that is only partly inside is refused,
    // not trimmed.
    QTest::newRow("write before the start") << z << false << 0 << "write" << 0x0800BFF8u << 16 << int(errTARGET);
    QTest::newRow("write read-only") << z << false << 1 << "write" << 0x08000000u << 16 << int(errTARGET);
    QTest::newRow("write other alternate") << z << false << 1 << "write" << 0x0800C000u << 16 << int(errTARGET);
    QTest::newRow("write other alternate, device check") << z << true << 1 << "write" << 0x0800C000u << 16 << int(OK);
    QTest::newRow("upload") << z << false << 1 << "upload" << 0x08000000u << 16 << int(OK);
    QTest::newRow("upload in no region") << z << false << 0 << "upload" << 0x08007000u << 16 << int(errTARGET);
    // The page ends at 0x08000400, and 0x080003F8 plus 16 bytes reaches 0x08000408.
    QTest::newRow("upload past the end") << z << false << 1 << "upload" << 0x080003F8u << 16 << int(errTARGET);
    QTest::newRow("upload other alternate") << z << false << 1 << "upload" << 0x0800C000u << 16 << int(errTARGET);
    QTest::newRow("upload other alternate, device check") << z << true << 1 << "upload" << 0x0800C000u << 16 << int(OK);
    QTest::newRow("mass erase") << z << false << 0 << "mass" << 0u << 0 << int(OK);
    // The flash of alternate 0 could be erased, but with alternate 1 selected there is no erasable
    // sector, so the command fails instead of doing nothing.
    QTest::newRow("mass erase, nothing erasable") << z << false << 1 << "mass" << 0u << 0 << int(errTARGET);
    QTest::newRow("rom erase 128K sector") << rom << false << 0 << "erase" << 0x080E0000u << 0 << int(OK);
    QTest::newRow("rom write option bytes") << rom << false << 1 << "write" << 0x1FFFC000u << 16 << int(OK);
    // Writable does not imply erasable: the row above writes to the same address successfully.
    QTest::newRow("rom erase option bytes") << rom << false << 1 << "erase" << 0x1FFFC000u << 0 << int(errTARGET);
    QTest::newRow("rom write OTP") << rom << false << 2 << "write" << 0x1FFF7800u << 528 << int(OK);
    QTest::newRow("rom write feature") << rom << false << 3 << "write" << 0xFFFF0000u << 4 << int(OK);
    // The region is 4 bytes long, so the 4-byte write above fills it exactly and 8 bytes run past
    // it.
    QTest::newRow("rom write past feature") << rom << false << 3 << "write" << 0xFFFF0000u << 8 << int(errTARGET);
}

// Erase, write and upload addresses against the regions and type letters.
void TestNodeProtocol::accessChecks()
{
    QFETCH(QString, personality);
    QFETCH(bool, anyAlternate);
    QFETCH(int, alternate);
    QFETCH(QString, operation);
    QFETCH(uint, address);
    QFETCH(int, length);
    QFETCH(int, status);
    // The namespace is spelled out because the fetched variable called personality hides the
    // function of that name.
    NodeConfig config = simnode::personality(personality.toStdString());
    config.addressCheck = anyAlternate ? AddressCheck::AnyAlternate : AddressCheck::SelectedAlternate;
    SimulatedNode node(config);
    NodeHost h{node};
    // The alternate must be chosen before the operation, since the selected-alternate check judges
    // addresses by it.
    QVERIFY(h.setAlternate(uint8_t(alternate)));

    uint8_t result = 0xFF;
    if (operation == "erase") {
        result = h.erase(address);
    } else if (operation == "mass") {
        result = h.massErase();
    } else if (operation == "write") {
        result = h.write(address, std::vector<uint8_t>(size_t(length), 0x5A));
        // Memory is compared only after a successful write; for a refused one the expected status
        // is the whole test.
        if (result == OK)
            QCOMPARE(node.peek(address, uint32_t(length)), std::vector<uint8_t>(size_t(length), 0x5A));
    } else {
        // A refused upload stalls the request itself, unlike a refused write or erase, which shows
        // up in a later status reply. The reason is therefore read from the node's own status.
        Result r;
        h.read(address, uint16_t(length), &r);
        result = r.outcome == Outcome::Ok ? uint8_t(OK) : node.dfuStatus();
        QCOMPARE(r.outcome, status == OK ? Outcome::Ok : Outcome::Stall);
    }
    QCOMPARE(statusName(result), statusName(uint8_t(status)));
}

void TestNodeProtocol::getCommands()
{
    SimulatedNode node(tableConfig(""));
    NodeHost h{node};
    std::vector<uint8_t> bytes;
    QCOMPARE(h.in(DFU_UPLOAD, DFUSE_COMMAND_BLOCK, 16, &bytes).outcome, Outcome::Ok);
    // The node lists its commands: Get (0x00), Set Address Pointer, Erase and Read Unprotect. That
    // is 4 bytes for 16 requested, hence the short frame.
    QCOMPARE(bytes, (std::vector<uint8_t>{0x00, 0x21, 0x41, 0x92}));
    QCOMPARE(node.dfuState(), uint8_t(dfuIDLE)); // a short frame ends the upload
    // Asking for exactly 4 bytes gives a full frame, so the node cannot tell that the host is done
    // and stays in dfuUPLOAD-IDLE.
    QCOMPARE(h.in(DFU_UPLOAD, DFUSE_COMMAND_BLOCK, 4, &bytes).transferred, 4);
    QCOMPARE(node.dfuState(), uint8_t(dfuUPLOAD_IDLE));
}

// The U5A9-style ROM answers Set Address Pointer without dfuDNBUSY.
void TestNodeProtocol::setAddressSkipsBusy()
{
    NodeConfig config = tableConfig("");
    config.setAddressBusy = false;
    SimulatedNode node(config);
    NodeHost h{node};
    h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_SET_ADDRESS_POINTER, 0x08008000));
    // The first reply already shows the finished command, and the pointer is in place by then. A
    // host that insists on seeing dfuDNBUSY first would fail with such a node.
    QCOMPARE(h.status()[4], uint8_t(dfuDNLOAD_IDLE));
    QCOMPARE(node.addressPointer(), uint32_t(0x08008000));
    h.out(DFU_DNLOAD, 0, NodeHost::command(DFUSE_CMD_ERASE, 0x08008000));
    QCOMPARE(h.status()[4], uint8_t(dfuDNBUSY)); // other commands still go through busy
}

// Changing the alternate setting must not disturb the DFU state or the address pointer, and a
// refused change must leave all three values as they were.
void TestNodeProtocol::setInterfaceKeepsState()
{
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    QCOMPARE(h.setAddress(0x08007000), uint8_t(OK)); // no region there: accepted all the same
    QVERIFY(h.setAlternate(1));
    QCOMPARE(node.alternate(), uint8_t(1));
    QCOMPARE(node.dfuState(), uint8_t(dfuDNLOAD_IDLE));
    QCOMPARE(node.addressPointer(), uint32_t(0x08007000));
    // The node has only alternates 0 and 1, so 2 is refused.
    QVERIFY(!h.setAlternate(2));
    QCOMPARE(node.alternate(), uint8_t(1));
    QCOMPARE(node.dfuState(), uint8_t(dfuDNLOAD_IDLE));
}

// The sequence the updater uses to read a node's identity.
void TestNodeProtocol::identityRead()
{
    SimulatedNode node(personality("zemvar-node"));
    NodeHost h{node};
    QVERIFY(h.setAlternate(0));
    QCOMPARE(h.setAddress(0x08007000), uint8_t(OK));
    // Setting the address ends in dfuDNLOAD-IDLE, where an UPLOAD would stall, so an ABORT follows
    // each time. The pointer survives it.
    h.out(DFU_ABORT, 0);
    QVERIFY(h.setAlternate(1));
    QCOMPARE(h.setAddress(0x08000000), uint8_t(OK));
    h.out(DFU_ABORT, 0);
    std::vector<uint8_t> head, all;
    // Both uploads use block 2, whose offset is 0, so each starts at the pointer. The second read
    // returns the first 16 bytes again and does not continue after them.
    QCOMPARE(h.in(DFU_UPLOAD, 2, 16, &head).transferred, 16);
    QCOMPARE(h.in(DFU_UPLOAD, 2, 184, &all).transferred, 184);
    const std::string identity = "Zemvar Artnet Node bootloader 2.3";
    QCOMPARE(std::string(all.begin(), all.begin() + long(identity.size())), identity);
    // The text is 33 characters long and ends with a zero byte at index 33.
    QCOMPARE(all[identity.size()], uint8_t(0));
    QCOMPARE(std::vector<uint8_t>(all.begin(), all.begin() + 16), head);
    QCOMPARE(node.dfuState(), uint8_t(dfuUPLOAD_IDLE));
}

// Read Unprotect mass-erases, answers dfuDNBUSY once and resets the node.
void TestNodeProtocol::readUnprotect()
{
    SimulatedNode node(personality("stm32f4-rom"));
    NodeHost h{node};
    // Marks the first sector and a distant one directly in memory. Without these values the 0xFF
    // checks at the end would pass even if nothing had been erased.
    node.poke(0x08000000, {0x12, 0x34});
    node.poke(0x080E0000, {0x56});
    QCOMPARE(h.out(DFU_DNLOAD, 0, {DFUSE_CMD_READ_UNPROTECT}).outcome, Outcome::Ok);
    // A single GETSTATUS starts the command; the reply still says busy, and the node has already
    // reset when the next line looks at it. A host cannot poll this command to completion.
    const std::array<uint8_t, 6> s = h.status();
    QCOMPARE(s[4], uint8_t(dfuDNBUSY));
    QCOMPARE(node.connection(), 2u); // reset: a new device, in DFU mode, erased
    QCOMPARE(int(node.mode()), int(NodeMode::Dfu));
    QCOMPARE(node.peek(0x08000000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    QCOMPARE(node.peek(0x080E0000, 1), std::vector<uint8_t>{0xFF});
}

// Supplies a main() with a QCoreApplication and no GUI. The moc output has to be included below it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNodeProtocol)
#include "tst_nodeprotocol.moc"
