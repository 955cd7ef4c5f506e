// The codec and the choice of where a poll goes, without sockets: replies
// written byte by byte at the offsets the packet layout gives, and adapter
// lists made up for the case.
#include "artnet/ArtnetAdapters.h"
#include "artnet/ArtnetCodec.h"

#include <QtTest>

using namespace artnet;

// Tests the packet decoder, the poll encoder and the planners that turn adapters or given
// addresses into poll targets. The decoding tests start from one well-formed reply built in
// replyBytes() and change or cut a copy, so each row differs from a good packet in a known way.
// The planner tests compare the target addresses as text and check that a refusal carries an
// error. Most tests come in pairs: the _data slot fills a table and the slot of the same name runs
// once per row. The two metatype declarations let table columns carry these types.
Q_DECLARE_METATYPE(artnet::ReplyVerdict)
Q_DECLARE_METATYPE(artnet::AdapterAddress)

namespace {

// A 239-byte ArtPollReply of node 2.0.0.10, put together field by field
// from the published layout (not from the codec's constants).
QByteArray replyBytes()
{
    // Bytes not set below stay zero, which also ends each text that is shorter than its field.
    // Every replace() must put in as many bytes as it takes out, or all later offsets would shift.
    QByteArray b(239, '\0');
    b.replace(0, 8, QByteArray("Art-Net\0", 8));
    b[8] = 0x00; b[9] = 0x21;                                   // OpCode 0x2100, low byte first
    b[10] = 2; b[11] = 0; b[12] = 0; b[13] = 10;                // IP
    b[14] = char(0x36); b[15] = 0x19;                           // port 0x1936
    b[16] = 0x02; b[17] = 0x07;                                 // VersInfo 0x0207
    b[20] = 0x2B; b[21] = 0x50;                                 // OEM 0x2B50
    // Bit 0x04 is the ROM boot flag; everyField() clears it alone by writing 0xC0. The cast is
    // there because the value does not fit a signed char.
    b[23] = char(0xC4);                                         // Status1: indicators normal, ROM boot
    b[24] = 0x70; b[25] = 0x7A;                                 // ESTA 0x7A70, low byte first
    b.replace(26, 6, "Node A");
    b.replace(44, 14, "Long name of A");
    b.replace(108, 12, "#0001 [0042]");
    b[172] = 0; b[173] = 1;
    const char mac[] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x0A};
    // The MAC fills offsets 201 to 206, so 207 bytes is the shortest reply that holds it whole.
    b.replace(201, 6, QByteArray(mac, 6));
    b[207] = 2; b[208] = 0; b[209] = 0; b[210] = 10;            // BindIp
    // Neither 0 nor 1, so a reply cut before this byte, which reads as 0, can be told from a full
    // one.
    b[211] = 3;                                                 // BindIndex
    b[212] = 0x0E;                                              // Status2
    return b;
}

// A null broadcast gives a null QHostAddress, which stands for an adapter that cannot broadcast,
// such as loopback. The prefix comes before the broadcast in the parameters but after it in the
// struct.
AdapterAddress adapter(const char *name, const char *ip, int prefix, const char *broadcast)
{
    return AdapterAddress{QString::fromLatin1(name), QHostAddress(QString::fromLatin1(ip)),
                          broadcast ? QHostAddress(QString::fromLatin1(broadcast)) : QHostAddress(), prefix};
}

} // namespace

class ArtnetCodecTest : public QObject {
    Q_OBJECT

private slots:
    void pollBytes();
    void everyField();
    void verdicts_data();
    void verdicts();
    void textFields_data();
    void textFields();
    void adapterPlans_data();
    void adapterPlans();
    void targets_data();
    void targets();
};

void ArtnetCodecTest::pollBytes()
{
    // The length is given because the literal holds NULs: 8 bytes of ID, OpCode 0x2000 low byte
    // first, protocol version 14 high byte first, then ten zeros make 22.
    const QByteArray expected("Art-Net\0\x00\x20\x00\x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 22);
    QCOMPARE(encodePoll(), expected);
}

void ArtnetCodecTest::everyField()
{
    PollReply r;
    QCOMPARE(decodePollReply(replyBytes(), &r), ReplyVerdict::Reply);
    QCOMPARE(ipText(r.ip), QStringLiteral("2.0.0.10"));
    // 0x1936, sent low byte first as 36 19.
    QCOMPARE(r.port, quint16(6454));
    QCOMPARE(r.firmwareVersion, quint16(0x0207));
    // OEM is sent high byte first (2B 50) and ESTA low byte first (70 7A), so a decoder using one
    // byte order for both fails here or on the next line.
    QCOMPARE(r.oem, quint16(0x2B50));
    QCOMPARE(r.esta, quint16(0x7A70));
    QVERIFY(r.bootedFromRom());
    QCOMPARE(r.shortName, QStringLiteral("Node A"));
    QCOMPARE(r.longName, QStringLiteral("Long name of A"));
    QCOMPARE(r.nodeReport, QStringLiteral("#0001 [0042]"));
    QCOMPARE(r.numPorts, quint16(1));
    QCOMPARE(r.macText(), QStringLiteral("02:5a:00:00:00:0a"));
    QCOMPARE(ipText(r.bindIp), QStringLiteral("2.0.0.10"));
    QCOMPARE(r.bindIndex, quint8(3));
    QCOMPARE(r.status2, quint8(0x0E));

    // Only the ROM boot bit differs from the first packet. Since r is reused, this also shows that
    // a second decode overwrites the flag set by the first.
    QByteArray normal = replyBytes();
    normal[23] = char(0xC0);
    QVERIFY(decodePollReply(normal, &r) == ReplyVerdict::Reply && !r.bootedFromRom());
}

void ArtnetCodecTest::verdicts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ReplyVerdict>("verdict");
    QTest::addColumn<int>("bindIndex"); // when a reply

    const QByteArray full = replyBytes();
    QByteArray badId = full;
    badId[3] = 'x';
    QByteArray poll = full;
    // Offset 9 is the high byte of the OpCode: 0x21 becomes 0x20, which makes 0x2000, and 0x50
    // below makes 0x5000. The rest remains a full reply, so only the OpCode can cause the refusal.
    poll[9] = 0x20;
    QByteArray dmx = full;
    dmx[9] = 0x50;
    QTest::newRow("239 bytes") << full << ReplyVerdict::Reply << 3;
    QTest::newRow("longer than 239") << full + QByteArray(100, 'x') << ReplyVerdict::Reply << 3;
    // The oldest replies end after the MAC: BindIndex and later read as 0.
    QTest::newRow("207 bytes") << full.left(207) << ReplyVerdict::Reply << 0;
    // One byte less than the row above cuts the last byte of the MAC.
    QTest::newRow("206 bytes") << full.left(206) << ReplyVerdict::TooShort << 0;
    QTest::newRow("header only") << full.left(10) << ReplyVerdict::TooShort << 0;
    // Ten bytes hold the ID and the OpCode. With nine the OpCode cannot be read, so the verdict is
    // NotArtnet rather than TooShort, even though the ID is right.
    QTest::newRow("shorter than the header") << full.left(9) << ReplyVerdict::NotArtnet << 0;
    QTest::newRow("empty") << QByteArray() << ReplyVerdict::NotArtnet << 0;
    QTest::newRow("wrong ID") << badId << ReplyVerdict::NotArtnet << 0;
    QTest::newRow("ArtPoll") << poll << ReplyVerdict::OtherOpCode << 0;
    QTest::newRow("ArtDmx") << dmx << ReplyVerdict::OtherOpCode << 0;
}

void ArtnetCodecTest::verdicts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ReplyVerdict, verdict);
    QFETCH(int, bindIndex);
    PollReply r;
    // A marker value: a refused packet must leave the caller's PollReply as it was.
    r.shortName = QStringLiteral("untouched");
    QCOMPARE(decodePollReply(bytes, &r), verdict);
    if (verdict == ReplyVerdict::Reply)
        QCOMPARE(int(r.bindIndex), bindIndex);
    else
        QCOMPARE(r.shortName, QStringLiteral("untouched"));
}

void ArtnetCodecTest::textFields_data()
{
    // The offset also tells textFields() which member to read back: 26 is the short name, 44 the
    // long name and any other the node report.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("expected");

    // A field filled to its end has no NUL: the text stops at the field's end,
    // not in the next field (which holds text of its own here).
    QTest::newRow("short name, full") << 26 << QByteArray(18, 'S') << QString(18, QLatin1Char('S'));
    QTest::newRow("long name, full") << 44 << QByteArray(64, 'L') << QString(64, QLatin1Char('L'));
    QTest::newRow("report, full") << 108 << QByteArray(64, 'R') << QString(64, QLatin1Char('R'));
    // The explicit sizes here and in the Latin-1 row keep the NUL inside the QByteArray; without
    // them the array would end before it.
    QTest::newRow("bytes after the NUL") << 26 << QByteArray("ab\0cdef", 7) << QStringLiteral("ab");
    QTest::newRow("empty") << 44 << QByteArray(64, '\0') << QString();
    // 0xE9 followed by NUL is not valid UTF-8, so a decoder reading UTF-8 would not give the
    // expected letter.
    QTest::newRow("high bytes as Latin-1") << 26 << QByteArray("caf\xe9\0", 5) << QStringLiteral("caf\u00e9");
}

void ArtnetCodecTest::textFields()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, field);
    QFETCH(QString, expected);
    QByteArray bytes = replyBytes();
    // The three texts lie next to each other from 26 to 171. Filling them all with x first means
    // that a read running past a field's end, or past a missed NUL, brings in an x and fails the
    // comparison.
    bytes.replace(26, 18 + 64 + 64, QByteArray(18 + 64 + 64, 'x'));
    bytes.replace(offset, field.size(), field);
    PollReply r;
    QCOMPARE(decodePollReply(bytes, &r), ReplyVerdict::Reply);
    const QString read = offset == 26 ? r.shortName : offset == 44 ? r.longName : r.nodeReport;
    QCOMPARE(read, expected);
}

void ArtnetCodecTest::adapterPlans_data()
{
    QTest::addColumn<QList<AdapterAddress>>("adapters");
    QTest::addColumn<QString>("named"); // empty: the Art-Net adapters
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("error"); // a part of the message

    const AdapterAddress lo = adapter("lo", "127.0.0.1", 8, nullptr);
    const AdapterAddress office = adapter("eth0", "192.168.1.5", 24, "192.168.1.255");
    const AdapterAddress show2 = adapter("eth1", "2.0.0.1", 8, "2.255.255.255");
    const AdapterAddress show10 = adapter("eth2", "10.7.0.1", 16, "10.7.255.255");
    // The message must list the adapters that were seen, so that a user can tell why none was
    // chosen.
    QTest::newRow("none in the Art-Net ranges") << QList<AdapterAddress>{lo, office} << QString() << QStringList()
                                                << QStringLiteral("eth0 192.168.1.5/24");
    // One target per adapter in the Art-Net ranges, in the order of the adapter list; the office
    // adapter is passed over without an error.
    QTest::newRow("2.x and 10.x") << QList<AdapterAddress>{lo, office, show2, show10} << QString()
                                  << QStringList{QStringLiteral("2.255.255.255"), QStringLiteral("10.7.255.255")}
                                  << QString();
    QTest::newRow("no adapter at all") << QList<AdapterAddress>{} << QString() << QStringList()
                                       << QStringLiteral("adapters: none");
    // Naming an adapter overrides the range check, and the adapter in the 2.x range is then not
    // polled.
    QTest::newRow("named, outside the ranges") << QList<AdapterAddress>{office, show2} << QStringLiteral("eth0")
                                               << QStringList{QStringLiteral("192.168.1.255")} << QString();
    QTest::newRow("named by address") << QList<AdapterAddress>{office, show2} << QStringLiteral("2.0.0.1")
                                      << QStringList{QStringLiteral("2.255.255.255")} << QString();
    QTest::newRow("named loopback") << QList<AdapterAddress>{lo, office} << QStringLiteral("lo") << QStringList()
                                    << QStringLiteral("cannot broadcast");
    QTest::newRow("named, unknown") << QList<AdapterAddress>{lo, office} << QStringLiteral("wlan9")
                                    << QStringList() << QStringLiteral("\"wlan9\"");
}

void ArtnetCodecTest::adapterPlans()
{
    QFETCH(QList<AdapterAddress>, adapters);
    QFETCH(QString, named);
    QFETCH(QStringList, targets);
    QFETCH(QString, error);
    // The empty name selects the automatic choice, so namedAdapterPlan() is not tried with an
    // empty name here.
    const PollPlan plan = named.isEmpty() ? artnetAdapterPlan(adapters) : namedAdapterPlan(adapters, named);
    QStringList got;
    for (const QHostAddress &a : plan.targets)
        got << a.toString();
    QCOMPARE(got, targets);
    if (error.isEmpty()) {
        QVERIFY(plan.error.isEmpty());
    } else {
        QVERIFY2(plan.error.contains(error), qPrintable(plan.error));
        // Each refusal must also tell the user that no packet went out.
        QVERIFY(plan.error.contains(QLatin1String("nothing was sent")));
    }
}

void ArtnetCodecTest::targets_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("targets"); // empty: refused

    // A repeated address is polled once, at its first place in the order.
    QTest::newRow("two, one twice") << QStringList{QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12"),
                                                   QStringLiteral("127.0.0.11")}
                                    << QStringList{QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12")};
    QTest::newRow("limited broadcast") << QStringList{QStringLiteral("255.255.255.255")} << QStringList();
    QTest::newRow("multicast") << QStringList{QStringLiteral("239.255.0.1")} << QStringList();
    QTest::newRow("a name") << QStringList{QStringLiteral("node-a")} << QStringList();
    QTest::newRow("IPv6") << QStringList{QStringLiteral("::1")} << QStringList();
    QTest::newRow("0.0.0.0") << QStringList{QStringLiteral("0.0.0.0")} << QStringList();
}

void ArtnetCodecTest::targets()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, targets);
    const PollPlan plan = targetPlan(given);
    QStringList got;
    for (const QHostAddress &a : plan.targets)
        got << a.toString();
    QCOMPARE(got, targets);
    // Targets and error exclude each other: a plan has either addresses to poll or a reason for
    // the refusal.
    QCOMPARE(plan.error.isEmpty(), !targets.isEmpty());
}

QTEST_GUILESS_MAIN(ArtnetCodecTest)
#include "tst_artnetcodec.moc"
