// Node descriptions: personalities, JSON files and the errors that name the
// key at fault.
#include "simnode/NodeDescription.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace simnode;

namespace {
// A path the node code made, with '/' separators as Qt writes them (the
// node code writes backslashes on Windows).
QString qtPath(const std::string &path)
{
    // On platforms other than Windows fromNativeSeparators returns the text unchanged, so one
    // comparison serves all of them.
    return QDir::fromNativeSeparators(QString::fromStdString(path));
}
} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests write a description into a temporary directory, load it, and
// check either the resulting NodeConfig values or the key that the DescriptionError names.
// writeFile and dir_ stay outside the slots section so that they are not taken for tests.
class TestNodeDescription : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // a file written by another.
    void init();
    void personalityName();
    void unknownPersonality();
    void everyKey();
    void defaultsPerNode();
    void errors_data();
    void errors();
    void unreadable_data();
    void unreadable();

private:
    // Writes the bytes as they are, so broken JSON can be tested too, and returns the full path,
    // or a null string when the file cannot be opened.
    QString writeFile(const QByteArray &contents, const QString &name = QStringLiteral("nodes.json"));
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestNodeDescription::init()
{
    // The new directory is made before the assignment destroys the old QTemporaryDir, which
    // removes its directory and contents from disk.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

QString TestNodeDescription::writeFile(const QByteArray &contents, const QString &name)
{
    QFile file(dir_->filePath(name));
    // QVERIFY cannot be used here: on failure it returns without a value, and this method returns
    // a QString.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(contents);
    // The QFile destructor closes the file on return, which flushes the buffered bytes before the
    // caller hands the path to the loader.
    return file.fileName();
}

void TestNodeDescription::personalityName()
{
    // The loader takes a bare personality name as well as a file path; a name gives a single node
    // with that preset's values.
    const std::vector<NodeConfig> nodes = loadNodeDescriptions("zemvar-node");
    QCOMPARE(nodes.size(), size_t(1));
    const NodeConfig &c = nodes[0];
    QCOMPARE(c.vendorId, uint16_t(0x0483));
    QCOMPARE(c.productId, uint16_t(0xDF11));
    QCOMPARE(c.bcdDevice, uint16_t(0x011A));
    QCOMPARE(c.transferSize, uint16_t(1024));
    QCOMPARE(c.product, std::string("Zemvar Artnet Node DFU"));
    QCOMPARE(c.identity, std::string("Zemvar Artnet Node bootloader 2.3"));
    QCOMPARE(c.serial.size(), size_t(12));
    QVERIFY(c.stateFile.empty());

    // Copied by value because at(0) refers into a temporary vector that is gone at the end of this
    // statement.
    const NodeConfig rom = loadNodeDescriptions("stm32f4-rom").at(0);
    QCOMPARE(rom.bcdDevice, uint16_t(0x2200));
    QCOMPARE(rom.transferSize, uint16_t(2048));
    QCOMPARE(rom.product, std::string("STM32  BOOTLOADER"));
    QCOMPARE(rom.alternates.size(), size_t(4));
    QCOMPARE(rom.clearStatus, ClearStatusMode::Error);
    // The presets need different serials because two nodes with the same serial can be refused,
    // see the "same serial" row in errors_data.
    QVERIFY(rom.serial != c.serial);
}

void TestNodeDescription::unknownPersonality()
{
    try {
        personality("stm32h7-rom");
        QFAIL("no error");
    } catch (const DescriptionError &e) {
        // Called directly, without a file, the key has no "nodes[0]." prefix, unlike the
        // personality rows in errors_data.
        QCOMPARE(e.key(), std::string("personality"));
        QVERIFY(std::string(e.what()).find("stm32f4-rom") != std::string::npos); // lists the known ones
    }
}

void TestNodeDescription::everyKey()
{
    // An absolute path in the platform's form ("C:/..." on Windows, where
    // "/tmp/..." is relative to the drive).
    const QString absolute = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/abs.json"));
    // The raw string cannot hold a path known only at run time, so ABSOLUTE is a placeholder
    // replaced afterwards. cleanPath leaves '/' separators, so the path needs no backslash escapes
    // in JSON. Numbers appear both as JSON numbers and as text, in decimal and in hex. Values such
    // as transferSize 64 differ from the preset's 2048, so an ignored key would show.
    const QString path = writeFile(QByteArray(R"({"nodes": [{
        "personality": "stm32f4-rom", "serial": "ABC", "identity": "Hi", "identityAlternate": 0,
        "bcdDevice": "0x2100", "bcdUSB": 272, "vendorId": "0x1209", "productId": 4660,
        "manufacturer": "M", "product": "P", "transferSize": 64, "attributes": 7,
        "detachTimeout": 1000, "alternates": ["@F /0x08000000/2*1Kg", "no memory"],
        "state": "node.state", "stats": "ABSOLUTE", "timing": "none", "realtime": 0.5,
        "clearStatus": "stall", "earlyStatus": "stall", "startState": "dfuERROR",
        "addressCheck": "device", "blockOffset": "requestLength", "setAddressBusy": false,
        "faults": [{"refuse": "write", "address": "0x08000400", "status": "errPROG"},
                   {"stall": 3}, {"unplug": "9"}, {"stuck": "any"}, {"shortStatus": 2},
                   {"corrupt": 134218752}]}]})").replace("ABSOLUTE", absolute.toUtf8()));
    const NodeConfig c = loadNodeDescriptions(path.toStdString()).at(0);
    QCOMPARE(c.personality, std::string("stm32f4-rom"));
    QCOMPARE(c.serial, std::string("ABC"));
    QCOMPARE(c.identity, std::string("Hi"));
    QCOMPARE(c.identityAlternate, 0);
    QCOMPARE(c.bcdDevice, uint16_t(0x2100));
    // The file gives 272 in decimal, which is 256 + 16 = 0x0110.
    QCOMPARE(c.bcdUSB, uint16_t(0x0110));
    QCOMPARE(c.vendorId, uint16_t(0x1209));
    // 4660 in decimal is 0x1234.
    QCOMPARE(c.productId, uint16_t(0x1234));
    QCOMPARE(c.manufacturer, std::string("M"));
    QCOMPARE(c.product, std::string("P"));
    QCOMPARE(c.transferSize, uint16_t(64));
    QCOMPARE(c.dfuAttributes, uint8_t(7));
    QCOMPARE(c.detachTimeoutMs, uint16_t(1000));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The second entry has no memory layout and is still kept as plain text.
    QCOMPARE(c.alternates, (std::vector<std::string>{"@F /0x08000000/2*1Kg", "no memory"}));
    QCOMPARE(qtPath(c.stateFile), dir_->filePath("node.state")); // beside the file
    // An absolute path is kept as given and not joined to the description's directory.
    QCOMPARE(qtPath(c.statsFile), absolute);
    QCOMPARE(c.timing, TimingModel::None);
    QCOMPARE(c.realtime, 0.5);
    QCOMPARE(c.clearStatus, ClearStatusMode::Stall);
    // The JSON key is earlyStatus, the field earlyRequest. Likewise startState "dfuERROR" becomes
    // the flag startInError, and addressCheck "device" becomes AnyAlternate.
    QCOMPARE(c.earlyRequest, EarlyRequestMode::Stall);
    QVERIFY(c.startInError);
    QCOMPARE(c.addressCheck, AddressCheck::AnyAlternate);
    QCOMPARE(c.blockOffset, BlockOffset::RequestLength);
    QVERIFY(!c.setAddressBusy);
    // One entry per fault object, in file order, which the indexes below rely on.
    QCOMPARE(c.faults.size(), size_t(6));
    QCOMPARE(c.faults[0].kind, FaultKind::Refuse);
    QCOMPARE(c.faults[0].operation, FaultOperation::Write);
    QCOMPARE(c.faults[0].address, uint32_t(0x08000400));
    // errPROG is status code 0x06 in the DFU standard.
    QCOMPARE(c.faults[0].status, uint8_t(0x06));
    QCOMPARE(c.faults[1].count, uint64_t(3));
    QCOMPARE(c.faults[2].kind, FaultKind::Unplug);
    // The count was written as the text "9", while the stall count above was a JSON number.
    QCOMPARE(c.faults[2].count, uint64_t(9));
    QCOMPARE(c.faults[3].operation, FaultOperation::Any);
    QCOMPARE(c.faults[4].kind, FaultKind::ShortStatus);
    // 134218752 is 0x08000000 + 1024 = 0x08000400; a corrupt fault keeps its value in the address
    // field.
    QCOMPARE(c.faults[5].address, uint32_t(0x08000400));
}

// Nodes that keep their preset serial still differ; a refuse fault defaults
// to errTARGET.
void TestNodeDescription::defaultsPerNode()
{
    // The empty object stands for a zemvar-node with nothing changed, as does the third node apart
    // from its fault.
    const QString path = writeFile(R"({"nodes": [{}, {"personality": "zemvar-node"},
        {"faults": [{"refuse": "erase", "address": 0}]}]})");
    const std::vector<NodeConfig> nodes = loadNodeDescriptions(path.toStdString());
    QCOMPARE(nodes.size(), size_t(3));
    // The first node keeps the preset serial itself; only the later ones are altered to differ.
    QCOMPARE(nodes[0].serial, personality("zemvar-node").serial);
    QVERIFY(nodes[1].serial != nodes[0].serial && nodes[2].serial != nodes[1].serial);
    QCOMPARE(nodes[1].serial.size(), nodes[0].serial.size());
    QCOMPARE(nodes[2].faults.at(0).status, uint8_t(0x01));
}

void TestNodeDescription::errors_data()
{
    QTest::addColumn<QByteArray>("node"); // the JSON of nodes[0], or of the whole file when it has "nodes"
    // The path of the key at fault: list elements carry their index, and a path that stops at an
    // object or element blames it as a whole.
    QTest::addColumn<QString>("key");

    QTest::newRow("unknown key") << QByteArray(R"({"colour": "red"})") << "nodes[0].colour";
    QTest::newRow("personality") << QByteArray(R"({"personality": "stm32h7"})") << "nodes[0].personality";
    QTest::newRow("personality not text") << QByteArray(R"({"personality": 4})") << "nodes[0].personality";
    QTest::newRow("transferSize 0") << QByteArray(R"({"transferSize": 0})") << "nodes[0].transferSize";
    QTest::newRow("transferSize text") << QByteArray(R"({"transferSize": "big"})") << "nodes[0].transferSize";
    // A fraction is refused, not rounded to a whole number.
    QTest::newRow("transferSize fraction") << QByteArray(R"({"transferSize": 1.5})") << "nodes[0].transferSize";
    QTest::newRow("bcdDevice bad hex") << QByteArray(R"({"bcdDevice": "0x1G"})") << "nodes[0].bcdDevice";
    // 65536 is one more than a uint16_t holds and would wrap to 0 if it were merely cast.
    QTest::newRow("bcdDevice too big") << QByteArray(R"({"bcdDevice": 65536})") << "nodes[0].bcdDevice";
    QTest::newRow("serial number") << QByteArray(R"({"serial": 12})") << "nodes[0].serial";
    QTest::newRow("alternates empty") << QByteArray(R"({"alternates": []})") << "nodes[0].alternates";
    QTest::newRow("alternate not text") << QByteArray(R"({"alternates": ["@A/0x0/1*1Kg", 5]})")
                                        << "nodes[0].alternates[1]";
    QTest::newRow("timing") << QByteArray(R"({"timing": "fast"})") << "nodes[0].timing";
    QTest::newRow("realtime negative") << QByteArray(R"({"realtime": -1})") << "nodes[0].realtime";
    QTest::newRow("state empty") << QByteArray(R"({"state": ""})") << "nodes[0].state";
    QTest::newRow("state with a NUL byte") << QByteArray(R"({"state": "a.state\u0000x"})") << "nodes[0].state";
    QTest::newRow("stats with a NUL byte") << QByteArray(R"({"stats": "a.json\u0000"})") << "nodes[0].stats";
    QTest::newRow("clearStatus") << QByteArray(R"({"clearStatus": "maybe"})") << "nodes[0].clearStatus";
    QTest::newRow("setAddressBusy") << QByteArray(R"({"setAddressBusy": "yes"})") << "nodes[0].setAddressBusy";
    QTest::newRow("faults not array") << QByteArray(R"({"faults": {"stall": 1}})") << "nodes[0].faults";
    QTest::newRow("fault empty") << QByteArray(R"({"faults": [{}]})") << "nodes[0].faults[0]";
    // A fault object must have exactly one kind. With none or two, no single key is to blame, so
    // the path stops at the object.
    QTest::newRow("fault two kinds") << QByteArray(R"({"faults": [{"stall": 1, "unplug": 2}]})")
                                     << "nodes[0].faults[0]";
    QTest::newRow("fault n zero") << QByteArray(R"({"faults": [{"stall": 0}]})") << "nodes[0].faults[0].stall";
    // The address key belongs to refuse faults; a stall only takes its count.
    QTest::newRow("fault stray key") << QByteArray(R"({"faults": [{"stall": 1, "address": 5}]})")
                                     << "nodes[0].faults[0].address";
    // The path names the key that is absent, so the message tells the user what to add.
    QTest::newRow("refuse without address") << QByteArray(R"({"faults": [{"refuse": "erase"}]})")
                                            << "nodes[0].faults[0].address";
    QTest::newRow("refuse bad operation") << QByteArray(R"({"faults": [{"refuse": "read", "address": 0}]})")
                                          << "nodes[0].faults[0].refuse";
    QTest::newRow("refuse unknown status")
        << QByteArray(R"({"faults": [{"refuse": "erase", "address": 0, "status": "errNOPE"}]})")
        << "nodes[0].faults[0].status";
    QTest::newRow("refuse with OK") << QByteArray(R"({"faults": [{"refuse": "erase", "address": 0, "status": "OK"}]})")
                                    << "nodes[0].faults[0].status";
    QTest::newRow("stuck operation") << QByteArray(R"({"faults": [{"stuck": "read"}]})") << "nodes[0].faults[0].stuck";
    QTest::newRow("mode") << QByteArray(R"({"mode": "bootloader"})") << "nodes[0].mode";
    QTest::newRow("application not object") << QByteArray(R"({"application": true})") << "nodes[0].application";
    QTest::newRow("application unknown key") << QByteArray(R"({"application": {"vid": 1}})")
                                             << "nodes[0].application.vid";
    QTest::newRow("runtimeStatus") << QByteArray(R"({"application": {"runtimeStatus": "appDETACH"}})")
                                   << "nodes[0].application.runtimeStatus";
    QTest::newRow("enumerationMs too long") << QByteArray(R"({"application": {"enumerationMs": 60001}})")
                                            << "nodes[0].application.enumerationMs";
    QTest::newRow("boot0") << QByteArray(R"({"boot0": 1})") << "nodes[0].boot0";
    QTest::newRow("detach fault") << QByteArray(R"({"faults": [{"detach": "late"}]})") << "nodes[0].faults[0].detach";
    QTest::newRow("reset fault") << QByteArray(R"({"faults": [{"reset": true}]})") << "nodes[0].faults[0].reset";
    // This needs 37 bits; cut to the 32 bits of the address field it would become 0.
    QTest::newRow("corrupt address") << QByteArray(R"({"faults": [{"corrupt": "0x1000000000"}]})")
                                     << "nodes[0].faults[0].corrupt";
    // The pieces join to an object whose identity is 1024 characters long.
    QTest::newRow("identity too long") << QByteArray(R"({"identity": ")" + QByteArray(1024, 'x') + R"("})")
                                       << "nodes[0].identity";
    // everyKey sets an identity on this same personality, but there it also gives
    // identityAlternate and its own alternates.
    QTest::newRow("identity without area") << QByteArray(R"({"personality": "stm32f4-rom", "identity": "x"})")
                                           << "nodes[0].identity";
    QTest::newRow("identity alternate missing") << QByteArray(R"({"identityAlternate": 7})")
                                                << "nodes[0].identityAlternate";
    QTest::newRow("second node not object") << QByteArray(R"({"nodes": [{}, 3]})") << "nodes[1]";
    // Of two clashing nodes the later one is blamed, here and in the state file row.
    QTest::newRow("same serial") << QByteArray(R"({"nodes": [{"serial": "A"}, {"serial": "A"}]})")
                                 << "nodes[1].serial";
    QTest::newRow("arrive negative") << QByteArray(R"({"arrive": -1})") << "nodes[0].arrive";
    QTest::newRow("leave before arrive") << QByteArray(R"({"arrive": 2, "leave": 1})") << "nodes[0].leave";
    QTest::newRow("same serial, arrives no later")
        << QByteArray(R"({"nodes": [{"serial": "A", "arrive": 1}, {"serial": "A", "arrive": 1}]})") << "nodes[1].serial";
    // "s" and "./s" are different texts for the same file, so comparing the strings as written
    // would miss the clash.
    QTest::newRow("same state file") << QByteArray(R"({"nodes": [{"state": "s"}, {"state": "./s"}]})")
                                     << "nodes[1].state";
    QTest::newRow("no nodes") << QByteArray(R"({"nodes": []})") << "nodes";
    // The text contains "nodes" in quotes, so errors() uses it as the whole file, and a top-level
    // key has no prefix.
    QTest::newRow("top-level key") << QByteArray(R"({"nodes": [{}], "node": {}})") << "node";
}

// The error names the key, and nothing is returned half-made.
void TestNodeDescription::errors()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, key);
    // The search includes the quotes. {"colour": "red"} lacks "nodes" and becomes {"nodes":
    // [{"colour": "red"}]}, which is why its expected key starts with nodes[0].
    const QByteArray document = node.contains("\"nodes\"") ? node : "{\"nodes\": [" + node + "]}";
    const QString path = writeFile(document);
    try {
        loadNodeDescriptions(path.toStdString());
        QFAIL("no error");
    } catch (const DescriptionError &e) {
        QCOMPARE(QString::fromStdString(e.key()), key);
        // The message itself must open with the key, for example "nodes[0].timing: ", so that
        // printing what() alone is enough to find the place.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(key + ": "), e.what());
    }
}

void TestNodeDescription::unreadable_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file at all
    QTest::newRow("missing file") << QByteArray();
    // The array and object are left open, so parsing fails at the end of the text.
    QTest::newRow("not JSON") << QByteArray("{\"nodes\": [");
    // Valid JSON, but the top level has to be an object.
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    // Refused with a message, not a stack overflow.
    QTest::newRow("nested 100,000 deep in a node")
        << "{\"nodes\": [" + QByteArray(100000, '[') + QByteArray(100000, ']') + "]}";
    // The brackets balance, so only the depth is wrong. The expected key is the file and not
    // nodes[0].faults, even though the nesting sits under a known key.
    QTest::newRow("nested 100,000 deep")
        << "{\"nodes\": [{\"faults\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]}";
}

void TestNodeDescription::unreadable()
{
    QFETCH(QByteArray, contents);
    // absent.json is never written, and init has just made the directory, so the file cannot
    // exist.
    const QString path = contents.isEmpty() ? dir_->filePath("absent.json") : writeFile(contents);
    try {
        loadNodeDescriptions(path.toStdString());
        QFAIL("no error");
    } catch (const DescriptionError &e) {
        QCOMPARE(QString::fromStdString(e.key()), path); // the file itself is at fault
    }
}

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestNodeDescription)
#include "tst_nodedescription.moc"
