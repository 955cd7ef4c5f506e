// The memory-layout reader: every layout text real devices report, read into
// the sectors the DfuSe grammar gives, and the rules for odd texts.

#include "TestData.h"
#include "dfu/DfuError.h"
#include "dfu/MemoryLayout.h"

#include <QSet>
#include <QTest>

namespace {

// Sector sizes as runs: "4x16384,1x65536".
QString sizeRuns(const QList<MemorySector> &sectors)
{
    // One pass over the list: a run is written out when the sector size changes or the list ends.
    // Only neighbours of equal size are joined, whatever their address or type letter, so 16K,
    // 64K, 16K gives three runs.
    QStringList runs;
    quint32 size = 0;
    int count = 0;
    for (const MemorySector &s : sectors) {
        // The count guard skips the first sector, which has no earlier size to differ from;
        // without it the text would begin with "0x0".
        if (count > 0 && s.size != size) {
            runs << QStringLiteral("%1x%2").arg(count).arg(size);
            count = 0;
        }
        size = s.size;
        ++count;
    }
    // No later sector closes the last run, so it is added here. An empty list leaves the count at
    // 0 and gives an empty text, which the rows without sectors expect.
    if (count > 0)
        runs << QStringLiteral("%1x%2").arg(count).arg(size);
    return runs.join(QLatin1Char(','));
}

// One layout text with the sectors it must give. The count covers all groups and addresses of the
// text, and the kind is compared with the first sector only; for a count of 0 the test returns
// before it looks at addresses or kind.
struct Expected {
    const char *text;
    int count;
    quint32 first;
    // Start of the last sector, not the end of the memory: 64 sectors of 2048 bytes from
    // 0x08000000 give 0x08000000 + 63 * 2048 = 0x0801F800.
    quint32 last;
    // In the form of sizeRuns(), so groups of equal size merge: "03*016Ka,01*016Kg" becomes
    // "4x16384", and two separate blocks of 60 sectors of 64 KB become "120x65536".
    const char *sizes;
    MemoryKind kind;
};

// Every text of tests/data/layouts.tsv, worked out by hand from the grammar.
const Expected corpus[] = {
    {"@Internal Flash  /0x08000000/064*0002Kg", 64, 0x08000000, 0x0801F800, "64x2048", MemoryKind::InternalFlash},
    {"@Option Bytes  /0x1FFFF800/01*016 e", 1, 0x1FFFF800, 0x1FFFF800, "1x16", MemoryKind::OptionBytes},
    {"@Internal Flash  /0x08000000/128*002Kg", 128, 0x08000000, 0x0803F800, "128x2048", MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/128*0002Kg", 128, 0x08000000, 0x0803F800, "128x2048", MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg", 12, 0x08000000, 0x080E0000,
     "4x16384,1x65536,7x131072", MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,03*128Kg", 8, 0x08000000, 0x08060000,
     "4x16384,1x65536,3x131072", MemoryKind::InternalFlash},
    {"@Option Bytes  /0x1FFFC000/01*016 e", 1, 0x1FFFC000, 0x1FFFC000, "1x16", MemoryKind::OptionBytes},
    {"@OTP Memory /0x1FFF7800/01*512 e,01*016 e", 2, 0x1FFF7800, 0x1FFF7A00, "1x512,1x16", MemoryKind::OtpMemory},
    {"@Device Feature/0xFFFF0000/01*004 e", 1, 0xFFFF0000, 0xFFFF0000, "1x4", MemoryKind::DeviceFeature},
    {"@Internal Flash  /0x08000000/04*016Kg,01*64Kg,03*128Kg", 8, 0x08000000, 0x08060000,
     "4x16384,1x65536,3x131072", MemoryKind::InternalFlash},
    {"@Internal Flash   /0x08000000/64*02Kg", 64, 0x08000000, 0x0801F800, "64x2048", MemoryKind::InternalFlash},
    {"@Option Bytes   /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e", 2, 0x1FFF7800, 0x1FFFF800, "2x48",
     MemoryKind::OptionBytes},
    {"@Internal Flash   /0x08000000/256*02Kg", 256, 0x08000000, 0x0807F800, "256x2048", MemoryKind::InternalFlash},
    {"@Internal Flash   /0x08000000/16*128Kg", 16, 0x08000000, 0x081E0000, "16x131072", MemoryKind::InternalFlash},
    {"@Option Bytes   /0x5200201C/01*128 e", 1, 0x5200201C, 0x5200201C, "1x128", MemoryKind::OptionBytes},
    {"@Internal Flash   /0x08000000/256*08Kg", 256, 0x08000000, 0x081FE000, "256x8192", MemoryKind::InternalFlash},
    {"@OTP Memory   /0x08FFF000/01*1024 e", 1, 0x08FFF000, 0x08FFF000, "1x1024", MemoryKind::OtpMemory},
    {"@Option Bytes  /0x1FF80000/01*032 e", 1, 0x1FF80000, 0x1FF80000, "1x32", MemoryKind::OptionBytes},
    {"@DATA Memory /0x08080000/2*3Ke", 2, 0x08080000, 0x08080C00, "2x3072", MemoryKind::OtherMemory},
    {"@DATA Memory /0x08080000/02*004Ke", 2, 0x08080000, 0x08081000, "2x4096", MemoryKind::OtherMemory},
    {"@Internal Flash  /0x08000000/0128*0002Kg", 128, 0x08000000, 0x0803F800, "128x2048", MemoryKind::InternalFlash},
    {"@Option Bytes  /0x1FFF7800/01*040 e", 1, 0x1FFF7800, 0x1FFF7800, "1x40", MemoryKind::OptionBytes},
    {"@Internal Flash  /0x08000000/512*002Kg", 512, 0x08000000, 0x080FF800, "512x2048", MemoryKind::InternalFlash},
    {"@Option Bytes  /0x1FFFF800/01*016 g", 1, 0x1FFFF800, 0x1FFFF800, "1x16", MemoryKind::OptionBytes},
    {"@Internal Flash  /0x08000000/128*001Kg", 128, 0x08000000, 0x0801FC00, "128x1024", MemoryKind::InternalFlash},
    {"@Option byte   /0x1FFFC000/01*4096 g", 1, 0x1FFFC000, 0x1FFFC000, "1x4096", MemoryKind::OtherMemory},
    {"@Option byte   /0x1FFFC000/01*512 g", 1, 0x1FFFC000, 0x1FFFC000, "1x512", MemoryKind::OtherMemory},
    {"@Internal Flash   /0x08000000/03*016Ka,01*016Kg,01*064Kg,07*128Kg", 12, 0x08000000, 0x080E0000,
     "4x16384,1x65536,7x131072", MemoryKind::InternalFlash},
    {"@DCT Flash   /0x00000000/01*016Kg", 1, 0x00000000, 0x00000000, "1x16384", MemoryKind::OtherMemory},
    {"@Serial Flash   /0x00000000/256*004Kg", 256, 0x00000000, 0x000FF000, "256x4096", MemoryKind::OtherMemory},
    {"@Flash /0x90000000/64*4Kg/0x90040000/60*64Kg/0x90400000/60*64Kg", 184, 0x90000000, 0x907B0000,
     "64x4096,120x65536", MemoryKind::OtherMemory},
    {"@External Flash /0x90000000/1001*128Kg,3*128Kg,20*128Ka", 1024, 0x90000000, 0x97FE0000, "1024x131072",
     MemoryKind::OtherMemory},
    {"@Internal Flash   /0x08000000/8*001Ka,120*001Kg", 128, 0x08000000, 0x0801FC00, "128x1024",
     MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/04*032Kg,01*128Kg,07*256Kg", 12, 0x08000000, 0x081C0000,
     "4x32768,1x131072,7x262144", MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/256*04Kg", 256, 0x08000000, 0x080FF000, "256x4096", MemoryKind::InternalFlash},
    {"@Internal Flash  /0x08000000/01*128Kg", 1, 0x08000000, 0x08000000, "1x131072", MemoryKind::InternalFlash},
    {"@Internal Flash /0x00000000/1*008Ka,15*008Kg", 16, 0x00000000, 0x0001E000, "16x8192", MemoryKind::InternalFlash},
    // Not DfuSe layouts: no sectors.
    {"STM32duino bootloader v1.0  Upload to Flash 0x8002000", 0, 0, 0, "", MemoryKind::OtherMemory},
    {"Internal Flash", 0, 0, 0, "", MemoryKind::OtherMemory},
};

} // namespace

// Qt Test runs the private slots in order and calls a slot ending in _data first, to fill the rows
// of the slot it is named after. The tests keep no state between them; each one parses its own
// text.
class TestMemoryLayout : public QObject {
    Q_OBJECT

private slots:
    void corpusIsCovered();
    void corpusLayouts_data();
    void corpusLayouts();
    void rules_data();
    void rules();
    void sectorsFollowOneAnother();
    void typeLetters_data();
    void typeLetters();
    void unreadable_data();
    void unreadable();
};

// Every text of the layout data file has a row in the table above.
void TestMemoryLayout::corpusIsCovered()
{
    const QStringList texts = testdata::layoutTexts();
    // Without a lower bound an empty or shortened data file would pass, because the loop below
    // would have little or nothing to look up.
    QVERIFY2(texts.size() >= 30, qPrintable("too few layout texts in " + testdata::path("layouts.tsv")));
    QSet<QString> known;
    for (const Expected &row : corpus)
        known.insert(QString::fromLatin1(row.text));
    // The check goes one way: a text in the file needs a row in the table, while a row absent from
    // the file is accepted. Texts must match exactly, so "64*0002Kg" and "64*02Kg" need separate
    // rows.
    for (const QString &text : texts)
        QVERIFY2(known.contains(text), qPrintable(text));
}

void TestMemoryLayout::corpusLayouts_data()
{
    // The columns must be declared before the rows, and each row must stream its values in this
    // order and with these types. The kind travels as an int, so the enum needs no registration as
    // a Qt metatype.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("last");
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<int>("kind");
    for (const Expected &row : corpus)
        QTest::newRow(row.text) << QString::fromLatin1(row.text) << row.count << row.first << row.last
                                << QString::fromLatin1(row.sizes) << int(row.kind);
}

void TestMemoryLayout::corpusLayouts()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(quint32, first);
    QFETCH(quint32, last);
    QFETCH(QString, sizes);
    QFETCH(int, kind);
    // Alternate setting 2 rather than 0, so that the last check can tell a number passed through
    // from a field left at zero.
    const QList<MemorySector> sectors = MemoryLayout::parse(text, 2);
    QCOMPARE(sectors.size(), count);
    QCOMPARE(sizeRuns(sectors), sizes);
    // first() and last() need a non-empty list, so a text without sectors ends here, after its
    // count and empty run text have been compared.
    if (count == 0)
        return;
    QCOMPARE(sectors.first().address, first);
    // This address depends on every earlier size. For 4 * 16 KB, 64 KB and 7 * 128 KB the last
    // sector starts 64 + 64 + 6 * 128 = 896 KB in, at 0x080E0000.
    QCOMPARE(sectors.last().address, last);
    QCOMPARE(int(sectors.first().kind), kind);
    QCOMPARE(sectors.first().alternate, quint8(2));
}

// Texts that show one rule each: count, size in bytes, name, address.
void TestMemoryLayout::rules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    const int flash = int(MemoryKind::InternalFlash);
    // Only the match ignores case: the kind is internal flash, but the sector keeps the name as
    // the device spelled it.
    QTest::newRow("name matched without case")
        << "@internal flash/0x08000000/01*016Kg" << 1 << 0x08000000u << "1x16384" << "internal flash" << flash;
    // An unreadable first character costs only itself, so "x4" counts 4. A digit in that place
    // does count, as "2*3Ke" in the table above shows with its two sectors.
    QTest::newRow("count without its first character") << "@Internal Flash/0x08000000/x4*016Kg" << 4
                                                       << 0x08000000u << "4x16384" << "Internal Flash" << flash;
    // A group without a count is no error; it gives no sectors, just as a name without an address
    // does.
    QTest::newRow("empty count") << "@Internal Flash/0x08000000/*016Kg" << 0 << 0u << "" << "" << flash;
    QTest::newRow("name alone") << "@Internal Flash" << 0 << 0u << "" << "" << flash;
    QTest::newRow("no multiplier letter counts bytes") << "@Option Bytes/0x1FFFC000/01*016e" << 1 << 0x1FFFC000u
                                                       << "1x16" << "Option Bytes" << int(MemoryKind::OptionBytes);
    QTest::newRow("B counts bytes") << "@Option Bytes/0x1FFFC000/01*016Bg" << 1 << 0x1FFFC000u << "1x16"
                                    << "Option Bytes" << int(MemoryKind::OptionBytes);
    QTest::newRow("128-byte pages") << "@Internal Flash/0x08000000/1536*128g" << 1536 << 0x08000000u
                                    << "1536x128" << "Internal Flash" << flash;
    QTest::newRow("M multiplier") << "@Flash/0x90000000/02*1Mg" << 2 << 0x90000000u << "2x1048576" << "Flash"
                                  << int(MemoryKind::OtherMemory);
    // Without a multiplier the first small k leaves the size at 16 bytes, and the text is
    // accepted. A capital K or a blank before the k makes the parser throw, as unreadable_data()
    // shows.
    QTest::newRow("kk is not the unknown unit") << "@Flash/0x0/01*016kk" << 1 << 0u << "1x16" << "Flash"
                                                << int(MemoryKind::OtherMemory);
    QTest::newRow("address that does not convert") << "@Flash/zz/02*1Kg" << 2 << 0u << "2x1024" << "Flash"
                                                   << int(MemoryKind::OtherMemory);
    // The count stands although the size is unknown, so a sector of size 0 is a possible result of
    // the parser.
    QTest::newRow("size that does not convert") << "@Flash/0x0/02*xKg" << 2 << 0u << "2x0" << "Flash"
                                                << int(MemoryKind::OtherMemory);
    // 65537 is 65536 + 1, so 16 bits keep only the 1 and a single sector remains.
    QTest::newRow("count taken as 16 bits") << "@Flash/0x0/65537*1Kg" << 1 << 0u << "1x1024" << "Flash"
                                            << int(MemoryKind::OtherMemory);
    // 0xFFFF0000 + 64 KB is exactly 0x100000000. An end at that limit is allowed; a second such
    // sector is refused in unreadable_data().
    QTest::newRow("run ending at 4 GB") << "@Device Feature/0xFFFF0000/01*64Kg" << 1 << 0xFFFF0000u
                                        << "1x65536" << "Device Feature" << int(MemoryKind::DeviceFeature);
}

void TestMemoryLayout::rules()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(quint32, first);
    QFETCH(QString, sizes);
    QFETCH(QString, name);
    QFETCH(int, kind);
    const QList<MemorySector> sectors = MemoryLayout::parse(text, 0);
    QCOMPARE(sectors.size(), count);
    QCOMPARE(sizeRuns(sectors), sizes);
    if (count == 0)
        return;
    QCOMPARE(sectors.first().address, first);
    QCOMPARE(sectors.first().name, name);
    QCOMPARE(int(sectors.first().kind), kind);
}

// Addresses carry on across groups, indices restart in each group, and a
// further run starts at its own address.
void TestMemoryLayout::sectorsFollowOneAnother()
{
    const QList<MemorySector> sectors =
        MemoryLayout::parse(QStringLiteral("@OTP Memory /0x1FFF7800/02*512 e,01*016 e/0x1FFE7800/01*016 e"), 3);
    // The first two sectors lie 512 bytes apart, and the group after the comma continues at
    // 0x1FFF7A00 + 512 = 0x1FFF7C00. The last address is given by the text itself and may be lower
    // than those before it.
    const quint32 addresses[] = {0x1FFF7800, 0x1FFF7A00, 0x1FFF7C00, 0x1FFE7800};
    const qint32 indices[] = {0, 1, 0, 0};
    QCOMPARE(sectors.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(sectors.at(i).address, addresses[i]);
        QCOMPARE(sectors.at(i).index, indices[i]);
        QCOMPARE(sectors.at(i).alternate, quint8(3));
        // The name is stored without the leading @ and without the blank before the slash, and
        // sectors of every group carry it.
        QCOMPARE(sectors.at(i).name, QStringLiteral("OTP Memory"));
    }
}

void TestMemoryLayout::typeLetters_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("erasable");
    QTest::addColumn<bool>("writable");
    // The letters count up in three bits from a = 1: 1 is readable, 2 erasable, 4 writable. So e,
    // the fifth, is 4 + 1, readable and writable but not erasable, and g = 7 has all three.
    QTest::newRow("a") << "a" << true << false << false;
    QTest::newRow("b") << "b" << false << true << false;
    QTest::newRow("c") << "c" << true << true << false;
    QTest::newRow("d") << "d" << false << false << true;
    QTest::newRow("e") << "e" << true << false << true;
    QTest::newRow("f") << "f" << false << true << true;
    QTest::newRow("g") << "g" << true << true << true;
    // An unknown letter still gives a sector, but one with no access at all, rather than an error.
    QTest::newRow("outside a..g") << "x" << false << false << false;
}

void TestMemoryLayout::typeLetters()
{
    QFETCH(QString, letter);
    QFETCH(bool, readable);
    QFETCH(bool, erasable);
    QFETCH(bool, writable);
    const QList<MemorySector> sectors = MemoryLayout::parse(QStringLiteral("@Flash/0x0/1*1K") + letter, 0);
    QCOMPARE(sectors.size(), 1);
    QCOMPARE(sectors.first().size, 1024u);
    QCOMPARE(sectors.first().readable, readable);
    QCOMPARE(sectors.first().erasable, erasable);
    QCOMPARE(sectors.first().writable, writable);
}

void TestMemoryLayout::unreadable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    // Reasons are compared whole with what the exception carries, so a change to the wording or
    // spelling in the parser must be made here too.
    const QString unit = QStringLiteral("I dont know how to parse DFU decriptor");
    QTest::newRow("blank and k") << "@Option Bytes/0x1FFFC000/01*016 k" << unit;
    QTest::newRow("Kk") << "@Internal Flash/0x08000000/01*016Kk" << unit;
    // A bad group fails the whole text; the sector read from the group before it is not returned.
    QTest::newRow("k in a later group") << "@Internal Flash/0x08000000/01*016Kg,01*016 k" << unit;
    QTest::newRow("past 4 GB") << "@Device Feature/0xFFFF0000/02*64Kg"
                               << "the memory layout reaches past address 0xFFFFFFFF";
    // 4096 MB is 2^32 bytes, which a 32-bit size cannot hold, so this sector is refused even
    // though it would end exactly at 4 GB.
    QTest::newRow("a 4 GB sector") << "@Flash/0x0/1*4096Mg" << "the memory layout reaches past address 0xFFFFFFFF";
    // Each count fits 16 bits, so neither wraps; the sum of 65535 + 2 = 65537 is what passes the
    // limit.
    QTest::newRow("too many sectors") << "@Flash/0x0/65535*1Bg,2*1Bg"
                                      << "the memory layout names more than 65536 sectors";
}

void TestMemoryLayout::unreadable()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    // QFAIL is reached only when parse() returns normally. It records the failure and leaves the
    // function, so a text that is read by mistake cannot pass for want of an exception.
    try {
        MemoryLayout::parse(text, 0);
        QFAIL("the text was read");
    } catch (const DfuError &error) {
        QCOMPARE(QString::fromStdString(error.what()), reason);
    }
}

QTEST_APPLESS_MAIN(TestMemoryLayout)
#include "tst_memorylayout.moc"
