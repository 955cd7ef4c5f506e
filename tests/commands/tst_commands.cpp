// The DfuSe command layer against the scripted vendor calls: the exact
// request order of each operation, and how refusals, lost devices and stuck
// devices reach the caller.

#include "LogCapture.h"
#include "ScriptedDfuLibrary.h"
#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using Script = std::function<void(ScriptedDfuLibrary &, DfuDevice &)>;
using Operation = std::function<bool(DfuFirmware &, DfuDevice &)>;
// Qt Test keeps each data column in a QVariant, so a type used with addColumn and QFETCH must be
// declared here first. The std::function aliases need it as much as the enums do, because a row
// carries its script and its operation as values.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(DfuFirmware::WaitPoint)
Q_DECLARE_METATYPE(DfuFirmware::IdleWait::Outcome)

namespace {

using Outcome = DfuFirmware::IdleWait::Outcome;
using Point = DfuFirmware::WaitPoint;

// The defaults describe a healthy reply with no poll delay, so a row names only what differs. With
// pollMs left at 0 a busy reply asks for no waiting time, which keeps long scripted sequences
// fast.
DfuStatus st(quint8 state, quint8 status = dfu::OK, quint32 pollMs = 0)
{
    DfuStatus s;
    s.bState = state;
    s.bStatus = status;
    s.bwPollTimeout = pollMs;
    return s;
}

// Replies are handed out in the order given, one for each status request that succeeds. A request
// made to fail by failNext uses up no reply: the row "a stalled status request is asked again"
// still gets its dfuERROR on the second request.
void queue(ScriptedDfuLibrary &lib, std::initializer_list<DfuStatus> replies)
{
    for (const DfuStatus &s : replies)
        lib.statuses.enqueue(s);
}

// Codes are kept per call name and used one per call, so STDFU_NOERROR serves as a placeholder
// that lets an earlier call pass. For example {STDFU_NOERROR, STDFU_NOERROR, STDFU_NODEVICE} on
// "GetStatus" fails the third status request only.
void failNext(ScriptedDfuLibrary &lib, const QString &call, std::initializer_list<quint32> codes)
{
    for (quint32 c : codes)
        lib.codes[call].enqueue(c);
}

// Kind and name are the same for every sector made here, whatever its alternate setting. That is
// why the log line expected for 0x1FFFC000 still says "Internal Flash", and why only the alternate
// setting tells it apart from real flash sectors.
MemorySector sector(quint32 address, quint32 size, bool erasable = true, quint8 alternate = 0)
{
    MemorySector s;
    s.alternate = alternate;
    s.kind = MemoryKind::InternalFlash;
    s.name = QStringLiteral("Internal Flash");
    s.address = address;
    s.size = size;
    s.erasable = erasable;
    return s;
}

// The sectors touch each other: 0x0800C000 + 0x4000 = 0x08010000, and that + 0x10000 = 0x08020000.
// The different sizes make sure that an erase takes its addresses from the map and does not step
// by a fixed amount.
const QList<MemorySector> threeSectors = {sector(0x0800C000, 0x4000), sector(0x08010000, 0x10000),
                                          sector(0x08020000, 0x20000)};

// One scripted device, opened, with a transfer size of 1024 bytes.
struct Rig {
    // Must stay declared before firmware, because members are initialized in declaration order and
    // firmware's initializer passes this pointer on. The rig keeps its own share so that a test
    // can script replies and read the recorded calls while the firmware uses the same object.
    std::shared_ptr<ScriptedDfuLibrary> lib = std::make_shared<ScriptedDfuLibrary>();
    DfuFirmware firmware{backend(lib)};
    DfuDevice device;

    // Opening the device is itself a library call, so the record is cleared afterwards; otherwise
    // an expected list would have to start with it. The transfer size of 1024 fixes the block
    // limit and the address of each block in the rows below.
    Rig()
    {
        lib->STDFU_Open("scripted", &device.handle);
        lib->clearCalls();
        device.closed = 0;
        device.transferSize = 1024;
    }
    static DfuBackend backend(std::shared_ptr<ScriptedDfuLibrary> lib)
    {
        DfuBackend b;
        b.library = std::move(lib);
        b.name = QStringLiteral("scripted");
        return b;
    }
};

// Exactly one transfer size long, so it is the largest block WriteBlock accepts here. It lives at
// namespace scope because the operations only take a pointer to its bytes, which must still be
// valid when a row runs.
const QByteArray block(1024, char(0x5A));
const quint8 *blockBytes() { return reinterpret_cast<const quint8 *>(block.constData()); }

// Setting the pointer is command 0x21 followed by the address, lowest byte first: 0x08007000
// becomes 00 70 00 08. The status request before it checks that the device is ready, the one after
// it fetches the result. Each is a single request because the device answers idle when nothing is
// queued.
const QStringList pointerAt7000 = {"GetStatus", "Dnload block=0 len=5 21 00 70 00 08", "GetStatus"};
// The calls for one sector in the default sequence. The flash setting is selected again for every
// sector and command 0x41 carries the address in the same low-byte-first form, so three sectors
// give twelve calls.
const QStringList eraseCalls(const QString &addressBytes)
{
    return {"Select alt=0", "GetStatus", "Dnload block=0 len=5 41 " + addressBytes, "GetStatus"};
}

} // namespace

// Qt Test calls a slot once for each row of the slot with the same name plus "_data". Every run
// builds its own Rig, so replies, failure codes and recorded calls left over from one row cannot
// reach the next.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void requestOrder_data();
    void requestOrder();
    void leanRequestOrder_data();
    void leanRequestOrder();
    void waitForIdle_data();
    void waitForIdle();
    void stuckBusyDeviceEndsWithinTheBound();
    void failuresReachTheCaller_data();
    void failuresReachTheCaller();
    void failedReadLeavesZeros_data();
    void failedReadLeavesZeros();
};

void CommandsTest::requestOrder_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<QString>("logLine");

    // An empty script leaves the library at its defaults: calls succeed and the device reports
    // idle. The expected lists of these rows are therefore the shortest form of each operation,
    // without polling or clearing.
    const Script none = [](ScriptedDfuLibrary &, DfuDevice &) {};
    const Script three = [](ScriptedDfuLibrary &, DfuDevice &d) { d.sectors = threeSectors; };
    const Script closed = [](ScriptedDfuLibrary &, DfuDevice &d) { d.closed = 1; };

    QTest::newRow("pointer") << none
                             << Operation([](DfuFirmware &f, DfuDevice &d) { return f.SetAddressPointer(d, 0x08007000); })
                             << true << pointerAt7000 << QList<int>() << QString();
    // Block 0 sets the address pointer before it sends data. Data blocks are numbered from 2 on
    // the wire, since block 0 carries commands, so block 0 goes out as block=2. A count equal to
    // the transfer size is still allowed.
    QTest::newRow("block 0, count == transfer size")
        << none << Operation([](DfuFirmware &f, DfuDevice &d) {
               return f.WriteBlock(d, 0x08007000, blockBytes(), 1024, 0);
           })
        << true << pointerAt7000 + QStringList{"GetStatus", "Dnload block=2 len=1024", "GetStatus"} << QList<int>()
        << QString();
    // Only block 0 sends the address. Later blocks rely on the pointer it set and on their own
    // number, here 5 + 2 = 7, so a caller must write block 0 before the others.
    QTest::newRow("block 5 ignores the address")
        << none << Operation([](DfuFirmware &f, DfuDevice &d) {
               return f.WriteBlock(d, 0x08007000, blockBytes(), 1024, 5);
           })
        << true << QStringList{"GetStatus", "Dnload block=7 len=1024", "GetStatus"} << QList<int>() << QString();
    // 1025 is one more than the transfer size. The size check comes before the first request, so
    // even the address pointer of block 0 is not sent and the call list stays empty.
    QTest::newRow("block one byte too long")
        << none << Operation([](DfuFirmware &f, DfuDevice &d) {
               return f.WriteBlock(d, 0x08007000, blockBytes(), 1025, 0);
           })
        << false << QStringList() << QList<int>() << QStringLiteral("Block size too big  1025");
    // The tick counts sectors from 1 and comes once per sector, so the last value equals the
    // number of sectors in the map.
    QTest::newRow("erase three sectors")
        << three << Operation([](DfuFirmware &f, DfuDevice &d) { return f.EraseSectors(d); }) << true
        << eraseCalls("00 c0 00 08") + eraseCalls("00 00 01 08") + eraseCalls("00 00 02 08") << QList<int>{1, 2, 3}
        << QString();
    QTest::newRow("erase an empty map")
        << none << Operation([](DfuFirmware &f, DfuDevice &d) { return f.EraseSectors(d); }) << true
        << QStringList() << QList<int>() << QString();
    // The skipped sector still counts, giving ticks 1, 2, 3 for two erases, so progress measured
    // against the size of the map reaches its end. The skip is logged but is no failure: the
    // result is true and lastError stays empty.
    QTest::newRow("erase skips a read-only sector but ticks it")
        << Script([](ScriptedDfuLibrary &, DfuDevice &d) {
               d.sectors = {sector(0x0800C000, 0x4000), sector(0x08008000, 0x400, false), sector(0x08010000, 0x10000)};
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.EraseSectors(d); }) << true
        << eraseCalls("00 c0 00 08") + eraseCalls("00 00 01 08") << QList<int>{1, 2, 3}
        << QStringLiteral("Erase skips the sector at 0x08008000 of Internal Flash (alternate setting 0): not erasable");
    // Erases run with the flash setting selected: an erasable region of
    // another setting (option bytes typed 'g' on an F407 ROM 2.1) would be
    // refused there, after the flash was already erased.
    QTest::newRow("erase skips another setting's erasable sector but ticks it")
        << Script([](ScriptedDfuLibrary &, DfuDevice &d) {
               d.sectors = {sector(0x0800C000, 0x4000), sector(0x1FFFC000, 16, true, 1)};
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.EraseSectors(d); }) << true
        << eraseCalls("00 c0 00 08") << QList<int>{1, 2}
        << QStringLiteral("Erase skips the sector at 0x1FFFC000 of Internal Flash (alternate setting 1): not in the flash setting");
    QTest::newRow("read")
        << none << Operation([](DfuFirmware &f, DfuDevice &d) {
               quint8 buffer[184];
               return f.Read(d, 0x08007000, 184, buffer, 2);
           })
        << true
        << pointerAt7000
               + QStringList{"GetStatus", "Select alt=1", "GetStatus", "Dnload block=0 len=5 21 00 00 00 08",
                             "GetStatus", "Upload block=2 len=16", "GetStatus", "Upload block=2 len=184", "GetStatus"}
        << QList<int>() << QString();
    // A refused selection does not fail the read. The second pointer command and the 16-byte
    // upload that follow a successful selection drop out, and the 184-byte upload comes next.
    // Nothing is logged, unlike an erase, where a failed selection ends the operation.
    QTest::newRow("read whose selection fails reads at the address")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "Select", {STDFU_VENDOR_RQ_PB}); })
        << Operation([](DfuFirmware &f, DfuDevice &d) {
               quint8 buffer[184];
               return f.Read(d, 0x08007000, 184, buffer, 2);
           })
        << true << pointerAt7000 + QStringList{"GetStatus", "Select alt=1", "Upload block=2 len=184", "GetStatus"}
        << QList<int>() << QString();
    // The first two replies serve the pointer command, and the third is the dfuERROR found by the
    // status request after it. The error is cleared once the selection has been tried and before
    // the upload, with one more status request to confirm idle. It does not count against the
    // read.
    QTest::newRow("read clears an error it finds before uploading")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               failNext(l, "Select", {STDFU_VENDOR_RQ_PB});
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuIDLE), st(dfu::dfuERROR, dfu::errFIRMWARE)});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) {
               quint8 buffer[184];
               return f.Read(d, 0x08007000, 184, buffer, 2);
           })
        << true
        << pointerAt7000
               + QStringList{"GetStatus", "Select alt=1", "ClrStatus", "GetStatus", "Upload block=2 len=184", "GetStatus"}
        << QList<int>() << QString();
    // Leaving is a pointer command followed by an empty download. The third status request reports
    // dfuMANIFEST, then both the clear and the fourth status request fail with STDFU_NODEVICE.
    // After manifestation has begun a vanished device means success, so the result is true and
    // nothing is logged.
    QTest::newRow("leave: manifest, then the device is gone")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuIDLE), st(dfu::dfuMANIFEST)});
               failNext(l, "GetStatus", {STDFU_NOERROR, STDFU_NOERROR, STDFU_NOERROR, STDFU_NODEVICE});
               failNext(l, "ClrStatus", {STDFU_NODEVICE});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.LeaveDfu(d, 0x08007000); }) << true
        << pointerAt7000 + QStringList{"Dnload block=0 len=0", "GetStatus", "ClrStatus", "GetStatus"} << QList<int>()
        << QString();
    QTest::newRow("pointer, no device open")
        << closed << Operation([](DfuFirmware &f, DfuDevice &d) { return f.SetAddressPointer(d, 0x08007000); })
        << false << QStringList() << QList<int>() << QStringLiteral("SetAddressPointer DFU not open");
    QTest::newRow("read, no device open") << closed << Operation([](DfuFirmware &f, DfuDevice &d) {
        quint8 buffer[184];
        return f.Read(d, 0x08007000, 184, buffer, 2);
    }) << false << QStringList()
                                          << QList<int>() << QStringLiteral("Read DFU not open");
    // The message names SetAddressPointer because leaving starts with the pointer command and
    // stops when that fails. Writing block 0 reports the same name for the same reason, while Read
    // makes its own check.
    QTest::newRow("leave, no device open")
        << closed << Operation([](DfuFirmware &f, DfuDevice &d) { return f.LeaveDfu(d, 0x08007000); }) << false
        << QStringList() << QList<int>() << QStringLiteral("SetAddressPointer DFU not open");
    QTest::newRow("block 0, no device open")
        << closed << Operation([](DfuFirmware &f, DfuDevice &d) {
               return f.WriteBlock(d, 0x08007000, blockBytes(), 1024, 0);
           })
        << false << QStringList() << QList<int>() << QStringLiteral("SetAddressPointer DFU not open");
}

void CommandsTest::requestOrder()
{
    QFETCH(Script, script);
    QFETCH(Operation, operation);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, ticks);
    QFETCH(QString, logLine);

    Rig rig;
    script(*rig.lib, rig.device);
    // The spy and the log capture are set up before the operation runs, because ticks and log
    // lines appear while it is working.
    QSignalSpy tickSpy(&rig.firmware, &DfuFirmware::SetUpdateTick);
    LogCapture log;
    QCOMPARE(operation(rig.firmware, rig.device), result);
    QCOMPARE(rig.lib->calls, calls);
    QList<int> emitted;
    for (const QList<QVariant> &args : tickSpy)
        emitted << args.at(0).toInt();
    QCOMPARE(emitted, ticks);
    if (logLine.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QCOMPARE(log.lines(), QStringList{logLine});
    // Holds in both directions: a success leaves no error text, even when it logged a skipped
    // sector, and a failure must leave one.
    QCOMPARE(rig.firmware.lastError().isEmpty(), result);
}

// The tool's lean sequence, against replies as a DfuSe device gives them:
// dfuDNBUSY on the GETSTATUS that starts a command or block, then dfuDNLOAD-IDLE.
void CommandsTest::leanRequestOrder_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");

    const DfuStatus busy = st(dfu::dfuDNBUSY);
    const DfuStatus done = st(dfu::dfuDNLOAD_IDLE);
    // After a request the device is polled until it stops being busy, which takes two status
    // requests with these replies. The state dfuDNLOAD-IDLE is accepted as the end, so no clear is
    // needed to return to dfuIDLE.
    const QStringList worked = {"GetStatus", "GetStatus"}; // busy, then done
    const QString erase0 = QStringLiteral("Dnload block=0 len=5 41 00 c0 00 08");
    const QString erase1 = QStringLiteral("Dnload block=0 len=5 41 00 00 01 08");
    const QString pointer = QStringLiteral("Dnload block=0 len=5 21 00 c0 00 08");

    // Twelve replies cover the whole job: one idle, five pairs of busy and done for two erases,
    // the pointer and two blocks, then dfuMANIFEST. The setting is selected once for the run of
    // erases, not per sector, and leaving sends no pointer of its own.
    QTest::newRow("erase, write, leave: no wait before a request, no CLRSTATUS")
        << Script([=](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), busy, done, busy, done, busy, done, busy, done, busy, done,
                         st(dfu::dfuMANIFEST)});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) {
               return f.EraseSectors(d, threeSectors.mid(0, 2)) && f.WriteBlock(d, 0x0800C000, blockBytes(), 1024, 0)
                   && f.WriteBlock(d, 0x0800C000, blockBytes(), 1024, 1) && f.LeaveDfu(d, 0x0800C000);
           })
        << true
        << QStringList{"Select alt=0", "GetStatus", erase0} + worked + QStringList{erase1} + worked
               + QStringList{pointer} + worked + QStringList{"Dnload block=2 len=1024"} + worked
               + QStringList{"Dnload block=3 len=1024"} + worked + QStringList{"Dnload block=0 len=0", "GetStatus"};
    // The single check at the start of the run is what finds an old error. It is cleared, idle is
    // confirmed, and the erase goes ahead as if nothing had happened.
    QTest::newRow("a device found in dfuERROR is cleared once")
        << Script([=](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuERROR, dfu::errFIRMWARE), st(dfu::dfuIDLE), busy, done});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.EraseSectors(d, threeSectors.mid(0, 1)); }) << true
        << QStringList{"Select alt=0", "GetStatus", "ClrStatus", "GetStatus", erase0} + worked;
    // The refusal hits the pointer command of block 0: idle before it, busy, then errTARGET. The
    // device is cleared back to idle, the data block is not sent and the write returns false.
    QTest::newRow("a refusal is still caught")
        << Script([=](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), busy, st(dfu::dfuERROR, dfu::errTARGET), st(dfu::dfuIDLE)});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.WriteBlock(d, 0x0800C000, blockBytes(), 1024, 0); })
        << false << QStringList{"GetStatus", pointer, "GetStatus", "GetStatus", "ClrStatus", "GetStatus"};
    // The pointer command leaves the device in dfuDNLOAD-IDLE, where an upload is not allowed, so
    // ABORT first takes it to dfuIDLE. 2048 bytes make two blocks of 1024, numbered 2 and 3, with
    // no status request between them. The last ABORT ends the upload state.
    QTest::newRow("read: one run framed by ABORT")
        << Script([=](ScriptedDfuLibrary &l, DfuDevice &) { queue(l, {st(dfu::dfuIDLE), busy, done}); })
        << Operation([](DfuFirmware &f, DfuDevice &d) {
               QByteArray buffer(3000, '\0');
               return f.ReadMemory(d, 0x0800C000, 2048, reinterpret_cast<quint8 *>(buffer.data()));
           })
        << true
        << QStringList{"GetStatus", pointer} + worked
               + QStringList{"Abort", "Upload block=2 len=1024", "Upload block=3 len=1024", "Abort"};
}

void CommandsTest::leanRequestOrder()
{
    QFETCH(Script, script);
    QFETCH(Operation, operation);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);

    Rig rig;
    // Must come before the operation, since it decides which requests are sent. Apart from this
    // setting the rig is the same as in requestOrder, which runs with the default sequence.
    rig.firmware.setRequestSequence(RequestSequence::Lean);
    script(*rig.lib, rig.device);
    LogCapture log;
    QCOMPARE(operation(rig.firmware, rig.device), result);
    QCOMPARE(rig.lib->calls, calls);
}

void CommandsTest::waitForIdle_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<Point>("point");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("refusedStatus");

    const QStringList clearOnce = {"GetStatus", "ClrStatus", "GetStatus"};
    // Used at both wait points to show that the same replies mean different things. Before a
    // request the error is left over from earlier and the outcome is Idle; after a request it is
    // that request's refusal. The calls are the same in both cases.
    const Script errorThenIdle = [](ScriptedDfuLibrary &l, DfuDevice &) {
        queue(l, {st(dfu::dfuERROR, dfu::errTARGET), st(dfu::dfuIDLE)});
    };
    QTest::newRow("idle at once") << Script([](ScriptedDfuLibrary &, DfuDevice &) {}) << Point::AfterRequest
                                  << QStringList{"GetStatus"} << Outcome::Idle << 0;
    QTest::newRow("error found before a request is only cleared")
        << errorThenIdle << Point::BeforeRequest << clearOnce << Outcome::Idle << 0;
    QTest::newRow("error after a request is its refusal")
        << errorThenIdle << Point::AfterRequest << clearOnce << Outcome::Refused << int(dfu::errTARGET);
    // Three replies in a row mean the device is still working: two dfuDNBUSY, the first asking for
    // 2 ms, and one dfuDNLOAD-SYNC. Only the errWRITE that follows leads to a clear, and that
    // status is kept for the caller although the device ends in idle.
    QTest::newRow("busy is polled, never cleared, then refused")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuDNBUSY, dfu::OK, 2), st(dfu::dfuDNBUSY), st(dfu::dfuDNLOAD_SYNC),
                         st(dfu::dfuERROR, dfu::errWRITE), st(dfu::dfuIDLE)});
           })
        << Point::AfterRequest << QStringList{"GetStatus", "GetStatus", "GetStatus", "GetStatus", "ClrStatus", "GetStatus"}
        << Outcome::Refused << int(dfu::errWRITE);
    // dfuDNLOAD-IDLE already shows that the request succeeded. The clear is only there to return
    // to dfuIDLE, so an error that appears after it belongs to the clear and is cleared in turn.
    // Counting it as a refusal would report a finished erase as failed.
    QTest::newRow("clear answered with dfuERROR is no refusal")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuDNBUSY), st(dfu::dfuDNLOAD_IDLE), st(dfu::dfuERROR, dfu::errUNKNOWN), st(dfu::dfuIDLE)});
           })
        << Point::AfterRequest
        << QStringList{"GetStatus", "GetStatus", "ClrStatus", "GetStatus", "ClrStatus", "GetStatus"} << Outcome::Idle
        << 0;
    QTest::newRow("clear answered with a stall is no refusal")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               failNext(l, "ClrStatus", {STDFU_VENDOR_RQ_PB});
               queue(l, {st(dfu::dfuDNLOAD_IDLE), st(dfu::dfuERROR, dfu::errSTALLEDPKT), st(dfu::dfuIDLE)});
           })
        << Point::AfterRequest << QStringList{"GetStatus", "ClrStatus", "GetStatus", "ClrStatus", "GetStatus"}
        << Outcome::Idle << 0;
    // STDFU_NODEVICE ends the wait at once, with no second try and no clear. A stalled status
    // request is treated differently, as the next rows show.
    QTest::newRow("status request fails while busy")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuDNBUSY)});
               failNext(l, "GetStatus", {STDFU_NOERROR, STDFU_NODEVICE});
           })
        << Point::AfterRequest << QStringList{"GetStatus", "GetStatus"} << Outcome::Gone << 0;
    QTest::newRow("a stalled status request is asked again")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               failNext(l, "GetStatus", {STDFU_VENDOR_RQ_PB});
               queue(l, {st(dfu::dfuERROR, dfu::errSTALLEDPKT), st(dfu::dfuIDLE)});
           })
        << Point::BeforeRequest << QStringList{"GetStatus", "GetStatus", "ClrStatus", "GetStatus"} << Outcome::Idle
        << 0;
    QTest::newRow("a stall while busy, then the result")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuDNBUSY), st(dfu::dfuIDLE)});
               failNext(l, "GetStatus", {STDFU_NOERROR, STDFU_VENDOR_RQ_PB});
           })
        << Point::AfterRequest << QStringList{"GetStatus", "GetStatus", "GetStatus"} << Outcome::Idle << 0;
    // Five stalls in a row are the limit. Six codes are queued and only five status requests are
    // made, so the wait ends by its own count and not because the script ran out of failures.
    QTest::newRow("a node that stalls every status request is gone")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               failNext(l, "GetStatus", {STDFU_VENDOR_RQ_PB, STDFU_VENDOR_RQ_PB, STDFU_VENDOR_RQ_PB,
                                         STDFU_VENDOR_RQ_PB, STDFU_VENDOR_RQ_PB, STDFU_VENDOR_RQ_PB});
           })
        << Point::BeforeRequest << QStringList{"GetStatus", "GetStatus", "GetStatus", "GetStatus", "GetStatus"}
        << Outcome::Gone << 0;
    // The second reply arrives after 3300 ms, later than the wait's bound, but it says the work is
    // done. The late reply is still used and the clears after it still run, so the outcome is Idle
    // and not Stuck. This row takes more than three seconds.
    QTest::newRow("a reply held past the bound that shows the erase done")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuDNBUSY, dfu::OK, 100), st(dfu::dfuDNLOAD_IDLE), st(dfu::dfuERROR, dfu::errUNKNOWN),
                         st(dfu::dfuIDLE)});
               l.statusDelaysMs << 0 << 3300;
           })
        << Point::AfterRequest
        << QStringList{"GetStatus", "GetStatus", "ClrStatus", "GetStatus", "ClrStatus", "GetStatus"} << Outcome::Idle
        << 0;
    // A short reply is not retried the way a stall is: one failed request is enough for Gone.
    QTest::newRow("first status request fails")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "GetStatus", {STDFU_SHORTREPLY}); })
        << Point::BeforeRequest << QStringList{"GetStatus"} << Outcome::Gone << 0;
    // Changing the default reply makes the error endless. The wait gives up after four clears,
    // each checked by a status request, and reports Stuck. It is no refusal, because the error was
    // there before any request.
    QTest::newRow("device that never leaves dfuERROR")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { l.statusDefault = st(dfu::dfuERROR, dfu::errUNKNOWN); })
        << Point::BeforeRequest
        << QStringList{"GetStatus", "ClrStatus", "GetStatus", "ClrStatus", "GetStatus", "ClrStatus", "GetStatus",
                       "ClrStatus", "GetStatus"}
        << Outcome::Stuck << 0;
}

void CommandsTest::waitForIdle()
{
    QFETCH(Script, script);
    QFETCH(Point, point);
    QFETCH(QStringList, calls);
    QFETCH(Outcome, outcome);
    QFETCH(int, refusedStatus);

    Rig rig;
    script(*rig.lib, rig.device);
    const DfuFirmware::IdleWait wait = rig.firmware.WaitForIdle(rig.device, point);
    QCOMPARE(rig.lib->calls, calls);
    QCOMPARE(wait.outcome, outcome);
    QCOMPARE(wait.refused, outcome == Outcome::Refused);
    QCOMPARE(int(wait.refusedStatus), refusedStatus);
}

// The device stays busy from the start, so the wait before the first erase command runs out.
// EraseSectors must then throw instead of going on to the next sector, which would repeat the full
// wait.
void CommandsTest::stuckBusyDeviceEndsWithinTheBound()
{
    Rig rig;
    rig.device.sectors = threeSectors;
    rig.lib->statusDefault = st(dfu::dfuDNBUSY, dfu::OK, 0);
    QSignalSpy tickSpy(&rig.firmware, &DfuFirmware::SetUpdateTick);
    QElapsedTimer clock;
    clock.start();
    // Stays empty if nothing is thrown, and then the check for the sector address at the end
    // fails, so a missing exception is caught without a flag.
    QString message;
    try {
        rig.firmware.EraseSectors(rig.device);
    } catch (const DfuError &e) {
        message = QString::fromStdString(e.what());
    }
    const qint64 ms = clock.elapsed();
    // One wait's bound, not one per sector, and no spin: at most one poll per millisecond.
    QVERIFY2(ms >= 3000 && ms < 5000, qPrintable(QString::number(ms)));
    // One poll per millisecond, starting at 0, gives at most ms + 1 status requests; the selection
    // before them adds one more call.
    QVERIFY(rig.lib->calls.size() <= ms + 2);
    QVERIFY(!rig.lib->calls.contains("ClrStatus"));
    QVERIFY(!rig.lib->calls.contains("Dnload block=0 len=5 41 00 c0 00 08"));
    QCOMPARE(tickSpy.count(), 0);
    QVERIFY2(message.contains("0x0800C000") && message.contains("dfuDNBUSY"), qPrintable(message));
}

void CommandsTest::failuresReachTheCaller_data()
{
    // A failed erase throws DfuError while the other operations return false, which the throws
    // column tells apart. Either way the same text must end up in lastError, and reasonHas lists
    // the parts it has to contain.
    QTest::addColumn<Script>("script");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("reasonHas");
    QTest::addColumn<QString>("neverSent");
    QTest::addColumn<int>("ticks");

    const Operation pointer = [](DfuFirmware &f, DfuDevice &d) { return f.SetAddressPointer(d, 0x08007000); };
    // Block 3 sends no pointer command, so its own download is the first request after the status
    // check. Messages must name the address the block goes to, 0x08004000 + 3 * 1024 = 0x08004C00,
    // and not the base address passed in.
    const Operation block3 = [](DfuFirmware &f, DfuDevice &d) {
        return f.WriteBlock(d, 0x08004000, blockBytes(), 1024, 3);
    };
    const Operation block0 = [](DfuFirmware &f, DfuDevice &d) {
        return f.WriteBlock(d, 0x08004000, blockBytes(), 1024, 0);
    };
    const Operation erase = [](DfuFirmware &f, DfuDevice &d) {
        d.sectors = threeSectors;
        return f.EraseSectors(d);
    };
    // The replies fit a pointer command: idle before it, busy, refused with errTARGET, then idle
    // after the clear. With block0 the same replies show that the data is held back when the
    // pointer was not accepted.
    const Script refuseSecond = [](ScriptedDfuLibrary &l, DfuDevice &) {
        queue(l, {st(dfu::dfuIDLE), st(dfu::dfuDNBUSY), st(dfu::dfuERROR, dfu::errTARGET), st(dfu::dfuIDLE)});
    };

    QTest::newRow("pointer refused") << refuseSecond << pointer << false
                                     << QStringList{"0x08007000", "errTARGET"} << QString() << 0;
    QTest::newRow("pointer download fails")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "Dnload", {STDFU_VENDOR_RQ_PB}); })
        << pointer << false << QStringList{"0x08007000", "STDFU_Dnload returned 305397772", "STDFU_VENDOR_RQ_PB"}
        << QString() << 0;
    QTest::newRow("block refused")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuDNBUSY), st(dfu::dfuERROR, dfu::errWRITE), st(dfu::dfuIDLE)});
           })
        << block3 << false << QStringList{"block 3", "0x08004C00", "errWRITE"} << QString() << 0;
    QTest::newRow("block download fails")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "Dnload", {STDFU_ERRORWHILEWRITING}); })
        << block3 << false << QStringList{"0x08004C00", "STDFU_ERRORWHILEWRITING"} << QString() << 0;
    QTest::newRow("block 0 after a refused pointer is not sent")
        << refuseSecond << block0 << false << QStringList{"0x08004000", "errTARGET"}
        << QStringLiteral("Dnload block=2 len=1024") << 0;
    QTest::newRow("block to a device that is gone")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "GetStatus", {STDFU_NODEVICE}); }) << block3
        << false << QStringList{"0x08004C00", "STDFU_NODEVICE"} << QStringLiteral("Dnload") << 0;
    // The first two replies complete the first sector, the third allows the second command, and
    // the fourth and fifth show it busy and then refused. The single tick belongs to the first
    // sector, and the command for 0x08020000 must not be sent.
    QTest::newRow("erase refused at the second sector")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuIDLE), st(dfu::dfuIDLE), st(dfu::dfuDNBUSY),
                         st(dfu::dfuERROR, dfu::errERASE), st(dfu::dfuIDLE)});
           })
        << erase << true << QStringList{"0x08010000", "errERASE"} << QStringLiteral("41 00 00 02 08") << 1;
    QTest::newRow("erase selection fails")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "Select", {STDFU_NODEVICE}); }) << erase
        << true << QStringList{"STDFU_SelectCurrentConfiguration returned 305397792", "0x0800C000"}
        << QStringLiteral("Dnload") << 0;
    QTest::newRow("erase command download fails")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) { failNext(l, "Dnload", {STDFU_VENDOR_RQ_PB}); }) << erase
        << true << QStringList{"STDFU_Dnload returned 305397772", "0x0800C000"} << QStringLiteral("41 00 00 01 08") << 0;
    // The device is lost on the third status request, after the command was accepted and reported
    // busy. The sector may or may not be erased at that point, so it gets no tick and the error
    // names its address.
    QTest::newRow("erase loses the device while it works")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuDNBUSY)});
               failNext(l, "GetStatus", {STDFU_NOERROR, STDFU_NOERROR, STDFU_NODEVICE});
           })
        << erase << true << QStringList{"0x0800C000", "STDFU_NODEVICE"} << QString() << 0;
    // An error in reply to the empty download is a refusal and gives false. Compare the leave row
    // in requestOrder_data, where dfuMANIFEST followed by a lost device counts as success.
    QTest::newRow("leave refused by the device")
        << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
               queue(l, {st(dfu::dfuIDLE), st(dfu::dfuIDLE), st(dfu::dfuERROR, dfu::errNOTDONE)});
           })
        << Operation([](DfuFirmware &f, DfuDevice &d) { return f.LeaveDfu(d, 0x08004000); }) << false
        << QStringList{"dfuERROR", "errNOTDONE"} << QString() << 0;
}

void CommandsTest::failuresReachTheCaller()
{
    QFETCH(Script, script);
    QFETCH(Operation, operation);
    QFETCH(bool, throws);
    QFETCH(QStringList, reasonHas);
    QFETCH(QString, neverSent);
    QFETCH(int, ticks);

    Rig rig;
    script(*rig.lib, rig.device);
    QSignalSpy tickSpy(&rig.firmware, &DfuFirmware::SetUpdateTick);
    LogCapture log;
    bool thrown = false;
    QString thrownMessage;
    try {
        // Covers both kinds of failure: a plain false passes here, and an exception skips the
        // check and is recorded below. An operation that wrongly succeeds fails the test at this
        // line.
        QVERIFY(!operation(rig.firmware, rig.device));
    } catch (const DfuError &e) {
        thrown = true;
        thrownMessage = QString::fromStdString(e.what());
    }
    QCOMPARE(thrown, throws);
    const QString reason = rig.firmware.lastError();
    if (throws)
        QCOMPARE(thrownMessage, reason);
    // A failed library call is named first, as "<call> returned <code>".
    if (throws && reasonHas.first().startsWith(QLatin1String("STDFU_")))
        QVERIFY2(thrownMessage.startsWith(reasonHas.first()), qPrintable(thrownMessage));
    for (const QString &part : reasonHas)
        QVERIFY2(reason.contains(part), qPrintable(reason + " lacks " + part));
    // The reason is also the one log line the failure writes.
    QCOMPARE(log.lines(), QStringList{reason});
    // Joined into one text so that neverSent can be a fragment, such as "Dnload" for any download
    // or the address bytes of one sector. Looking it up in the list itself would match whole
    // entries only.
    const QString sent = rig.lib->calls.join('\n');
    if (!neverSent.isEmpty())
        QVERIFY2(!sent.contains(neverSent), qPrintable(sent));
    // An erase that fails at a sector has ticked the sectors before it only.
    QCOMPARE(tickSpy.count(), ticks);
}

void CommandsTest::failedReadLeavesZeros_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("no device open") << Script([](ScriptedDfuLibrary &, DfuDevice &d) { d.closed = 1; })
                                    << QStringLiteral("Read DFU not open");
    // A read uploads 16 bytes first and the requested 184 afterwards. The leading STDFU_NOERROR
    // lets the small upload pass, so the failure hits the one that fills the caller's buffer.
    QTest::newRow("upload fails") << Script([](ScriptedDfuLibrary &l, DfuDevice &) {
        failNext(l, "Upload", {STDFU_NOERROR, STDFU_ERRORWHILEREADING});
    }) << QStringLiteral("STDFU_Upload error");
}

void CommandsTest::failedReadLeavesZeros()
{
    QFETCH(Script, script);
    QFETCH(QString, logLine);

    Rig rig;
    script(*rig.lib, rig.device);
    // Gives the uploads bytes that are not zero, so data left behind by a failed read would show
    // up in the comparison below.
    rig.lib->uploadData = QByteArray("Zemvar Artnet Node");
    // Filled with 'X' so that a buffer the read did not touch is not mistaken for a cleared one.
    // Read must zero all 184 bytes even when no device is open and no request is made.
    QByteArray buffer(184, 'X');
    LogCapture log;
    QVERIFY(!rig.firmware.Read(rig.device, 0x08007000, 184, reinterpret_cast<quint8 *>(buffer.data()), 2));
    QCOMPARE(buffer, QByteArray(184, '\0'));
    QCOMPARE(log.lines(), QStringList{logLine});
    QVERIFY(!rig.firmware.lastError().isEmpty());
}

// The tests need no window system, so the application object is created without a GUI. The
// generated moc file is included at the end because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
