// The DfuSe file reader: its checks and their order, bounds safety on short
// files, the suffix CRC, a file of each structure real files show (made by
// the tests' own DfuFileMaker), real files from public repositories when they
// are beside the clone, and files made by Debian's dfuse-pack.

#include "DfuFileMaker.h"
#include "TestData.h"
#include "dfu/DfuFirmware.h"
#include "firmware/DfuSeFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// Builds one correct DfuSe file in memory, then damages a field or two per row and holds the
// reader's answers against what that damage calls for. DfuSeFile::check() gives the take-or-refuse
// verdict with its message and image, while describe() gives the structure and a list of problems;
// both are run over the same bytes where their answers must agree. Image and Valid are shared by
// the rows, and the with... helpers hand back changed copies, so rows do not affect each other.
// The later tests take their files from a sample maker, a corpus folder and an external packer,
// and the last one goes through DfuFirmware::LoadDfuFile and a file on disk.
const QString NotDfuSe = QStringLiteral("Could not load config file");
const QString BadVersion = QStringLiteral("DFU file version must be 1");
const QString BadTargets = QStringLiteral("There should be exactly one target in the DFU file");
const QString BadSuffix = QStringLiteral("File suffix error");
const QString BadTarget = QStringLiteral("Target signature error");
const QString BadElements = QStringLiteral("We only expect one element in the target");
const QString TooShort = QStringLiteral("File too short");
// The reader appends the sizes it found to this text, so refusesWithMessage compares beginnings
// only. verifyStructure and loadDfuFile compare whole messages, so the texts they use must match
// to the last character.
const QString BadElementSize = QStringLiteral("Element size error");

// Seven is odd, so the values 3, 10, 17 and so on run through all 256 byte values before they
// repeat. Data taken from an offset a few bytes wrong therefore cannot compare equal to the image.
QByteArray pattern(int length)
{
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i)
        out[i] = char((i * 7 + 3) & 0xFF);
    return out;
}

// Must stay above Valid: objects in one source file are initialised in the order they are written,
// and Valid is built from these bytes.
const QByteArray Image = pattern(600);
// The offsets used below follow from this layout: an 11-byte prefix, a 274-byte target prefix from
// 11, the element's address at 285 and size at 289, 600 data bytes from 293, and a 16-byte suffix,
// 909 bytes in all. dwTargetSize is 608, the data plus the element's 8-byte header.
const QByteArray Valid = DfuSeFile::build(0x08004000, Image);

// A negative offset counts back from the end, which reaches suffix fields whatever the image
// length: -5 in the 909-byte file is index 904, bLength. The array is taken by value and detaches
// on the write, so the caller's bytes stay as they were. The offset must lie inside the array.
QByteArray withByte(QByteArray b, int offset, char value)
{
    b[offset < 0 ? b.size() + offset : offset] = value;
    return b;
}

// Four bytes are written from the offset, so -4 is the last one that fits and covers exactly
// dwCRC. The CRC is not made anew; a row that needs a matching one must do that itself.
QByteArray withLe32(QByteArray b, int offset, quint32 value)
{
    qToLittleEndian(value, b.data() + (offset < 0 ? b.size() + offset : offset));
    return b;
}

// Replaces as many bytes as the text holds, so the length of the file and every later offset stay
// the same.
QByteArray withText(QByteArray b, int offset, const QByteArray &text)
{
    b.replace(offset < 0 ? b.size() + offset : offset, text.size(), text);
    return b;
}

// The bytes in a heap block of exactly their length, so that AddressSanitizer
// flags a read one past the end (a QByteArray keeps a terminator there).
struct ExactBytes {
    // The array is wrapped without a copy, so it sees the bytes that the body copies in
    // afterwards. A copying constructor would bring back the extra terminator and hide a one-byte
    // overrun.
    explicit ExactBytes(const QByteArray &b)
        : storage(new char[size_t(b.size())]), bytes(QByteArray::fromRawData(storage.get(), b.size()))
    {
        std::copy(b.cbegin(), b.cend(), storage.get());
    }
    // Declared before bytes because members are initialised in declaration order and bytes takes
    // its pointer from here. It also has to live as long as bytes, which does not own the block.
    std::unique_ptr<char[]> storage;
    QByteArray bytes;
};

// A file that cannot be opened gives the same empty array as an empty file; callers notice it
// through the size, row count or check that follows.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pads with zeros to the given number of digits, so 0x08004000 keeps its leading zero and matches
// the notation in the tables.
QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// The corpus README's notation: alt0 "ST..." 2 el: 0x08000000+14864 0x08040000+452864
QString structureOf(const DfuSeFile::Info &info)
{
    // A file without the DfuSe prefix has no targets to list and is written as a single dash,
    // which verifyStructure also expects for such files.
    if (!info.hasPrefix)
        return QStringLiteral("-");
    QStringList targets;
    for (const DfuSeFile::Target &t : info.targets) {
        QStringList elements;
        for (const DfuSeFile::Element &e : t.elements)
            elements << QStringLiteral("%1+%2").arg(hex(e.address, 8)).arg(e.size);
        targets << QStringLiteral("alt%1 \"%2\" %3 el: %4")
                       .arg(t.alternateSetting).arg(t.name).arg(t.elements.size())
                       .arg(elements.join(QLatin1Char(' ')));
    }
    return targets.join(QStringLiteral(" | "));
}

// The README's notation: 0483:df11 0000 011a 16
QString suffixOf(const DfuSeFile::Suffix &s)
{
    // Four lower-case hex digits without 0x, so 0x011A becomes 011a. The length that follows is
    // decimal.
    const auto h4 = [](quint16 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); };
    return QStringLiteral("%1:%2 %3 %4 %5")
        .arg(h4(s.idVendor), h4(s.idProduct), h4(s.bcdDevice), h4(s.bcdDFU))
        .arg(s.length);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table; the test body then runs once per row. A new test must be declared here
// as a private slot or it will not be run.
class DfuSeFileTest : public QObject {
    Q_OBJECT
private slots:
    void refusesWithMessage_data();
    void refusesWithMessage();
    void acceptsImage_data();
    void acceptsImage();
    void shortFilesAreRefusedInBounds();
    void suffixCrcIsTheDfuCrc();
    void describeReportsProblems_data();
    void describeReportsProblems();
    void structureOfSample_data();
    void structureOfSample();
    void corpusFile_data();
    void corpusFile();
    void dfusePackFileLoadsBack_data();
    void dfusePackFileLoadsBack();
    void loadDfuFile_data();
    void loadDfuFile();
};

// Each row gives a file and the beginning of the message it must be refused with. Most rows break
// one field of Valid and leave the old CRC in place, so they also show that the named error is
// reported rather than the CRC mismatch.
void DfuSeFileTest::refusesWithMessage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << NotDfuSe;
    QTest::newRow("signature lower case") << withText(Valid, 0, "dfuse") << NotDfuSe;
    QTest::newRow("signature upper case") << withText(Valid, 0, "DFUSE") << NotDfuSe;
    QTest::newRow("plain binary") << Image << NotDfuSe;
    QTest::newRow("bVersion 2") << withByte(Valid, 5, 2) << BadVersion;
    QTest::newRow("bTargets 0") << withByte(Valid, 10, 0) << BadTargets;
    QTest::newRow("bTargets 2") << withByte(Valid, 10, 2) << BadTargets;
    // The field is little-endian, low byte at -10 and high byte at -9, so 0x00 and 0x01 make
    // 0x0100. The next row changes the low byte alone, 0x1A to 0x1B, and must be refused too.
    QTest::newRow("bcdDFU 0x0100") << withByte(withByte(Valid, -10, 0x00), -9, 0x01) << BadSuffix;
    QTest::newRow("bcdDFU 0x011B") << withByte(Valid, -10, 0x1B) << BadSuffix;
    QTest::newRow("bLength 15") << withByte(Valid, -5, 15) << BadSuffix;
    QTest::newRow("signature DFU") << withText(Valid, -8, "DFU") << BadSuffix;
    QTest::newRow("signature UFd") << withText(Valid, -8, "UFd") << BadSuffix;
    // The 893 bytes left are well over the minimum length, so the file is not too short; its last
    // 16 bytes are image data read as a suffix.
    QTest::newRow("no suffix") << Valid.left(Valid.size() - 16) << BadSuffix;
    QTest::newRow("target signature") << withText(Valid, 11, "target") << BadTarget;
    // Two faults in one file fix the order of the checks: the suffix is judged before the target's
    // signature. The row below does the same for the version and the number of targets.
    QTest::newRow("suffix and target both bad")
        << withText(withByte(Valid, -5, 15), 11, "Tarxet") << BadSuffix;
    QTest::newRow("version before targets") << withByte(withByte(Valid, 5, 2), 10, 2) << BadVersion;
    QTest::newRow("dwNbElements 0") << withLe32(Valid, 281, 0) << BadElements;
    QTest::newRow("dwNbElements 2, first element whole") << withLe32(Valid, 281, 2) << BadElements;
    // The low byte alone is 1, so a reader that looked at one byte of the four would accept this
    // count.
    QTest::newRow("dwNbElements 0x01000001") << withLe32(Valid, 281, 0x01000001) << BadElements;
    // One byte less than the smallest possible file, 11 + 274 + 8 + 16 = 309. The length is
    // reported before the suffix is looked at, although these last 16 bytes are no suffix either.
    QTest::newRow("DfuSe, 308 bytes") << Valid.left(308) << TooShort;
    // The image ends where the suffix begins: its bytes are no firmware.
    QTest::newRow("element runs 1 byte into the suffix")
        << withLe32(Valid, 289, 601) << BadElementSize + ": the element declares 601 bytes, the file holds 600 "
                                                         "before its suffix";
    QTest::newRow("element runs past the file")
        << withLe32(Valid, 289, 100000) << BadElementSize + ": the element declares 100000 bytes, the file "
                                                            "holds 600 before its suffix";
    // In 32-bit arithmetic the element's end, 293 + 0xFFFFFFFF, would wrap to 292 and seem to lie
    // inside the file. The size must be compared without such a sum.
    QTest::newRow("element of 4 GiB") << withLe32(Valid, 289, 0xFFFFFFFF) << BadElementSize;
    // Sizes that contradict each other: a cut element (its CRC made anew, as
    // a careless tool would), bytes no field accounts for, an image size that
    // counts neither way.
    const auto recrc = [](QByteArray file) { return withLe32(file, -4, DfuSeFile::suffixCrc(file)); };
    // The element now takes 590 + 8 = 598 bytes while dwTargetSize still says 608. The CRC is
    // right, so only the comparison of the two fields can find the cut.
    QTest::newRow("element cut, CRC made anew")
        << recrc(withLe32(Valid, 289, 590)) << QStringLiteral("Target size error: dwTargetSize is 608, its element takes 598");
    // Here dwTargetSize is lowered to 598 as well, so the two fields agree and the 10 image bytes
    // left before the suffix are the only sign of the cut.
    QTest::newRow("bytes before the suffix") << recrc(withLe32(withLe32(Valid, 289, 590), 277, 598))
                                             << BadElementSize + ": 10 bytes lie between";
    QTest::newRow("dwTargetSize wrong") << withLe32(Valid, 277, 7) << QStringLiteral("Target size error");
    // Two values are accepted for Valid: 893, the file without its suffix, and 909, the whole
    // file. 12345 is neither.
    QTest::newRow("DFUImageSize wrong") << withLe32(Valid, 6, 12345) << QStringLiteral("Image size error");
}

void DfuSeFileTest::refusesWithMessage()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const DfuSeFile::Check c = DfuSeFile::check(file);
    QVERIFY(!c.ok);
    // Only the beginning is compared, so a row may leave out the sizes the reader appends.
    QVERIFY2(c.message.startsWith(message), qPrintable(c.message));
    // A refused file must hand out no part of an image, even when the fault was found after the
    // element's size had been read.
    QCOMPARE(c.image.size, 0u);
    QVERIFY(c.image.data.isEmpty());
}

void DfuSeFileTest::acceptsImage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("crcOk");
    QTest::newRow("built") << Valid << 0x08004000u << 600u << Image << true;
    // A CRC mismatch does not refuse the file: the image is still handed out and crcOk alone tells
    // the caller, who decides what to do about it.
    QTest::newRow("wrong CRC") << withLe32(Valid, -4, 0x12345678) << 0x08004000u << 600u << Image
                               << false;
    // Sets the named flag at 18 and a name at 22 with bytes after its terminator. Neither may
    // affect the image; crcOk is false because the CRC was made before these edits.
    const QByteArray named = withText(withLe32(Valid, 18, 1), 22, QByteArray("ST...\0junk", 10));
    QTest::newRow("named target") << named << 0x08004000u << 600u << Image << false;
    // An element of zero bytes is a valid file with an empty image, not an error. It is also the
    // smallest file the reader takes.
    QTest::newRow("empty element") << DfuSeFile::build(0x08000000, {}) << 0x08000000u << 0u
                                   << QByteArray() << true;
    // The reader does not check the address against any memory range, so one near the top of the
    // 32-bit space is passed on unchanged.
    QTest::newRow("no address limit") << DfuSeFile::build(0xFFFFFFF0u, "abc") << 0xFFFFFFF0u << 3u
                                      << QByteArray("abc") << true;
    QTest::newRow("alternate setting 3, ids 0000") << withByte(DfuSeFile::build(0x20000000, "x", 0, 0, 0), 17, 3)
                                                   << 0x20000000u << 1u << QByteArray("x") << false;
}

void DfuSeFileTest::acceptsImage()
{
    QFETCH(QByteArray, file);
    QFETCH(quint32, address);
    QFETCH(quint32, size);
    QFETCH(QByteArray, data);
    QFETCH(bool, crcOk);
    const DfuSeFile::Check c = DfuSeFile::check(file);
    QVERIFY2(c.ok, qPrintable(c.message));
    QVERIFY(c.message.isEmpty());
    QCOMPARE(c.image.address, address);
    QCOMPARE(c.image.size, size);
    QCOMPARE(c.image.data, data);
    QCOMPARE(c.crcOk, crcOk);
    // Both CRC values are reported whether or not they match, so a caller can show the stored and
    // the computed one in a warning.
    QCOMPARE(c.storedCrc, qFromLittleEndian<quint32>(file.constData() + file.size() - 4));
    QCOMPARE(c.computedCrc, DfuSeFile::suffixCrc(file));
}

void DfuSeFileTest::shortFilesAreRefusedInBounds()
{
    // Built with an empty image, so it consists of headers and suffix only; its size pins
    // MinimumFileLength to what build() really writes.
    const QByteArray smallest = DfuSeFile::build(0x08000000, {});
    QCOMPARE(smallest.size(), DfuSeFile::MinimumFileLength);
    const QByteArray suffix = smallest.right(16);
    for (int n = 0; n < DfuSeFile::MinimumFileLength; ++n) {
        // Cut at the end, and cut in the middle with the suffix kept whole.
        const QList<QByteArray> files = {Valid.left(n), n >= 16 ? smallest.left(n - 16) + suffix
                                                                : smallest.right(n)};
        for (const QByteArray &file : files) {
            const ExactBytes exact(file);
            const DfuSeFile::Check c = DfuSeFile::check(exact.bytes);
            // The signature is judged before the length, so a file cut inside it is no DfuSe file
            // at all. Valid.left(4) gives NotDfuSe and Valid.left(5) gives TooShort.
            const QString expected = file.startsWith("DfuSe") ? TooShort : NotDfuSe;
            QVERIFY2(!c.ok && c.message.startsWith(expected),
                     qPrintable(QStringLiteral("%1 bytes: %2").arg(n).arg(c.message)));
            // describe() goes through the same cut bytes, since it has to keep its own reads
            // inside the block and must still report something.
            QVERIFY(!DfuSeFile::describe(exact.bytes).problems.isEmpty());
        }
    }
}

void DfuSeFileTest::suffixCrcIsTheDfuCrc()
{
    // CRC-32's check value over "123456789" is 0xCBF43926; dwCRC holds it uncomplemented.
    QCOMPARE(DfuSeFile::suffixCrc("123456789" "CRC!"), ~0xCBF43926u);
    // With fewer than four bytes there is no CRC field to leave out and nothing to sum, so the
    // result is the start value; a length of 3 - 4 must not be used as a byte count.
    QCOMPARE(DfuSeFile::suffixCrc("abc"), 0xFFFFFFFFu);
    // Every length around the eight-byte steps, against the bit-wise definition.
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(char((i * 151 + 7) & 0xFF));
    // Takes every length from 4 to 40, which is 0 to 36 summed bytes and so every remainder after
    // eight-byte steps several times over, then goes on in steps of 37 up to 299. Length 4 sums
    // nothing and must give the start value.
    for (int length = 4; length <= bytes.size(); length += (length < 40 ? 1 : 37)) {
        const QByteArray file = bytes.left(length);
        quint32 crc = 0xFFFFFFFFu;
        for (int i = 0; i < length - 4; ++i) {
            crc ^= quint8(file.at(i));
            // 0xEDB88320 is the CRC-32 polynomial with its bits reversed, which is why the
            // register shifts right and the lowest bit decides. No final complement follows, in
            // line with how dwCRC is stored.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        QCOMPARE(DfuSeFile::suffixCrc(file), crc);
    }
}

void DfuSeFileTest::describeReportsProblems_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("problem"); // a fragment of the one expected problem; empty: none
    QTest::newRow("built") << Valid << QString();
    // 909 counts the suffix and the 893 that build() writes does not; both are taken as right, so
    // no problem may be listed.
    QTest::newRow("DFUImageSize counts the suffix") << withLe32(Valid, 6, quint32(Valid.size())) << QString();
    QTest::newRow("DFUImageSize wrong") << withLe32(Valid, 6, 1) << "DFUImageSize";
    QTest::newRow("wrong CRC") << withLe32(Valid, -4, 0) << "dwCRC";
    QTest::newRow("bLength 15") << withByte(Valid, -5, 15) << "bLength is 15";
    QTest::newRow("bcdDFU 0x0100") << withByte(withByte(Valid, -10, 0), -9, 1) << "bcdDFU is 0x0100";
    QTest::newRow("bVersion 2") << withByte(Valid, 5, 2) << "bVersion is 2";
    QTest::newRow("dwTargetSize wrong") << withLe32(Valid, 277, 7) << "dwTargetSize is 7";
    QTest::newRow("target signature") << withText(Valid, 11, "Tarxet") << "does not begin with \"Target\"";
    // A size of 601 also disagrees with dwTargetSize, yet one problem is expected: an element that
    // does not fit must not draw a second report about the target's size.
    QTest::newRow("dwElementSize past the end") << withLe32(Valid, 289, 601) << "declares 601 bytes, 600";
    QTest::newRow("dwElementSize 4 GiB") << withLe32(Valid, 289, 0xFFFFFFFF) << "declares 4294967295";
    QTest::newRow("trailing bytes") << withLe32(withLe32(Valid, 289, 590), 277, 598) << "10 bytes lie";
}

void DfuSeFileTest::describeReportsProblems()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    // Every change to a built file also breaks its CRC; that problem is left
    // out unless it is the one looked for.
    QStringList problems;
    for (const QString &p : DfuSeFile::describe(file).problems) {
        if (problem.startsWith(QLatin1String("dwCRC")) || !p.startsWith(QLatin1String("dwCRC")))
            problems << p;
    }
    if (problem.isEmpty())
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    else
        QVERIFY2(problems.size() == 1 && problems.first().contains(problem),
                 qPrintable(problems.join(QLatin1Char('\n'))));
}

namespace {

// A file's structure and suffix as the reader finds them must be those given
// (in the corpus README's notation), and check() must take or refuse the file
// as its shape requires.
void verifyStructure(const QByteArray &file, const QString &structure, const QString &suffix)
{
    const DfuSeFile::Info info = DfuSeFile::describe(file);
    QCOMPARE(structureOf(info), structure);
    QCOMPARE(suffixOf(info.suffix), suffix);
    QVERIFY(info.suffix.crcOk);

    const DfuSeFile::Check c = DfuSeFile::check(file);
    // Checked before the branches because the CRC must be judged for refused files too, such as
    // one without a DfuSe prefix or one with two targets.
    QVERIFY(c.crcOk);
    // The branches follow the order of the reader's own checks: prefix, number of targets, number
    // of elements. A file with two targets of two elements each must therefore be refused for its
    // targets.
    if (!info.hasPrefix) {
        QCOMPARE(c.message, NotDfuSe);
    } else if (info.targets.size() != 1) {
        QCOMPARE(c.message, BadTargets);
    } else if (info.targets.first().elements.size() != 1) {
        QCOMPARE(c.message, BadElements);
    } else {
        QVERIFY2(c.ok, qPrintable(c.message));
        const DfuSeFile::Element &e = info.targets.first().elements.first();
        QCOMPARE(c.image.address, e.address);
        QCOMPARE(c.image.size, e.size);
        // With one target and one element the data begins at 11 + 274 + 8 = 293. mid() stops at
        // the end of the file without complaint, so the size is compared once more below.
        QCOMPARE(c.image.data, file.mid(293, int(e.size)));
        QCOMPARE(qint64(c.image.data.size()), qint64(e.size));
    }
}

} // namespace

// One file of each structure the real files show, made by DfuFileMaker.
void DfuSeFileTest::structureOfSample_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("suffix");
    for (const DfuFileMaker::Sample &sample : DfuFileMaker::samples())
        QTest::newRow(qPrintable(sample.name)) << sample.bytes << sample.structure << sample.suffix;
}

void DfuSeFileTest::structureOfSample()
{
    ARTNET_REQUIRE_DATA_ROW();
    QFETCH(QByteArray, file);
    QFETCH(QString, structure);
    QFETCH(QString, suffix);
    verifyStructure(file, structure, suffix);
}

// Every row of the table in ../shared/corpus/README.md, over the real files
// it describes; skipped when that folder is not beside the clone.
void DfuSeFileTest::corpusFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("suffix");
    ARTNET_SKIP_WITHOUT_SHARED_CORPUS();
    const QString dir = testdata::sharedCorpusDir() + QLatin1Char('/');
    const QStringList lines = QString::fromUtf8(readFile(dir + "README.md")).split('\n');
    int rows = 0;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("| `dfu/")))
            continue;
        // file | source | bytes | structure (may hold " | " between targets) | suffix
        QStringList cells = line.mid(2, line.size() - 4).split(QStringLiteral(" | "));
        const QString file = cells.first().remove('`');
        // A row with one target has 5 cells and the structure is cell 3 alone; with two targets it
        // has 6, and cells 3 and 4 are joined again. This is why the suffix is taken as the last
        // cell and not by number.
        const QString structure = cells.mid(3, cells.size() - 4).join(QStringLiteral(" | "));
        QTest::newRow(qPrintable(file)) << dir + file << cells.at(2).toInt() << structure << cells.last();
        ++rows;
    }
    // Compares the rows with the files in the folder, so a file added without a table row fails
    // here instead of going untested, and so does a table whose rows were not recognised.
    QCOMPARE(rows, QDir(dir + "dfu").entryList(QDir::Files).size());
}

void DfuSeFileTest::corpusFile()
{
    ARTNET_REQUIRE_DATA_ROW();
    QFETCH(QString, path);
    QFETCH(int, bytes);
    QFETCH(QString, structure);
    QFETCH(QString, suffix);
    const QByteArray file = readFile(path);
    // Compared first, so that a missing or cut file is reported as a wrong size and not as a
    // puzzling difference in structure.
    QCOMPARE(file.size(), bytes);
    verifyStructure(file, structure, suffix);
}

void DfuSeFileTest::dfusePackFileLoadsBack_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("device"); // dfuse-pack's -D, empty for its default
    QTest::newRow("empty image") << 0x08000000u << QByteArray() << QString();
    QTest::newRow("one byte") << 0x08004000u << QByteArray("\xA5", 1) << QString();
    // 2049 is one byte more than 2 KiB, an odd length that would show any padding or rounding
    // between the packer and the reader.
    QTest::newRow("2049 bytes, own ids") << 0x0800C000u << pattern(2049) << "0x1234:0x5678";
    QTest::newRow("64 KiB") << 0x08020000u << pattern(65536) << QString();
}

void DfuSeFileTest::dfusePackFileLoadsBack()
{
    QFETCH(quint32, address);
    QFETCH(QByteArray, image);
    QFETCH(QString, device);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dfuse-pack"));
    if (tool.isEmpty())
        QSKIP("dfuse-pack (Debian package dfu-util) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile bin(dir.filePath("image.bin"));
    QVERIFY(bin.open(QIODevice::WriteOnly) && bin.write(image) == image.size());
    // Writes are buffered, so the file must be closed before the packer starts or the tool could
    // read a shorter image.
    bin.close();
    QStringList args{"-b", QStringLiteral("0x%1:%2").arg(address, 0, 16).arg(bin.fileName())};
    if (!device.isEmpty())
        args << "-D" << device;
    args << dir.filePath("out.dfu");
    QProcess pack;
    pack.start(tool, args);
    // Also false when the program could not be started. The limit is 30 seconds, so a stuck tool
    // fails the test instead of blocking it.
    QVERIFY(pack.waitForFinished(30000));
    QVERIFY2(pack.exitCode() == 0, pack.readAllStandardError().constData());

    const QByteArray file = readFile(dir.filePath("out.dfu"));
    const DfuSeFile::Check c = DfuSeFile::check(file);
    QVERIFY2(c.ok, qPrintable(c.message));
    QVERIFY(c.crcOk);
    QCOMPARE(c.image.address, address);
    QCOMPARE(c.image.size, quint32(image.size()));
    QCOMPARE(c.image.data, image);
    const DfuSeFile::Info info = DfuSeFile::describe(file);
    QVERIFY2(info.problems.isEmpty(), qPrintable(info.problems.join('\n')));
    // 0x0483 is the vendor the packer writes when it is given no -D; the row with its own ids must
    // show 0x1234 instead.
    QCOMPARE(info.suffix.idVendor, quint16(device.isEmpty() ? 0x0483 : 0x1234));
}

void DfuSeFileTest::loadDfuFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("failure"); // empty when the file loads
    QTest::addColumn<bool>("crcWarning");
    QTest::newRow("missing") << false << QByteArray() << "File open error" << false;
    QTest::newRow("empty") << true << QByteArray() << NotDfuSe << false;
    QTest::newRow("bad suffix") << true << withByte(Valid, -5, 15) << BadSuffix << false;
    QTest::newRow("valid") << true << Valid << QString() << false;
    QTest::newRow("wrong CRC") << true << withLe32(Valid, -4, 0) << QString() << true;
}

void DfuSeFileTest::loadDfuFile()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(QString, failure);
    QFETCH(bool, crcWarning);
    QTemporaryDir dir;
    const QString path = dir.filePath("firmware.dfu");
    if (exists) {
        // The inner scope closes the file, and so flushes it, before LoadDfuFile opens the same
        // path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }

    // An announced message that never comes fails the test, so these calls also demand the log
    // output. They must stand before the load and match its course: a missing file logs no read
    // size.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^App path :  \".+\"$")));
    if (exists)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("read size is  %1").arg(file.size())));
    if (!failure.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable("DFU file read failed " + failure));
    if (crcWarning)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DFU file CRC mismatch")));

    DfuFirmware firmware{DfuBackend{}};
    // Recognisable values, to show that a failed load leaves the caller's image alone and replaces
    // the old error text.
    DfuImage image{1, 2, "untouched"};
    QString error = QStringLiteral("stale");
    const bool loaded = firmware.LoadDfuFile(path, image, &error);
    QCOMPARE(loaded, failure.isEmpty());
    if (loaded) {
        QCOMPARE(image.address, 0x08004000u);
        QCOMPARE(image.data, Image);
    } else {
        QCOMPARE(error, failure);
        QCOMPARE(image.data, QByteArray("untouched"));
    }
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(DfuSeFileTest)
#include "tst_dfusefile.moc"
