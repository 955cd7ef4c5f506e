// The node's layout-text parser, on constructed cases and on every layout
// text that real devices report (tests/data/layouts.tsv).
#include "TestData.h"
#include "simnode/NodeLayout.h"
#include "simnode/SimulatedNode.h"

#include <QHash>
#include <QtTest>

using simnode::NodeLayout;
using simnode::MemorySegment;

namespace {

// "0xADDR/count*bytes<letter>,..." per contiguous run, runs separated by a
// space; the letter is the access mask written back as a type letter.
QString canonical(const NodeLayout &layout)
{
    // Runs are split by comparing addresses and not by how the text was grouped, so separately
    // addressed parts that touch come out as one run.
    QStringList runs;
    QString run;
    // No 32-bit address can equal this value, so the first segment always opens a new run.
    uint64_t end = ~uint64_t(0);
    for (const MemorySegment &s : layout.segments()) {
        if (s.address != end) {
            if (!run.isEmpty())
                runs << run;
            // toUpper gives upper-case digits but also turns the prefix into 0X, which the replace
            // puts back; 0x10 becomes 0x00000010.
            run = QStringLiteral("0x%1/").arg(s.address, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
        } else {
            run += ',';
        }
        // Access 1 gives 'a' and access 7 gives 'g'.
        run += QStringLiteral("%1*%2%3").arg(s.count).arg(s.sectorSize).arg(QChar('a' + s.access - 1));
        end = s.end();
    }
    // The loop stores a run only when the next one begins, so the last is added here. Without
    // segments nothing is added and the result is an empty string, as the rows without memory
    // expect.
    if (!run.isEmpty())
        runs << run;
    return runs.join(' ');
}

struct Expected {
    const char *name;
    const char *layout;
};

// What each corpus text means, worked out by hand from the text.
const QHash<QString, Expected> &corpusExpectations()
{
    // Built on the first call and shared by later ones, so an iterator from one call can be
    // compared with end() from another. The key is the exact text, so two spaces or three before
    // the slash make different entries. Numbers are decimal despite leading zeros: 064*0002Kg is
    // 64 sectors of 2 * 1024 = 2048 bytes. A space in place of the multiplier means plain bytes,
    // so "016 e" is 16.
    static const QHash<QString, Expected> table = {
        {"@Internal Flash  /0x08000000/064*0002Kg", {"Internal Flash", "0x08000000/64*2048g"}},
        {"@Option Bytes  /0x1FFFF800/01*016 e", {"Option Bytes", "0x1FFFF800/1*16e"}},
        {"@Internal Flash  /0x08000000/128*002Kg", {"Internal Flash", "0x08000000/128*2048g"}},
        {"@Internal Flash  /0x08000000/128*0002Kg", {"Internal Flash", "0x08000000/128*2048g"}},
        {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
         {"Internal Flash", "0x08000000/4*16384g,1*65536g,7*131072g"}},
        {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,03*128Kg",
         {"Internal Flash", "0x08000000/4*16384g,1*65536g,3*131072g"}},
        {"@Option Bytes  /0x1FFFC000/01*016 e", {"Option Bytes", "0x1FFFC000/1*16e"}},
        {"@OTP Memory /0x1FFF7800/01*512 e,01*016 e", {"OTP Memory", "0x1FFF7800/1*512e,1*16e"}},
        {"@Device Feature/0xFFFF0000/01*004 e", {"Device Feature", "0xFFFF0000/1*4e"}},
        {"@Internal Flash  /0x08000000/04*016Kg,01*64Kg,03*128Kg",
         {"Internal Flash", "0x08000000/4*16384g,1*65536g,3*131072g"}},
        {"@Internal Flash   /0x08000000/64*02Kg", {"Internal Flash", "0x08000000/64*2048g"}},
        {"@Option Bytes   /0x1FFF7800/01*048 e/0x1FFFF800/01*048 e",
         {"Option Bytes", "0x1FFF7800/1*48e 0x1FFFF800/1*48e"}},
        {"@Internal Flash   /0x08000000/256*02Kg", {"Internal Flash", "0x08000000/256*2048g"}},
        {"@Internal Flash   /0x08000000/16*128Kg", {"Internal Flash", "0x08000000/16*131072g"}},
        {"@Option Bytes   /0x5200201C/01*128 e", {"Option Bytes", "0x5200201C/1*128e"}},
        {"@Internal Flash   /0x08000000/256*08Kg", {"Internal Flash", "0x08000000/256*8192g"}},
        {"@OTP Memory   /0x08FFF000/01*1024 e", {"OTP Memory", "0x08FFF000/1*1024e"}},
        {"@Option Bytes  /0x1FF80000/01*032 e", {"Option Bytes", "0x1FF80000/1*32e"}},
        {"@DATA Memory /0x08080000/2*3Ke", {"DATA Memory", "0x08080000/2*3072e"}},
        {"@DATA Memory /0x08080000/02*004Ke", {"DATA Memory", "0x08080000/2*4096e"}},
        {"@Internal Flash  /0x08000000/0128*0002Kg", {"Internal Flash", "0x08000000/128*2048g"}},
        {"@Option Bytes  /0x1FFF7800/01*040 e", {"Option Bytes", "0x1FFF7800/1*40e"}},
        {"@Internal Flash  /0x08000000/512*002Kg", {"Internal Flash", "0x08000000/512*2048g"}},
        {"@Option Bytes  /0x1FFFF800/01*016 g", {"Option Bytes", "0x1FFFF800/1*16g"}},
        {"@Internal Flash  /0x08000000/128*001Kg", {"Internal Flash", "0x08000000/128*1024g"}},
        {"@Option byte   /0x1FFFC000/01*4096 g", {"Option byte", "0x1FFFC000/1*4096g"}},
        {"@Option byte   /0x1FFFC000/01*512 g", {"Option byte", "0x1FFFC000/1*512g"}},
        {"@Internal Flash   /0x08000000/03*016Ka,01*016Kg,01*064Kg,07*128Kg",
         {"Internal Flash", "0x08000000/3*16384a,1*16384g,1*65536g,7*131072g"}},
        {"@DCT Flash   /0x00000000/01*016Kg", {"DCT Flash", "0x00000000/1*16384g"}},
        {"@Serial Flash   /0x00000000/256*004Kg", {"Serial Flash", "0x00000000/256*4096g"}},
        // Three runs, each starting where the one before ends.
        {"@Flash /0x90000000/64*4Kg/0x90040000/60*64Kg/0x90400000/60*64Kg",
         {"Flash", "0x90000000/64*4096g,60*65536g,60*65536g"}},
        {"@External Flash /0x90000000/1001*128Kg,3*128Kg,20*128Ka",
         {"External Flash", "0x90000000/1001*131072g,3*131072g,20*131072a"}},
        {"@Internal Flash   /0x08000000/8*001Ka,120*001Kg", {"Internal Flash", "0x08000000/8*1024a,120*1024g"}},
        {"@Internal Flash  /0x08000000/04*032Kg,01*128Kg,07*256Kg",
         {"Internal Flash", "0x08000000/4*32768g,1*131072g,7*262144g"}},
        {"@Internal Flash  /0x08000000/256*04Kg", {"Internal Flash", "0x08000000/256*4096g"}},
        {"@Internal Flash  /0x08000000/01*128Kg", {"Internal Flash", "0x08000000/1*131072g"}},
        {"@Internal Flash /0x00000000/1*008Ka,15*008Kg", {"Internal Flash", "0x00000000/1*8192a,15*8192g"}},
        {"STM32duino bootloader v1.0  Upload to Flash 0x8002000",
         {"STM32duino bootloader v1.0  Upload to Flash 0x8002000", ""}},
        {"Internal Flash", {"Internal Flash", ""}},
    };
    return table;
}

} // namespace

// Qt Test runs each _data slot before the slot of the same name and pairs them by that name, so
// both have to be renamed together.
class TestNodeLayout : public QObject {
    Q_OBJECT
private slots:
    void grammar_data();
    void grammar();
    void corpus_data();
    void corpus();
};

void TestNodeLayout::grammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("clean"); // the whole text followed the grammar

    // B multiplies by 1, and M in the next row by 1024 * 1024, which makes 2M 2097152 bytes.
    QTest::newRow("multiplier B") << "@A/0x10/2*8Bd" << "A" << "0x00000010/2*8d" << true;
    QTest::newRow("multiplier M") << "@A/0x0/1*2Mg" << "A" << "0x00000000/1*2097152g" << true;
    QTest::newRow("type right after size") << "@A/0x0/3*7f" << "A" << "0x00000000/3*7f" << true;
    // Seven one-byte segments follow each other from address 0, so they form a single run, with
    // access values 1 to 7.
    QTest::newRow("every type letter") << "@A/0x0/1*1a,1*1b,1*1c,1*1d,1*1e,1*1f,1*1g" << "A"
                                       << "0x00000000/1*1a,1*1b,1*1c,1*1d,1*1e,1*1f,1*1g" << true;
    QTest::newRow("upper-case hex, 0X") << "@A/0X0800abCD/1*1Ka" << "A" << "0x0800ABCD/1*1024a" << true;
    QTest::newRow("name only") << "@Just a name" << "Just a name" << "" << true;
    QTest::newRow("empty") << "" << "" << "" << true;
    // A count of zero is accepted and the segment is kept, whereas a sector size of zero, further
    // down, is a fault.
    QTest::newRow("zero count") << "@A/0x0/000*001Kg" << "A" << "0x00000000/0*1024g" << true;
    // The K is taken as the multiplier, which leaves no type letter, so the segment is dropped.
    QTest::newRow("type letter missing") << "@A/0x0/1*1K" << "A" << "" << false;
    QTest::newRow("unknown multiplier") << "@A/0x0/1*1Qg" << "A" << "" << false;
    // Type letters end at 'g', so 'h' would need an access value of 8.
    QTest::newRow("type out of range") << "@A/0x0/1*1Kh" << "A" << "" << false;
    // Parsing stops at the fault, but the complete segments before it stay in the result and the
    // problem is reported beside them.
    QTest::newRow("keeps segments before a fault") << "@A/0x0/1*1Kg,x" << "A" << "0x00000000/1*1024g" << false;
    QTest::newRow("address without 0x") << "@A/08000000/1*1Kg" << "A" << "" << false;
    // Rejected for the number of digits alone: the value, 0x80000000, would fit in 32 bits.
    QTest::newRow("nine address digits") << "@A/0x080000000/1*1Kg" << "A" << "" << false;
    // Two sectors would end at 0xFFFFFC00 + 0x800 = 0x100000400. The single sector in the next row
    // ends exactly at 0x100000000, which is allowed, so an end address needs more than 32 bits.
    QTest::newRow("past 4 GiB") << "@A/0xFFFFFC00/2*1Kg" << "A" << "" << false;
    QTest::newRow("up to 4 GiB") << "@A/0xFFFFFC00/1*1Kg" << "A" << "0xFFFFFC00/1*1024g" << true;
    // With one-byte sectors this would end at 0x10001, far below 4 GiB, so it is the count that is
    // refused.
    QTest::newRow("too many sectors") << "@A/0x0/65537*1g" << "A" << "" << false;
    QTest::newRow("zero size") << "@A/0x0/1*0g" << "A" << "" << false;
    QTest::newRow("trailing text") << "@A/0x0/1*1Kg junk" << "A" << "0x00000000/1*1024g" << false;
}

void TestNodeLayout::grammar()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, layout);
    QFETCH(bool, clean);
    const NodeLayout parsed = NodeLayout::parse(text.toStdString());
    QCOMPARE(QString::fromStdString(parsed.name()), name);
    QCOMPARE(canonical(parsed), layout);
    // A faulty text still yields a name and possibly segments, so problem() is the only one of the
    // three results that tells whether the whole text was understood.
    QCOMPARE(parsed.problem().empty(), clean);
}

void TestNodeLayout::corpus_data()
{
    QTest::addColumn<QString>("text");
    const QStringList texts = testdata::layoutTexts();
    for (int i = 0; i < texts.size(); ++i)
        QTest::addRow("line %d", i + 2) << texts.at(i); // line 1 names the columns
}

// Every text parses completely to what it means, and a node that reports it
// as its only alternate setting serves erased memory at its first address.
void TestNodeLayout::corpus()
{
    ARTNET_REQUIRE_DATA_ROW();
    QFETCH(QString, text);
    const auto it = corpusExpectations().find(text);
    // A text added to the corpus fails here until the table has an entry for it. QVERIFY2 returns
    // from the test on failure, so the end iterator is never dereferenced below.
    QVERIFY2(it != corpusExpectations().end(), qPrintable("no expectation for: " + text));
    const NodeLayout parsed = NodeLayout::parse(text.toStdString());
    QCOMPARE(QString::fromStdString(parsed.name()), QString::fromLatin1(it->name));
    QCOMPARE(canonical(parsed), QString::fromLatin1(it->layout));
    QVERIFY2(parsed.problem().empty(), parsed.problem().c_str());

    simnode::NodeConfig config = simnode::personality("stm32f4-rom");
    // Replaces the personality's own alternates, so the layout under test is the only memory the
    // node describes.
    config.alternates = {text.toStdString()};
    simnode::SimulatedNode node(config);
    // String descriptor 4 carries the text of this first alternate, and it has to come back
    // unchanged, repeated spaces included, because a host parses that string.
    QCOMPARE(QString::fromStdString(node.stringDescriptor(4)), text);
    // Texts that give only a name have no segments, and front() on an empty list would be
    // undefined.
    if (parsed.hasMemory()) {
        const uint32_t first = parsed.segments().front().address;
        // Four bytes fit even the smallest memory in the table, the single 4-byte sector of
        // "Device Feature".
        QCOMPARE(node.peek(first, 4), std::vector<uint8_t>(4, 0xFF));
    }
}

QTEST_GUILESS_MAIN(TestNodeLayout)
#include "tst_nodelayout.moc"
