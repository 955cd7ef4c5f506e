// artnet-dfu nodes against simulated Art-Net nodes, run as a user runs it.
// Polls go to 127.0.0.0/8 only, or across a veth pair inside network
// namespaces that scripts/with-test-network makes for the test. CTest runs
// this program inside a namespace of its own (with only a loopback adapter)
// where namespaces can be made, so that parallel runs do not share port 6454.
#include "CliRun.h"
#include "DfuFileMaker.h"
#include "WineCheck.h"

#include <QJsonArray>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

// A simulated node with an Art-Net side at 127.0.0.<host>.
QByteArray node(int host, const QByteArray &artnetExtra = QByteArray())
{
    return QStringLiteral("{\"personality\": \"zemvar-node\", \"serial\": \"%1\", \"mode\": \"application\", \"artnet\": {\"ip\": \"127.0.0.%2\", "
                          "\"mac\": \"02:5a:00:00:00:%3\"%4}}")
        .arg(3000 + host)
        .arg(host)
        .arg(host, 2, 16, QLatin1Char('0'))
        .arg(artnetExtra.isEmpty() ? QString() : QStringLiteral(", ") + QString::fromUtf8(artnetExtra))
        .toUtf8();
}

QStringList targets(const QList<int> &hosts)
{
    QStringList args;
    for (int host : hosts)
        args << QStringLiteral("--target") << QStringLiteral("127.0.0.%1").arg(host);
    return args;
}

// Output without a nodes array gives an empty array, so the caller's comparison fails with the
// values shown.
QJsonArray nodesOf(const CliRun &run)
{
    return run.json().value(QStringLiteral("nodes")).toArray();
}

// Turns each value into text, whatever its JSON type, so numbers and booleans compare as "769" or
// "true". A missing key gives an empty string, which keeps the list as long as the node list.
QStringList field(const QJsonArray &nodes, const char *key)
{
    QStringList values;
    for (const QJsonValue &n : nodes)
        values << n.toObject().value(QLatin1String(key)).toVariant().toString();
    return values;
}

// Whether every adapter this program sees is a loopback one: true in the
// namespace that scripts/with-test-network loopback makes for it.
bool onlyLoopback()
{
    for (const QNetworkInterface &adapter : QNetworkInterface::allInterfaces()) {
        // One adapter of another kind is enough to answer no, whatever the environment says.
        if (!(adapter.flags() & QNetworkInterface::IsLoopBack))
            return false;
    }
    // The variable is needed as well: a machine that happens to have no other adapter is not taken
    // for the test's namespace.
    return qEnvironmentVariable("ARTNET_TEST_NETWORK") == QLatin1String("loopback");
}

} // namespace

// Most tests describe simulated nodes in JSON, run the command line program on them and check its
// exit code, JSON or text. The tests that poll successfully name loopback targets, except the veth
// test, which needs the broadcast choice itself.
class ArtnetNodesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void threeNodesEveryField();
    void repliesShownPrintable();
    void faults_data();
    void faults();
    void noneAnswered();
    void portHeldByAnotherProgram();
    void nothingToPoll_data();
    void nothingToPoll();
    void broadcastAcrossVeth();
    void versionAfterUpdate();

private:
    // Shared by the tests for the files they hand to the program; the directory and its contents
    // are removed with the test object.
    QTemporaryDir dir_;
};

void ArtnetNodesTest::initTestCase()
{
    // A failure here makes QtTest skip the other tests, which could not write their files.
    QVERIFY(dir_.isValid());
}

void ArtnetNodesTest::threeNodesEveryField()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    // Listed out of order: the output is sorted by address.
    const QByteArray nodes = "[" + node(13, "\"shortName\": \"Truss\", \"longName\": \"Zemvar Art-Net Node, truss\", "
                                             "\"oem\": \"0x2b50\", \"esta\": \"0x7a70\", \"firmwareVersion\": 515, "
                                             "\"bootedFromRom\": true, \"nodeReport\": \"#000e [0003] Upload failed\"")
        + "," + node(11, "\"shortName\": \"Stage left\", \"longName\": \"Zemvar Art-Net Node, stage left\", "
                         "\"oem\": 11088, \"esta\": 31344, \"firmwareVersion\": \"0x0301\"")
        + "," + node(12, "\"shortName\": \"Stage right\", \"firmwareVersion\": 1") + "]";
    const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"nodes", "--json", "--time", "1"}
                                   + targets({11, 12, 13}));
    QVERIFY2(run.code == 0, run.err.constData());
    // The defaults passed to toBool() and toInt() are values the test does not accept, so a
    // missing key fails instead of passing unnoticed.
    QCOMPARE(run.json().value(QStringLiteral("ok")).toBool(false), true);
    QCOMPARE(run.json().value(QStringLiteral("exitCode")).toInt(-1), 0);
    const QJsonArray found = nodesOf(run);
    QCOMPARE(field(found, "ip"), (QStringList{"127.0.0.11", "127.0.0.12", "127.0.0.13"}));
    QCOMPARE(field(found, "mac"), (QStringList{"02:5a:00:00:00:0b", "02:5a:00:00:00:0c", "02:5a:00:00:00:0d"}));
    QCOMPARE(field(found, "shortName"), (QStringList{"Stage left", "Stage right", "Truss"}));
    // Node 12 gives no long name, and the default one is expected in its place.
    QCOMPARE(field(found, "longName"),
             (QStringList{"Zemvar Art-Net Node, stage left", "Zemvar Art-Net Node", "Zemvar Art-Net Node, truss"}));
    // Node 13 gives the OEM code as the text "0x2b50" and node 11 as the number 11088, which are
    // the same value; node 12 leaves it out and reports 0.
    QCOMPARE(field(found, "oem"), (QStringList{"11088", "0", "11088"}));
    QCOMPARE(field(found, "esta"), (QStringList{"31344", "0", "31344"}));
    // Node 11 gives "0x0301", which is 3 * 256 + 1 = 769; 515 is 0x0203, as the text output below
    // shows it.
    QCOMPARE(field(found, "firmwareVersion"), (QStringList{"769", "1", "515"}));
    QCOMPARE(field(found, "bootedFromRom"), (QStringList{"false", "false", "true"}));
    QCOMPARE(field(found, "nodeReport").last(), QStringLiteral("#000e [0003] Upload failed"));
    QCOMPARE(field(found, "bindIndex"), (QStringList{"1", "1", "1"}));

    // The same nodes again without --json, to check the lines meant for a reader.
    const CliRun text = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"nodes", "--time", "1"}
                                    + targets({11, 12, 13}));
    QCOMPARE(text.code, 0);
    QVERIFY2(text.out.contains("127.0.0.13  02:5a:00:00:00:0d  \"Truss\"  firmware 515 (0x0203)"), text.out);
    QVERIFY(text.out.contains("    booted from its fallback (ROM) image\n"));
    QVERIFY(text.out.contains("3 nodes answered the poll to 127.0.0.11, 127.0.0.12, 127.0.0.13 within 1 s."));
}

// A reply's texts come from the network: in the text output none may move
// the cursor, ring or forge a line; --json keeps them as they are.
void ArtnetNodesTest::repliesShownPrintable()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    // In these raw strings the backslash sequences reach the JSON parser as written, and it turns
    // them into real control characters in the node's texts.
    const QByteArray nodes = "[" + node(14, R"("shortName": "A\nFORGED", "longName": "\u001b[2Jclear\r",)"
                                             R"( "nodeReport": "#0001 [0001] \u0007bell")") + "]";
    const CliRun text = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"nodes", "--time", "1"} + targets({14}));
    QCOMPARE(text.code, 0);
    // The newline is not in this list because the output has line ends of its own; the check for a
    // line starting with FORGED covers it.
    for (const char control : {'\x1b', '\r', '\x07'})
        QVERIFY2(!text.out.contains(control), text.out.toHex(' ').constData());
    QVERIFY2(!text.out.contains("\nFORGED"), text.out.constData());
    // Raw strings again, but now the backslashes are literal: the output must show each control
    // character as a visible escape.
    QVERIFY2(text.out.contains(R"("A\nFORGED")") && text.out.contains(R"(\x1b[2Jclear\r)")
                 && text.out.contains(R"(report: #0001 [0001] \x07bell)"),
             text.out.constData());
    const CliRun json = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"nodes", "--json", "--time", "1"}
                                    + targets({14}));
    // An ordinary literal with a real newline: once the JSON is parsed, the name must be just what
    // the node sent.
    QCOMPARE(field(nodesOf(json), "shortName"), QStringList{"A\nFORGED"});
}

void ArtnetNodesTest::faults_data()
{
    QTest::addColumn<QByteArray>("fault");      // the second node's artnet keys
    QTest::addColumn<QStringList>("bindIndexes"); // of the nodes found
    QTest::addColumn<int>("tooShort");
    QTest::addColumn<int>("notArtnet");
    QTest::addColumn<int>("otherOpCode");

    // The first node answers normally in every row (bind index 1).
    QTest::newRow("silent") << QByteArray("\"silent\": true") << QStringList{"1"} << 0 << 0 << 0;
    // The poll listens for 1 s, so a reply after 2.5 s is not seen, while the next row's 0.3 s is
    // well within the time.
    QTest::newRow("late") << QByteArray("\"delay\": 2.5") << QStringList{"1"} << 0 << 0 << 0;
    QTest::newRow("in time") << QByteArray("\"delay\": 0.3") << QStringList{"1", "1"} << 0 << 0 << 0;
    // One byte less than the shortest reply accepted, so it is counted as too short and gives no
    // node.
    QTest::newRow("short") << QByteArray("\"replyLength\": 206") << QStringList{"1"} << 1 << 0 << 0;
    // Such a reply ends right after the MAC and has no BindIndex byte, so the node is listed with
    // index 0.
    QTest::newRow("shortest accepted") << QByteArray("\"replyLength\": 207") << QStringList{"1", "0"} << 0 << 0 << 0;
    QTest::newRow("wrong ID") << QByteArray("\"malformed\": \"id\"") << QStringList{"1"} << 0 << 1 << 0;
    QTest::newRow("wrong OpCode") << QByteArray("\"malformed\": \"opCode\"") << QStringList{"1"} << 0 << 0 << 1;
    // One device that answers three times. Each reply has its own entry, after the single one of
    // the first node.
    QTest::newRow("three bind indexes") << QByteArray("\"bindIndexes\": 3") << QStringList{"1", "1", "2", "3"}
                                        << 0 << 0 << 0;
}

void ArtnetNodesTest::faults()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    QFETCH(QByteArray, fault);
    QFETCH(QStringList, bindIndexes);
    QFETCH(int, tooShort);
    QFETCH(int, notArtnet);
    QFETCH(int, otherOpCode);
    // The sound node 21 comes first in each row, so a bad reply from node 22 must neither hide it
    // nor change the exit code from 0.
    const QByteArray nodes = "[" + node(21) + "," + node(22, fault) + "]";
    const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"nodes", "--json", "--time", "1"}
                                   + targets({21, 22}));
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(field(nodesOf(run), "bindIndex"), bindIndexes);
    const QJsonObject ignored = run.json().value(QStringLiteral("ignored")).toObject();
    QCOMPARE(ignored.value(QStringLiteral("tooShort")).toInt(), tooShort);
    QCOMPARE(ignored.value(QStringLiteral("notArtnet")).toInt(), notArtnet);
    QCOMPARE(ignored.value(QStringLiteral("otherOpCode")).toInt(), otherOpCode);
    // Replies too short or with a wrong ID are mentioned on standard error, but another OpCode is
    // only counted: in the "wrong OpCode" row the sum is 0, so the word must be absent.
    QCOMPARE(run.err.contains("ignored"), tooShort + notArtnet > 0);
}

// No node answered: the poll's object says so as every command's failure
// does, and still says where the poll went.
void ArtnetNodesTest::noneAnswered()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    const CliRun run = CliRun::run(simulate(dir_.path(), "[" + node(41, "\"silent\": true") + "]")
                                   + QStringList{"nodes", "--json", "--time", "0.5"} + targets({41}));
    // Exit code 3 goes with the kind "no-device" and differs from the 1 given when the port cannot
    // be used.
    QCOMPARE(run.code, 3);
    const QJsonObject object = run.json();
    // The default is true, so an object without the key fails the test.
    QCOMPARE(object.value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(object.value(QStringLiteral("exitCode")).toInt(), 3);
    QCOMPARE(object.value(QStringLiteral("kind")).toString(), QStringLiteral("no-device"));
    QCOMPARE(object.value(QStringLiteral("error")).toString(),
             QStringLiteral("no Art-Net node answered the poll to 127.0.0.41"));
    QVERIFY(object.value(QStringLiteral("nodes")).toArray().isEmpty());
    QCOMPARE(object.value(QStringLiteral("polled")).toArray().size(), 1);
}

void ArtnetNodesTest::portHeldByAnotherProgram()
{
    QUdpSocket holder;
    // Bound without sharing and held until the test returns, so the program cannot take the port
    // while it runs. Node 31 would answer otherwise, which leaves the port as the reason for the
    // failure.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 6454, QUdpSocket::DontShareAddress));
    const CliRun run = CliRun::run(simulate(dir_.path(), "[" + node(31) + "]")
                                   + QStringList{"nodes", "--json", "--time", "1"} + targets({31}));
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("UDP port 6454 (Art-Net) cannot be used"), run.err.constData());
    QCOMPARE(run.json().value(QStringLiteral("ok")).toBool(true), false);
}

void ArtnetNodesTest::nothingToPoll_data()
{
    QTest::addColumn<QStringList>("arguments");
    // 2 where the argument itself is refused, 3 where the arguments are accepted but leave no
    // adapter to broadcast from.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ownNetworkOnly"); // runs discovery on every adapter there is

    QTest::newRow("no Art-Net adapter") << QStringList{} << 3
                                        << QStringLiteral("No network adapter has an address in Art-Net's ranges")
                                        << true;
    QTest::newRow("loopback named") << QStringList{"--interface", "lo"} << 3
                                    << QStringLiteral("cannot broadcast") << true;
    // This row and the next may run on any machine: the name matches no adapter and the address is
    // refused, so there is nothing to poll.
    QTest::newRow("unknown adapter") << QStringList{"--interface", "no-such-adapter"} << 2
                                     << QStringLiteral("No network adapter is named") << false;
    QTest::newRow("limited broadcast") << QStringList{"--target", "255.255.255.255"} << 2
                                       << QStringLiteral("not a node's address") << false;
}

void ArtnetNodesTest::nothingToPoll()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, ownNetworkOnly);
    // Where the adapters are this machine's, the default discovery would poll
    // real networks: it runs only in the namespace made for this test.
    if (ownNetworkOnly && !onlyLoopback())
        QSKIP("runs only in a network namespace of its own (scripts/with-test-network loopback)");
    // Something listens, to see that nothing is sent.
    QUdpSocket listener;
    // Shared, unlike in portHeldByAnotherProgram(): an exclusive bind could make the program fail
    // over the port before it reaches the message this row expects.
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 6454, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    const CliRun run = CliRun::run(QStringList{"nodes", "--time", "0.5"} + arguments);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // With code 3 the message must also speak of what was sent; a refused argument, code 2, need
    // not.
    QVERIFY(run.err.contains("sent") || code == 2);
    // A datagram that came during the run would still be waiting here, and 200 ms more are allowed
    // for a late one.
    QVERIFY(!listener.waitForReadyRead(200));
}

void ArtnetNodesTest::broadcastAcrossVeth()
{
#ifdef Q_OS_WIN
    QSKIP("network namespaces are Linux's");
#else
    const QString description =
        writeFile(dir_.path(), QStringLiteral("veth.json"),
                  "{\"nodes\": [{\"serial\": \"4001\", \"mode\": \"application\", \"artnet\": {\"ip\": \"2.0.0.10\", \"mac\": \"02:5a:00:00:02:0a\"}},"
                  " {\"serial\": \"4002\", \"mode\": \"application\", \"artnet\": {\"ip\": \"2.0.0.11\", \"mac\": \"02:5a:00:00:02:0b\", "
                  "\"firmwareVersion\": 7}}]}");
    QProcess process;
    // The rig program gets the node description, and what follows the double dash is the command
    // under test. It has no --target or --interface, so it must choose the broadcast address from
    // the adapters it sees.
    process.start(QStringLiteral(ARTNET_SOURCE_DIR "/scripts/with-test-network"),
                  {QStringLiteral("veth"), QStringLiteral("--nodes"),
                   QStringLiteral("exec '%1' '%2' 60").arg(QStringLiteral(ARTNET_RIG_PROGRAM), description),
                   QStringLiteral("--"), QStringLiteral(ARTNET_DFU_PROGRAM), QStringLiteral("nodes"),
                   QStringLiteral("--json"), QStringLiteral("--time"), QStringLiteral("1")});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    // Exit code 77 is taken as a skip, with the text on standard error as the reason, so a machine
    // that cannot make the namespaces does not fail the test.
    if (process.exitCode() == 77)
        QSKIP(err.trimmed().constData());
    // Filled by hand because the program was started through the script and not by CliRun::run();
    // json() and nodesOf() then work as in the other tests.
    CliRun run;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    QVERIFY2(run.code == 0, err.constData());
    QCOMPARE(run.json().value(QStringLiteral("polled")).toArray().toVariantList(),
             QVariantList{QStringLiteral("2.255.255.255")});
    const QJsonArray found = nodesOf(run);
    QCOMPARE(field(found, "ip"), (QStringList{"2.0.0.10", "2.0.0.11"}));
    // The address a reply came from must match the one written in it.
    QCOMPARE(field(found, "sender"), (QStringList{"2.0.0.10", "2.0.0.11"}));
    // The first node gives no version and reports 0.
    QCOMPARE(field(found, "firmwareVersion"), (QStringList{"0", "7"}));
#endif
}

void ArtnetNodesTest::versionAfterUpdate()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    // The node reports the 16-bit big-endian value at 0x0800C200 of its
    // flash; the new image carries 0x0209 there. The node runs its
    // application: the flash switches it into DFU mode, writes it, and it
    // restarts in the new application, which the next run's poll finds.
    const quint32 appAddress = 0x0800C000;
    QByteArray image = DfuFileMaker::runnable(DfuFileMaker::pattern(4096, 5), appAddress);
    // Offset 0x200 of an image that starts at 0x0800C000 is 0x0800C200, the address given to the
    // node as versionAt. The high byte comes first: 02 09 reads as 0x0209.
    image[0x200] = 0x02;
    image[0x201] = 0x09;
    DfuFileMaker::Target target;
    target.elements << DfuFileMaker::Element{appAddress, image};
    const QString file = writeFile(dir_.path(), QStringLiteral("v0209.dfu"),
                                   DfuFileMaker::dfuse({target}, DfuFileMaker::Suffix()));
    // Node 42 is in DFU mode: its bootloader has no network, so it never answers.
    const QStringList sim = simulate(dir_.path(), "[" + node(41, "\"versionAt\": \"0x0800C200\"").replace(
                                                              "\"personality\"", "\"state\": \"v.state\", \"personality\"")
                                                      + "," + node(42).replace("\"application\"", "\"dfu\"") + "]");
    // Both nodes are polled each time, so the single address found below shows that node 42 stayed
    // silent.
    const QStringList poll = QStringList{"nodes", "--json", "--time", "1"} + targets({41, 42});

    // The poll, the flash and the second poll are separate runs with the same simulation
    // arguments, so the version seen at the end must have been carried over from the flash run.
    const CliRun before = CliRun::run(sim + poll);
    QVERIFY2(before.code == 0, before.err.constData());
    QCOMPARE(field(nodesOf(before), "ip"), QStringList{"127.0.0.41"});
    QCOMPARE(field(nodesOf(before), "firmwareVersion"), QStringList{"65535"}); // erased flash
    // node() adds 3000 to the host, so 3041 is node 41. The serial is needed to pick it, as node
    // 42 is present too and already in DFU mode.
    const CliRun flash = CliRun::run(sim + QStringList{"flash", "--serial", "3041", file});
    QVERIFY2(flash.code == 0, flash.err.constData());
    QVERIFY2(flash.out.contains("the node restarted in its application"), flash.out.constData());
    const CliRun after = CliRun::run(sim + poll);
    QVERIFY2(after.code == 0, after.err.constData());
    // 0x0209 is 2 * 256 + 9 = 521. The list has one entry, so node 42 is still not among the nodes
    // found.
    QCOMPARE(field(nodesOf(after), "firmwareVersion"), QStringList{"521"});
}

QTEST_GUILESS_MAIN(ArtnetNodesTest)
#include "tst_artnetnodes.moc"
