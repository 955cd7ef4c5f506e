// The whole firmware update against the scripted vendor library: the order of
// the progress signals among the requests, the block count and padding, and
// how refusals, lost devices and files or devices that do not fit end it.

#include "LogCapture.h"
#include "ScriptedDfuLibrary.h"
#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "firmware/DfuSeFile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Lets a QVariant hold the sector list, which addColumn and QFETCH need for the "sectors" column.
Q_DECLARE_METATYPE(QList<MemorySector>)

namespace {

constexpr quint32 FLASH = 0x08000000;
// 8192 bytes, so two sectors from FLASH end at 0x08003FFF, the range the refusal messages name.
constexpr quint32 SECTOR_SIZE = 0x2000;
// The pause the update keeps between the last block and the leave request.
constexpr qint64 LEAVE_PAUSE_MS = 100;

// The memory kind follows from the alternate setting, while the name stays the same for all
// sectors.
MemorySector sector(quint32 address, quint32 size, quint8 alternate = 0, bool writable = true,
                    bool erasable = true)
{
    MemorySector s;
    s.kind = alternate == 0 ? MemoryKind::InternalFlash : MemoryKind::OtherMemory;
    s.name = QStringLiteral("Internal Flash");
    s.address = address;
    s.size = size;
    s.alternate = alternate;
    s.writable = writable;
    s.erasable = erasable;
    return s;
}

// Two adjacent 8 KB sectors: an image of more than 8 KB needs both.
QList<MemorySector> twoSectors()
{
    return {sector(FLASH, SECTOR_SIZE), sector(FLASH + SECTOR_SIZE, SECTOR_SIZE)};
}

// Image bytes that are never 0xFF, so padding cannot pass for image.
QByteArray pattern(int size)
{
    // The values stay within 0 to 250 and repeat every 251 bytes. As 2048 leaves a remainder of 40
    // there, neighbouring blocks differ, and a block sent twice or in the wrong order shows in the
    // comparison.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 251);
    return bytes;
}

// Pads to eight digits as the trace entries need: 0x8002000 becomes "08002000".
QString hex8(quint32 value)
{
    return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// The vendor fake, with every DNLOAD and progress signal written to one trace
// in the order they happen ("erase@08000000", "block=2", "tick=0", ...), the
// data blocks' bytes kept, and one request made to fail on demand.
class TracingLibrary : public ScriptedDfuLibrary {
public:
    QStringList trace;
    QList<qint64> times; // milliseconds since start, one per trace entry
    QByteArray written;  // the data blocks' bytes, in order
    // Kept apart from the bytes, because the joined bytes alone would not show where one block
    // ends and the next begins.
    QList<quint32> blockLengths;
    // "refuse <entry>" answers that request with dfuERROR; "lose <entry>"
    // fails it and everything after it as an unplugged device does. An
    // entry followed by "#n" means its n-th occurrence.
    QString fault;
    // Never cleared once set, so each later request of the update fails as well.
    bool gone = false;

    TracingLibrary() { clock_.start(); }

    // Both lists grow together, so one index finds an event and its time; the check of the pause
    // relies on this.
    void note(const QString &entry)
    {
        trace << entry;
        times << clock_.elapsed();
    }

    quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length, quint16 block) override
    {
        const QString entry = describe(buffer, length, block);
        // Noted before the outcome is decided, so a refused or lost request is still in the trace.
        // Its bytes count as written for the same reason.
        note(entry);
        if (block >= dfu::DFUSE_FIRST_DATA_BLOCK) {
            written.append(reinterpret_cast<const char *>(buffer), int(length));
            blockLengths << length;
        }
        // Runs even for a lost device, so that the call log stays complete.
        const quint32 code = ScriptedDfuLibrary::STDFU_Dnload(handle, buffer, length, block);
        if (gone)
            return STDFU_NODEVICE;
        // Counting starts at 1. In a whole update "pointer@08000000" comes twice: #1 before the
        // first block and #2 before the leave request.
        const int occurrence = ++seen_[entry];
        // A refusal is not a return code: the DNLOAD itself succeeds, and the queued reply makes
        // the next GETSTATUS report dfuERROR. Without a number the fault strikes every time the
        // entry occurs.
        if (fault == QStringLiteral("refuse %1").arg(entry)
            || fault == QStringLiteral("refuse %1#%2").arg(entry).arg(occurrence))
            statuses.enqueue(DfuStatus{dfu::errTARGET, 0, dfu::dfuERROR, 0});
        if (fault == QStringLiteral("lose %1").arg(entry)) {
            gone = true;
            return STDFU_NODEVICE;
        }
        // A node told to leave answers once from manifestation, then detaches.
        if (entry == QStringLiteral("leave"))
            statuses.enqueue(DfuStatus{dfu::OK, 0, dfu::dfuMANIFEST, 0});
        return code;
    }

    quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) override
    {
        // The base call comes first so that the request is logged, even though a lost device's
        // answer replaces its code.
        const quint32 code = ScriptedDfuLibrary::STDFU_Getstatus(handle, status);
        return gone ? STDFU_NODEVICE : code;
    }

    quint32 STDFU_Clrstatus(DfuHandle *handle) override
    {
        const quint32 code = ScriptedDfuLibrary::STDFU_Clrstatus(handle);
        return gone ? STDFU_NODEVICE : code;
    }

    quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration, quint32 interface,
                                             quint32 alternate) override
    {
        const quint32 code
            = ScriptedDfuLibrary::STDFU_SelectCurrentConfiguration(handle, configuration, interface, alternate);
        return gone ? STDFU_NODEVICE : code;
    }

private:
    static QString describe(const quint8 *buffer, quint32 length, quint16 block)
    {
        // Data blocks are told apart by number alone; what remains can be a command or the leave
        // request.
        if (block >= dfu::DFUSE_FIRST_DATA_BLOCK)
            return QStringLiteral("block=%1").arg(block);
        if (block == dfu::DFUSE_COMMAND_BLOCK && length == 0)
            return QStringLiteral("leave");
        // A command is one code byte and then the address, low byte first: 00 20 00 08 after the
        // code reads as 08002000.
        if (block == dfu::DFUSE_COMMAND_BLOCK && length == quint32(dfu::DFUSE_COMMAND_LENGTH)) {
            const QString at = hex8(qFromLittleEndian<quint32>(buffer + 1));
            if (buffer[0] == dfu::DFUSE_CMD_ERASE)
                return QStringLiteral("erase@") + at;
            if (buffer[0] == dfu::DFUSE_CMD_SET_ADDRESS_POINTER)
                return QStringLiteral("pointer@") + at;
        }
        // An unexpected request gets a text of its own, which then breaks the comparison with the
        // expected trace.
        return QStringLiteral("dnload block=%1 len=%2").arg(block).arg(length);
    }

    QElapsedTimer clock_;
    QHash<QString, int> seen_;
};

// One service object over the tracing fake, and an open device record filled
// by hand, as a scan leaves it.
struct Rig {
    // Must stay declared before firmware, whose initialiser uses it. Members are destroyed in
    // reverse order, so the library also outlives the signals that write to it.
    std::shared_ptr<TracingLibrary> library = std::make_shared<TracingLibrary>();
    DfuFirmware firmware{DfuBackend{nullptr, library, QStringLiteral("scripted"), QString()}};
    DfuDevice device;

    Rig(quint16 transferSize, const QList<MemorySector> &sectors)
    {
        // Zero marks the record as open. A bare handle is enough, since the fake does not look at
        // handles.
        device.closed = 0;
        device.handle = std::make_shared<DfuLibraryHandle>();
        device.transferSize = transferSize;
        device.sectors = sectors;
        // The lambdas run directly inside the emit, which puts each signal at its true place among
        // the requests. They hold a plain pointer, so the service does not extend the fake's life.
        TracingLibrary *lib = library.get();
        QObject::connect(&firmware, &DfuFirmware::UpdateMessage, [lib](const QString &m) { lib->note(m); });
        QObject::connect(&firmware, &DfuFirmware::SetMaxBlocks,
                         [lib](int n) { lib->note(QStringLiteral("max=%1").arg(n)); });
        QObject::connect(&firmware, &DfuFirmware::SetUpdateTick,
                         [lib](int n) { lib->note(QStringLiteral("tick=%1").arg(n)); });
    }
};

// Gives an empty text when the file cannot be opened or takes fewer bytes than asked.
QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("image.dfu"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A file whose element states statedSize bytes but holds only its image and
// the suffix after it.
QByteArray withStatedSize(QByteArray file, quint32 statedSize)
{
    // Through a local buffer: GCC 12 at -O3 misreads a write into
    // file.data() as overflowing (-Wstringop-overflow).
    uchar size[4];
    qToLittleEndian(statedSize, size);
    // Four bytes replace four, so everything after the field keeps its offset.
    file.replace(DfuSeFile::ElementSizeOffset, 4, reinterpret_cast<const char *>(size), 4);
    return file;
}

} // namespace

class UpdateTest : public QObject {
    Q_OBJECT

private slots:
    void runsInOrder_data();
    void runsInOrder();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void refusedWithoutAnOpenNode();
};

// Each row gives the complete trace. Two counts run differently in it: for erasing, max is the
// number of sectors and ticks start at 1; for writing, max is the index of the last block and
// ticks start at 0.
void UpdateTest::runsInOrder_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("transferSize");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<int>("imageBytesSent");
    QTest::addColumn<int>("paddingSent");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("errorNames");

    const QString erased = QStringLiteral("Erasing..., max=2, erase@08000000, tick=1, erase@08002000, tick=2");
    const QString first = QStringLiteral("Erasing..., max=1, erase@08000000, tick=1");
    // 10,000 bytes need five blocks of 2048, which is 10,240 bytes, so 240 are padding and the
    // last index is 4.
    QTest::newRow("10,000 bytes in 2 KB blocks: five, the last one padded")
        << 10000 << 2048 << true << QString()
        << erased + ", Writing firmware..., max=4, pointer@08000000, block=2, tick=0, block=3, tick=1,"
                    " block=4, tick=2, block=5, tick=3, block=6, tick=4, pointer@08000000, leave, Done"
        << 10000 << 240 << true << QString();
    // 3072 / 1024 is exactly 3, so the last index is 2 and no fourth block of pure padding may
    // follow.
    QTest::newRow("a whole number of blocks goes without padding")
        << 3072 << 1024 << true << QString()
        << first + ", Writing firmware..., max=2, pointer@08000000, block=2, tick=0, block=3, tick=1,"
                    " block=4, tick=2, pointer@08000000, leave, Done"
        << 3072 << 0 << true << QString();
    // The one block has index 0, hence max=0, and carries 2048 - 1 = 2047 bytes of padding.
    QTest::newRow("one byte makes one whole block")
        << 1 << 2048 << true << QString()
        << first + ", Writing firmware..., max=0, pointer@08000000, block=2, tick=0, pointer@08000000, leave, Done"
        << 1 << 2047 << true << QString();
    // The sector count is still announced but no erase tick follows. Two blocks hold 2048 bytes,
    // of which 548 are padding.
    QTest::newRow("without erase the messages stay, the erase requests go")
        << 1500 << 1024 << false << QString()
        << "Erasing..., max=1, Writing firmware..., max=1, pointer@08000000, block=2, tick=0, block=3, tick=1,"
           " pointer@08000000, leave, Done"
        << 1500 << 548 << true << QString();
    // Only the sectors the image's blocks overlap are erased.
    QTest::newRow("an image of the first sector and one byte erases both")
        << int(SECTOR_SIZE) + 1 << 2048 << true << QString()
        << erased + ", Writing firmware..., max=4, pointer@08000000, block=2, tick=0, block=3, tick=1,"
                    " block=4, tick=2, block=5, tick=3, block=6, tick=4, pointer@08000000, leave, Done"
        << int(SECTOR_SIZE) + 1 << 2047 << true << QString();
    // The first sector is already erased when the second is refused, so one tick appears and the
    // error names the second address.
    QTest::newRow("a refused erase ends before any block, without leaving")
        << 10000 << 2048 << true << QStringLiteral("refuse erase@08002000")
        << "Erasing..., max=2, erase@08000000, tick=1, erase@08002000, Done" << 0 << 0 << false
        << QStringLiteral("0x08002000");
    // Blocks 2, 3 and 4 went out, 3 * 2048 = 6144 bytes with the refused one. Block 4 starts two
    // blocks into the flash, at 0x08001000.
    QTest::newRow("a refused block ends the writing, without leaving")
        << 10000 << 2048 << true << QStringLiteral("refuse block=4")
        << erased + ", Writing firmware..., max=4, pointer@08000000, block=2, tick=0, block=3, tick=1, block=4, Done"
        << 6144 << 0 << false << QStringLiteral("0x08001000");
    // The refusal comes before any data, so nothing is written although both sectors have been
    // erased.
    QTest::newRow("a refused first address pointer writes no block")
        << 10000 << 2048 << true << QStringLiteral("refuse pointer@08000000#1")
        << erased + ", Writing firmware..., max=4, pointer@08000000, Done" << 0 << 0 << false
        << QStringLiteral("0x08000000");
    // The lost block counts among the 2 * 2048 = 4096 bytes sent, and the error names its start,
    // 0x08000800.
    QTest::newRow("a device lost in the middle of a block")
        << 10000 << 2048 << true << QStringLiteral("lose block=3")
        << erased + ", Writing firmware..., max=4, pointer@08000000, block=2, tick=0, block=3, Done"
        << 4096 << 0 << false << QStringLiteral("0x08000800");
    // The firmware is in place and the node starts it at its next power-up,
    // so the update succeeds; lastError() still tells why the node stayed.
    QTest::newRow("a leave whose address pointer is refused still succeeds")
        << 1024 << 1024 << true << QStringLiteral("refuse pointer@08000000#2")
        << first + ", Writing firmware..., max=0, pointer@08000000, block=2, tick=0, pointer@08000000, Done"
        << 1024 << 0 << true << QStringLiteral("0x08000000");
}

void UpdateTest::runsInOrder()
{
    QFETCH(int, imageSize);
    QFETCH(int, transferSize);
    QFETCH(bool, erase);
    QFETCH(QString, fault);
    QFETCH(QString, trace);
    QFETCH(int, imageBytesSent);
    QFETCH(int, paddingSent);
    QFETCH(bool, result);
    QFETCH(QString, errorNames);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray file = DfuSeFile::build(FLASH, pattern(imageSize));
    const QString path = writeFile(dir, file);
    QVERIFY(!path.isEmpty());
    const QByteArray image = DfuSeFile::check(file).image.data;
    // left() quietly returns the whole image when asked for more, so a count that is too large in
    // a row would go unnoticed without this.
    QVERIFY(imageBytesSent <= image.size());

    Rig rig(quint16(transferSize), twoSectors());
    rig.library->fault = fault;
    LogCapture log;
    QCOMPARE(rig.firmware.UpdateFirmware(rig.device, path, erase), result);

    // Comparing the whole trace as one text catches missing, extra and swapped entries alike.
    QCOMPARE(rig.library->trace.join(QStringLiteral(", ")), trace);
    // The padding must be 0xFF and come after the image; for 10,000 bytes, these are the last 240
    // of 10,240.
    QCOMPARE(rig.library->written, image.left(imageBytesSent) + QByteArray(paddingSent, '\xFF'));
    for (quint32 length : qAsConst(rig.library->blockLengths))
        QCOMPARE(length, quint32(transferSize));
    if (errorNames.isEmpty())
        QVERIFY2(rig.firmware.lastError().isEmpty(), qPrintable(rig.firmware.lastError()));
    else
        QVERIFY2(rig.firmware.lastError().contains(errorNames), qPrintable(rig.firmware.lastError()));

    // The leave request waits for the flash to settle after the last block.
    const int leave = rig.library->trace.lastIndexOf(QStringLiteral("leave"));
    // The entries before "leave" are the last tick and then the second address pointer, so the
    // pause is measured between those two. Rows that never leave give -1 and skip the check.
    if (leave > 1) {
        const qint64 pause = rig.library->times.at(leave - 1) - rig.library->times.at(leave - 2);
        QVERIFY2(pause >= LEAVE_PAUSE_MS, qPrintable(QStringLiteral("paused %1 ms").arg(pause)));
    }
    QCOMPARE(rig.device.closed, 0); // the record stays open whatever happened
}

// A row with a single error text expects exactly that message, unless its transfer size is 0;
// otherwise each text must occur somewhere in the message.
void UpdateTest::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file at the path
    QTest::addColumn<int>("transferSize");
    QTest::addColumn<QList<MemorySector>>("sectors");
    QTest::addColumn<QStringList>("errorNames");

    const QByteArray fits = DfuSeFile::build(FLASH, pattern(100));
    QByteArray badVersion = fits;
    badVersion[DfuSeFile::VersionOffset] = 2;
    // The two adjacent sectors appear in the messages as one joined range.
    const QString flash = QStringLiteral("0x08000000..0x08003FFF");

    QTest::newRow("no file") << QByteArray() << 2048 << twoSectors() << QStringList{"File open error"};
    QTest::newRow("not a DfuSe file") << QByteArray(400, 'x') << 2048 << twoSectors()
                                      << QStringList{"Could not load config file"};
    QTest::newRow("a DfuSe version the reader refuses")
        << badVersion << 2048 << twoSectors() << QStringList{"DFU file version must be 1"};
    QTest::newRow("a device record without a transfer size")
        << fits << 0 << twoSectors() << QStringList{"transfer size"};
    // 0x3000 + 0x1001 - 1 = 0x4000, so just the last byte lies outside the flash.
    QTest::newRow("an image running past the end of the flash")
        << DfuSeFile::build(FLASH + 0x3000, pattern(0x1001)) << 2048 << twoSectors()
        << QStringList{"0x08003000..0x08004000", flash};
    // Eight bytes from four below the flash end at 0x08000003: the end fits and the start does
    // not.
    QTest::newRow("an image starting below the flash")
        << DfuSeFile::build(FLASH - 4, pattern(8)) << 2048 << twoSectors()
        << QStringList{"0x07FFFFFC..0x08000003", flash};
    // The second range is the memory that remains usable once the read-only sector is left out.
    QTest::newRow("an image in a sector that cannot be written")
        << DfuSeFile::build(FLASH + SECTOR_SIZE, pattern(16)) << 2048
        << QList<MemorySector>{sector(FLASH, SECTOR_SIZE), sector(FLASH + SECTOR_SIZE, SECTOR_SIZE, 0, false)}
        << QStringList{"0x08002000..0x0800200F", "0x08000000..0x08001FFF"};
    // The update is asked to erase, so a sector that can be written but not erased does not count
    // as usable here.
    QTest::newRow("an image in a sector that cannot be erased")
        << DfuSeFile::build(FLASH, pattern(16)) << 2048
        << QList<MemorySector>{sector(FLASH, SECTOR_SIZE, 0, true, false), sector(FLASH + SECTOR_SIZE, SECTOR_SIZE)}
        << QStringList{"0x08000000..0x0800000F", "0x08002000..0x08003FFF"};
    // The address does exist in the device's map, but under alternate 1, so the message lists only
    // the flash of alternate 0.
    QTest::newRow("an image for memory of another alternate setting")
        << DfuSeFile::build(0x1FFF7800, pattern(16)) << 2048
        << (twoSectors() << sector(0x1FFF7800, 0x200, 1))
        << QStringList{"0x1FFF7800..0x1FFF780F", flash};
    // Both ends of the image lie in a sector and only 0x08002000 to 0x08003FFF between them is
    // missing, so a check of the two ends alone would let it through.
    QTest::newRow("an image across a gap between two sectors")
        << DfuSeFile::build(FLASH + 0x1000, pattern(0x4000)) << 2048
        << QList<MemorySector>{sector(FLASH, SECTOR_SIZE), sector(FLASH + 0x4000, SECTOR_SIZE)}
        << QStringList{"0x08001000..0x08004FFF", "0x08000000..0x08001FFF, 0x08004000..0x08005FFF"};
    // What a failed build packs: the erase would leave the node without firmware.
    QTest::newRow("an empty image") << DfuSeFile::build(FLASH, QByteArray()) << 2048 << twoSectors()
                                    << QStringList{"empty", "nothing to write"};
    // The image itself fits. Its 0x3FE0 bytes need eight blocks of 2048, 0x4000 bytes in all, and
    // from offset 0x10 these end at 0x400F, past the last flash byte 0x3FFF.
    QTest::newRow("a last block padded past the end of the flash")
        << DfuSeFile::build(FLASH + 0x10, pattern(0x4000 - 0x20)) << 2048 << twoSectors()
        << QStringList{"0x08000010..0x08003FEF", "padded", "0x0800400F", flash};
    // The stated size is one byte more than the 100 that are there, the smallest overrun.
    QTest::newRow("an element running into the suffix")
        << withStatedSize(DfuSeFile::build(FLASH, pattern(100)), 101) << 2048 << twoSectors()
        << QStringList{"Element size error: the element declares 101 bytes, the file holds 100 before its suffix"};
    // 100 bytes are 0x64, so the image ends at 0x08000063; with no sectors the message says "none"
    // in place of a range.
    QTest::newRow("a device without a memory map")
        << fits << 2048 << QList<MemorySector>() << QStringList{"0x08000000..0x08000063", "none"};
}

void UpdateTest::refusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, file);
    QFETCH(int, transferSize);
    QFETCH(QList<MemorySector>, sectors);
    QFETCH(QStringList, errorNames);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The missing file is only a name in the new folder, so opening it must fail.
    const QString path = file.isEmpty() ? dir.filePath(QStringLiteral("missing.dfu")) : writeFile(dir, file);
    QVERIFY(!path.isEmpty());

    Rig rig(quint16(transferSize), sectors);
    QSignalSpy messages(&rig.firmware, &DfuFirmware::UpdateMessage);
    QSignalSpy maxima(&rig.firmware, &DfuFirmware::SetMaxBlocks);
    QSignalSpy ticks(&rig.firmware, &DfuFirmware::SetUpdateTick);
    LogCapture log;
    QVERIFY(!rig.firmware.UpdateFirmware(rig.device, path, true));

    // The base class log is checked because it also holds status, select and clear requests, which
    // the trace leaves out.
    QCOMPARE(rig.library->calls, QStringList());
    QCOMPARE(messages.count(), 0);
    QCOMPARE(maxima.count(), 0);
    QCOMPARE(ticks.count(), 0);
    const QString error = rig.firmware.lastError();
    // A file the reader refuses gives exactly the reader's message.
    if (errorNames.size() == 1 && transferSize > 0)
        QCOMPARE(error, errorNames.first());
    // Checking the texts one by one leaves the wording between them free.
    for (const QString &name : errorNames)
        QVERIFY2(error.contains(name), qPrintable(error));
}

// The window enables Update after a failed open too: the reason must then be
// the missing node, not the file.
void UpdateTest::refusedWithoutAnOpenNode()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, DfuSeFile::build(FLASH, pattern(100)));
    Rig rig(2048, QList<MemorySector>());
    // The file is valid and the sector list is empty, so the expected message proves that the
    // closed record is noticed before the memory map is compared.
    rig.device.close();
    QSignalSpy messages(&rig.firmware, &DfuFirmware::UpdateMessage);
    LogCapture log;
    QVERIFY(!rig.firmware.UpdateFirmware(rig.device, path, true));
    QCOMPARE(rig.library->calls, QStringList());
    QCOMPARE(messages.count(), 0);
    QCOMPARE(rig.firmware.lastError(), QStringLiteral("No node is open. Press Scan first."));
    // The reason must reach the log as well as lastError().
    QVERIFY(log.contains(rig.firmware.lastError()));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(UpdateTest)
#include "tst_update.moc"
