// The DfuSe command layer against simulated nodes: their faults (refusals,
// stuck busy, unplugging, short status replies) and the ways real devices
// answer CLRSTATUS, end to end through the vendor calls and the USB layer.

#include "NodeApplication.h"
#include "dfu/DfuFirmware.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Operation = std::function<bool(DfuFirmware &, DfuDevice &)>;
// Makes the function type storable in a QVariant, which addColumn and QFETCH need to carry an
// operation in a data row. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Operation)

namespace {

constexpr quint32 APPLICATION = 0x0800C000; // start of the zemvar node's flash setting

// One simulated node from a description object, scanned and opened.
struct NodeRig {
    // Declared first and so destroyed last: the directory with nodes.json is still there while the
    // firmware is torn down.
    QTemporaryDir dir;
    // A pointer, because the backend can only be made in the constructor's body, once the
    // description has been written.
    std::unique_ptr<DfuFirmware> firmware;
    DfuDevice device;

    // node must be a complete JSON object, as it is put unchanged into the "nodes" array.
    explicit NodeRig(const QByteArray &node)
    {
        const QString path = dir.filePath(QStringLiteral("nodes.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("{\"nodes\": [" + node + "]}");
        // Closing flushes the text to disk before the backend is given the path.
        file.close();
        firmware = std::make_unique<DfuFirmware>(DfuBackend::simulated(path));
    }
    // Requires exactly one listed device; with any other count OpenDevice is not tried. The test
    // functions call this before they use device.
    bool open()
    {
        return firmware->ScanDevices() == 1 && firmware->OpenDevice(device, 0);
    }
};

// Writes blocks of 0x00 from the application start; stops at the first that fails.
bool writeBlocks(DfuFirmware &f, DfuDevice &d, quint32 count)
{
    // Sized by the device's own transfer size, so the device must have been opened before.
    const QByteArray block(d.transferSize, '\0');
    for (quint32 i = 0; i < count; ++i) {
        // The address stays the same for each block; the block number alone moves the target. With
        // 1024-byte transfers, block 1 lands at 0x0800C000 + 1 * 1024 = 0x0800C400.
        if (!f.WriteBlock(d, APPLICATION, reinterpret_cast<const quint8 *>(block.constData()), d.transferSize, i))
            return false;
    }
    return true;
}

bool eraseAll(DfuFirmware &f, DfuDevice &d)
{
    return f.EraseSectors(d);
}

// A failed erase ends it before any write. The eight blocks that follow make the node go through
// several further requests after the erase.
bool eraseThenWrite(DfuFirmware &f, DfuDevice &d)
{
    return f.EraseSectors(d) && writeBlocks(f, d, 8);
}

// extra is one or more "key": value pairs without braces. It must not be empty, or the comma
// before it would leave invalid JSON.
QByteArray zemvar(const QByteArray &extra)
{
    return "{\"personality\": \"zemvar-node\", " + extra + "}";
}

} // namespace

// Qt Test runs each test once for every row of its _data function. Each run builds its own
// NodeRig, so a fault or a written image never carries over into the next row.
class CommandsNodeTest : public QObject {
    Q_OBJECT

private slots:
    void faultsReachTheCaller_data();
    void faultsReachTheCaller();
    void readsTheIdentity_data();
    void readsTheIdentity();
    void eraseSkipsRegionsThatCannotBeErased_data();
    void eraseSkipsRegionsThatCannotBeErased();
    void leavingIsASuccessWhenTheNodeVanishes();
    void readsMemoryBackAsWritten_data();
    void readsMemoryBackAsWritten();
    void readOutsideTheMemoryIsRefused();
};

// The rows fix how a failure is signalled: a failed erase throws, while a failed write returns
// false. Both must leave their reason in lastError().
void CommandsNodeTest::faultsReachTheCaller_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("reasonHas"); // empty: the operation succeeds
    QTest::addColumn<int>("ticks");             // -1: not counted
    QTest::addColumn<int>("maxMs");

    // Covers 64 * 1024 = 65536 bytes, from 0x0800C000 up to 0x0801BFFF, without erasing first.
    const Operation write64 = [](DfuFirmware &f, DfuDevice &d) { return writeBlocks(f, d, 64); };

    // One tick is expected because the sector at 0x0800C000 is erased before the one at 0x08010000
    // is refused.
    QTest::newRow("refused erase")
        << zemvar(R"("faults": [{"refuse": "erase", "address": "0x08010000", "status": "errERASE"}])")
        << Operation(eraseAll) << true << QStringList{"0x08010000", "errERASE"} << 1 << 2000;
    QTest::newRow("refused write")
        << zemvar(R"("faults": [{"refuse": "write", "address": "0x0800C400", "status": "errWRITE"}])") << write64
        << false << QStringList{"block 1", "0x0800C400", "errWRITE"} << -1 << 2000;
    // The very first sector hangs, so no tick may be sent. The time limit shows that waiting on a
    // busy node comes to an end.
    QTest::newRow("stuck busy erase") << zemvar(R"("faults": [{"stuck": "erase"}])") << Operation(eraseAll) << true
                                      << QStringList{"0x0800C000", "dfuDNBUSY"} << 0 << 5000;
    QTest::newRow("stuck busy write") << zemvar(R"("faults": [{"stuck": "write"}])") << write64 << false
                                      << QStringList{"block 0", "dfuDNBUSY"} << -1 << 5000;
    QTest::newRow("unplugged mid-write") << zemvar(R"("faults": [{"unplug": 200}])") << write64 << false
                                         << QStringList{"STDFU_NODEVICE"} << -1 << 1000;
    QTest::newRow("short status reply") << zemvar(R"("faults": [{"shortStatus": 60}])") << write64 << false
                                        << QStringList{"STDFU_SHORTREPLY"} << -1 << 1000;
    // These last three rows expect success: an odd answer to CLRSTATUS, or a node that begins in
    // the error state, must not surface as a failure.
    QTest::newRow("clear answered with an error") << zemvar(R"("clearStatus": "error")") << Operation(eraseThenWrite)
                                                  << false << QStringList() << -1 << 5000;
    QTest::newRow("clear answered with a stall") << zemvar(R"("clearStatus": "stall")") << Operation(eraseThenWrite)
                                                 << false << QStringList() << -1 << 5000;
    QTest::newRow("starts in dfuERROR") << zemvar(R"("startState": "dfuERROR")") << Operation(eraseThenWrite)
                                        << false << QStringList() << -1 << 5000;
}

// Checks one outcome through each channel a caller may look at: the return value, the exception,
// lastError() and the progress ticks.
void CommandsNodeTest::faultsReachTheCaller()
{
    QFETCH(QByteArray, node);
    QFETCH(Operation, operation);
    QFETCH(bool, throws);
    QFETCH(QStringList, reasonHas);
    QFETCH(int, ticks);
    QFETCH(int, maxMs);

    NodeRig rig(node);
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    // Attached after opening, so that only the operation's own ticks are counted; the clock below
    // likewise leaves out the scan and the open.
    QSignalSpy tickSpy(rig.firmware.get(), &DfuFirmware::SetUpdateTick);
    QElapsedTimer clock;
    clock.start();
    // Stays false when the operation throws, so the comparison with reasonHas below holds for
    // thrown and returned failures alike.
    bool result = false;
    bool thrown = false;
    try {
        result = operation(*rig.firmware, rig.device);
    } catch (const DfuError &e) {
        thrown = true;
        // A caller that catches the exception and one that asks lastError() must read the same
        // text.
        QCOMPARE(QString::fromStdString(e.what()), rig.firmware->lastError());
    }
    QVERIFY2(clock.elapsed() < maxMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(thrown, throws);
    const QString reason = rig.firmware->lastError();
    QCOMPARE(result, reasonHas.isEmpty());
    QCOMPARE(reason.isEmpty(), reasonHas.isEmpty());
    // Each part is looked for separately, so the wording around them and their order are free to
    // change.
    for (const QString &part : reasonHas)
        QVERIFY2(reason.contains(part), qPrintable(reason + " lacks " + part));
    if (ticks >= 0)
        QCOMPARE(tickSpy.count(), ticks);
}

// The node column holds only the value of "personality", with its JSON quotes included; the test
// adds the key and braces.
void CommandsNodeTest::readsTheIdentity_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("identity");

    QTest::newRow("zemvar node") << QByteArray("\"zemvar-node\"") << true
                                 << QByteArray("Zemvar Artnet Node bootloader 2.3");
    // The ROM's second setting is its option bytes: the upload is refused and
    // the buffer stays zero.
    QTest::newRow("stm32f4 rom") << QByteArray("\"stm32f4-rom\"") << false << QByteArray();
}

void CommandsNodeTest::readsTheIdentity()
{
    QFETCH(QByteArray, node);
    QFETCH(bool, result);
    QFETCH(QByteArray, identity);

    NodeRig rig("{\"personality\": " + node + "}");
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    // Filled with a non-zero byte, so the terminating zero found below must come from the read.
    QByteArray buffer(184, 'X');
    QCOMPARE(rig.firmware->Read(rig.device, 0x08007000, 184, reinterpret_cast<quint8 *>(buffer.data()), 2), result);
    // Compares the text before the first zero: index 33 for the zemvar identity, index 0 for a
    // zeroed buffer, which gives the empty identity.
    QCOMPARE(buffer.left(buffer.indexOf('\0')), identity);
    // A second read finds the node in order again.
    QCOMPARE(rig.firmware->Read(rig.device, 0x08007000, 184, reinterpret_cast<quint8 *>(buffer.data()), 2), result);
    QCOMPARE(buffer.left(buffer.indexOf('\0')), identity);
}

void CommandsNodeTest::eraseSkipsRegionsThatCannotBeErased_data()
{
    QTest::addColumn<QByteArray>("personality");
    // ROM 2.2 types option bytes, OTP and device feature 'e' (read and write only).
    QTest::newRow("F405 ROM 2.2") << QByteArray("stm32f4-rom");
    // ROM 2.1 types them 'g', but they are not flash: erasing them with the
    // flash setting selected would be refused after the flash was erased.
    QTest::newRow("F407 ROM 2.1") << QByteArray("stm32f4-discovery");
}

void CommandsNodeTest::eraseSkipsRegionsThatCannotBeErased()
{
    QFETCH(QByteArray, personality);
    NodeRig rig("{\"personality\": \"" + personality + "\"}");
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    QSignalSpy tickSpy(rig.firmware.get(), &DfuFirmware::SetUpdateTick);
    QVERIFY(rig.firmware->EraseSectors(rig.device));
    // One tick for each entry in sectors, and the last one carries the total. This holds only if
    // sectors lists nothing that the erase passes over.
    QCOMPARE(tickSpy.count(), rig.device.sectors.size());
    QCOMPARE(tickSpy.last().at(0).toInt(), rig.device.sectors.size());
    QVERIFY(rig.firmware->lastError().isEmpty());
}

void CommandsNodeTest::leavingIsASuccessWhenTheNodeVanishes()
{
    NodeRig rig("{\"personality\": \"zemvar-node\"}");
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    QVERIFY(writeBlocks(*rig.firmware, rig.device, 1));
    // Follows the block of zeros because both work at APPLICATION; writing the zeros afterwards
    // would overwrite the start of the application.
    QVERIFY(NodeApplication::install(rig.firmware->backend(), 0, APPLICATION));
    QVERIFY2(rig.firmware->LeaveDfu(rig.device, APPLICATION), qPrintable(rig.firmware->lastError()));
    QVERIFY(rig.firmware->lastError().isEmpty());
    // The node no longer shows up in DFU mode, and yet the leave above had to return true with no
    // error text.
    QCOMPARE(rig.firmware->ScanDevices(), 0);
}

// Four shapes of read, each run with both ways of counting block numbers. All of them end within
// the 4096 bytes that the test writes.
void CommandsNodeTest::readsMemoryBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("blockOffset");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("length");
    const QList<QByteArray> offsets = {"transferSize", "requestLength"};
    for (const QByteArray &units : offsets) {
        const QByteArray name = " (block numbers in " + units + ")";
        QTest::newRow("one whole block" + name) << units << 0u << 1024u;
        // The 100-byte tail is where the units matter: block 3 counted in transfer sizes is offset
        // 3072, but counted in the request's length it would be 300.
        QTest::newRow("three blocks and a short tail" + name) << units << 0u << 3u * 1024 + 100;
        // Bytes 1500 to 1509 lie in block 1, starting 476 bytes into it.
        QTest::newRow("a few bytes inside a block" + name) << units << 1500u << 10u;
        // Takes 324 bytes from block 0, all 1024 of block 1 and 700 of block 2.
        QTest::newRow("unaligned start across blocks" + name) << units << 700u << 2048u;
    }
}

void CommandsNodeTest::readsMemoryBackAsWritten()
{
    QFETCH(QByteArray, blockOffset);
    QFETCH(quint32, offset);
    QFETCH(quint32, length);
    NodeRig rig(zemvar("\"blockOffset\": \"" + blockOffset + "\""));
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    QVERIFY(rig.firmware->EraseSectors(rig.device));
    QByteArray image(4 * 1024, '\0');
    // The block index is added because 1024 * 7 is a multiple of 256: without it all four blocks
    // would be equal and a read from the wrong block would pass. Byte 0 is 0, byte 1024 is 1.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + i / 1024) & 0xFF);
    for (quint32 i = 0; i < 4; ++i)
        QVERIFY(rig.firmware->WriteBlock(rig.device, APPLICATION,
                                         reinterpret_cast<const quint8 *>(image.constData()) + i * 1024, 1024, i));
    QByteArray read(int(length), '\x55');
    QVERIFY2(rig.firmware->ReadMemory(rig.device, APPLICATION + offset, length,
                                      reinterpret_cast<quint8 *>(read.data())),
             qPrintable(rig.firmware->lastError()));
    // Compared as hex so that a mismatch prints readable bytes.
    QCOMPARE(read.toHex(), image.mid(int(offset), int(length)).toHex());
    // The node is ready for the next request.
    QVERIFY(rig.firmware->SetAddressPointer(rig.device, APPLICATION));
}

void CommandsNodeTest::readOutsideTheMemoryIsRefused()
{
    NodeRig rig(zemvar(QByteArray("\"serial\": \"R1\"")));
    QVERIFY2(rig.open(), qPrintable(rig.firmware->lastError()));
    QByteArray read(2048, '\x55');
    QVERIFY(!rig.firmware->ReadMemory(rig.device, 0x20000000, 2048, reinterpret_cast<quint8 *>(read.data())));
    QVERIFY2(rig.firmware->lastError().contains(QStringLiteral("errTARGET")), qPrintable(rig.firmware->lastError()));
    // A failed read must clear the whole buffer; none of the 0x55 filling may remain for a caller
    // to take as data.
    QCOMPARE(read, QByteArray(2048, '\0'));
    // The refusal must not leave the node stuck in its error state: the next command has to work.
    QVERIFY(rig.firmware->SetAddressPointer(rig.device, APPLICATION));
}

QTEST_GUILESS_MAIN(CommandsNodeTest)
#include "tst_commands_node.moc"
