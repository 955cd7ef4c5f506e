// Debian's dfu-util, an independent DFU host, against simulated nodes on the
// virtual USB bus; and files moved between dfu-util and our updater.

#include "DfuFileMaker.h"
#include "TestData.h"
#include "VirtualUsbRunner.h"

#include "firmware/DfuSeFile.h"
#include "simnode/NodeDescription.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

namespace {

// The DfuSe application area of a zemvar-node, a sector boundary inside the
// F4 ROM's flash too.
constexpr quint32 APP_ADDRESS = 0x0800C000;

// Pads to eight lower-case digits, so APP_ADDRESS becomes "0x0800c000", the form handed to both
// dfu-util's -s option and the probe.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}


} // namespace

// Each case runs one or more child processes and judges them by exit code, output text and the
// files they leave. Qt Test pairs a slot with the _data slot of the same name and calls init()
// before every row.
class TestDfuUtilInterop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void listsNodeWithAlternates_data();
    void listsNodeWithAlternates();
    void downloadThenUploadInAnotherProcess_data();
    void downloadThenUploadInAnotherProcess();
    void updaterFileReadBackByDfuUtil_data();
    void updaterFileReadBackByDfuUtil();
    void dfuUtilFileReadByUpdater_data();
    void dfuUtilFileReadByUpdater();
    void wrongDescriptionStopsLibusbInit();
    void runTimeNodeSwitchedByDfuUtil_data();
    void runTimeNodeSwitchedByDfuUtil();

private:
    std::unique_ptr<QTemporaryDir> temp_; // fresh for every case, so no state file carries over
    // Valid only once init() has run, as temp_ is null until then.
    QTemporaryDir &dir() { return *temp_; }
};

void TestDfuUtilInterop::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes the last row's
    // files with it.
    temp_ = std::make_unique<QTemporaryDir>();
    // A skip raised in init() keeps the test body from running, so no case below has to handle an
    // empty dfu-util path.
    if (VirtualUsbRunner::dfuUtilPath().isEmpty())
        QSKIP("dfu-util is not installed (Debian package dfu-util)");
}

void TestDfuUtilInterop::listsNodeWithAlternates_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<int>("alternates");
    QTest::newRow("zemvar-node") << "zemvar-node" << 2;
    QTest::newRow("stm32f4-rom") << "stm32f4-rom" << 4; // flash, option bytes, OTP, device feature
}

void TestDfuUtilInterop::listsNodeWithAlternates()
{
    QFETCH(QString, personality);
    QFETCH(int, alternates);
    const simnode::NodeConfig node = simnode::personality(personality.toStdString());
    // Checked before the loop below, which uses the expected count to index node.alternates.
    QCOMPARE(int(node.alternates.size()), alternates);

    const ChildRun run = VirtualUsbRunner(personality).dfuUtil({QStringLiteral("-l")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.summary()));
    // dfu-util prints one such line for each alternate setting, so a single node with four
    // alternates gives four matches.
    QCOMPARE(run.out.count(QStringLiteral("Found DFU: [0483:df11]")), alternates);
    for (int alt = 0; alt < alternates; ++alt) {
        // The expected names and serial come from the simulator's own configuration, so the test
        // follows a change there; only the number of alternates is fixed in the rows.
        const QString line = QStringLiteral("alt=%1, name=\"%2\", serial=\"%3\"")
                                 .arg(alt)
                                 .arg(QString::fromStdString(node.alternates[size_t(alt)]),
                                      QString::fromStdString(node.serial));
        QVERIFY2(run.out.contains(line), qPrintable(line + QStringLiteral("\n") + run.summary()));
    }
    // bcdDevice is printed as four hex digits, so 0x0200 would be looked for as "ver=0200,". The
    // comma ends the match at the full number.
    const QString version = QStringLiteral("ver=%1,").arg(node.bcdDevice, 4, 16, QLatin1Char('0'));
    QVERIFY2(run.out.contains(version), qPrintable(run.summary()));
    QVERIFY2(run.out.contains(QStringLiteral("path=\"1-1\"")), qPrintable(run.summary()));
}

void TestDfuUtilInterop::downloadThenUploadInAnotherProcess_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<int>("length");
    // Lengths that cross a sector boundary and end inside a transfer block.
    QTest::newRow("zemvar-node, 16K sector into 64K") << "zemvar-node" << 40000;
    // 70001 is 34 blocks of 2048 bytes plus 369, so the last transfer is a short one.
    QTest::newRow("stm32f4-rom, 2048-byte blocks") << "stm32f4-rom" << 70001;
}

void TestDfuUtilInterop::downloadThenUploadInAnotherProcess()
{
    QFETCH(QString, personality);
    QFETCH(int, length);
    // The description names a state file, which carries the written flash from the download
    // process to the upload process. With the bare personality name there would be no such file to
    // check for below.
    const QString nodes = VirtualUsbRunner::describeNode(dir(), personality);
    const QString in = dir().filePath(QStringLiteral("in.bin"));
    const QString out = dir().filePath(QStringLiteral("out.bin"));
    // The length doubles as the seed, so the rows differ in content as well as in size.
    const QByteArray image = patternBytes(length, quint32(length));
    QVERIFY(writeFile(in, image));
    const VirtualUsbRunner bus(nodes);

    // -a 0 picks the first alternate, -s gives the start address, and ":leave" asks the node to
    // leave DFU mode once the data is in.
    const ChildRun download = bus.dfuUtil({QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                                           hex(APP_ADDRESS) + QStringLiteral(":leave"), QStringLiteral("-D"), in});
    QVERIFY2(download.finished && download.exitCode == 0, qPrintable(download.summary()));
    QVERIFY2(download.out.contains(QStringLiteral("File downloaded successfully")), qPrintable(download.summary()));
    QVERIFY2(QFileInfo::exists(dir().filePath(personality + QStringLiteral(".state"))), "no state file written");

    // For an upload, the number after the address is how many bytes to read. Without it dfu-util
    // would not stop at the image's end, and the comparison below needs exactly the image.
    const ChildRun upload = bus.dfuUtil({QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                                         QStringLiteral("%1:%2").arg(hex(APP_ADDRESS)).arg(length),
                                         QStringLiteral("-U"), out});
    QVERIFY2(upload.finished && upload.exitCode == 0, qPrintable(upload.summary()));
    QCOMPARE(readFile(out), image);
}

void TestDfuUtilInterop::updaterFileReadBackByDfuUtil_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("command"); // update: the window's sequence; flash: the tool's lean one
    // Blank blocks amid the image: the lean write leaves them out and points the node anew.
    QByteArray gaps = patternBytes(90000, 11);
    // In blocks of 2048 bytes the gap starts at block 10 (20480 / 2048), covers blocks 10 and 11
    // whole and ends 904 bytes into block 12. So there are blocks that are blank throughout and
    // one that is blank only in part. patternBytes yields no 0xFF, so this is the only blank
    // stretch.
    gaps.replace(20480, 5000, QByteArray(5000, '\xFF'));
    // The real file when the third-party files are beside the clone; an empty
    // row, skipped, otherwise.
    const QString corpus = testdata::sharedCorpusDir();
    // readFile also returns empty bytes when the folder is there but this file is not, so that row
    // is skipped too.
    const QByteArray realFile = corpus.isEmpty()
        ? QByteArray()
        : readFile(corpus + QStringLiteral("/dfu/STM32CubeF2__STM322xG_EVAL__SysTick_0x0800C000.dfu"));
    // Every file is written by both commands; the command in the row name keeps the names
    // distinct.
    for (const QString &command : {QStringLiteral("update"), QStringLiteral("flash")}) {
        const QByteArray name = " (" + command.toLatin1() + ")";
        QTest::newRow("zemvar-node, built file over three sectors" + name)
            << "zemvar-node" << DfuSeFile::build(APP_ADDRESS, patternBytes(90000, 7)) << command;
        // Shaped as ST's tools write it: a named target with bytes after the
        // name's zero, DFUImageSize without the suffix.
        QTest::newRow("stm32f4-rom, file shaped like ST's examples" + name)
            << "stm32f4-rom"
            << DfuFileMaker::dfuse({{0, QByteArray("ST...\0\x01junk", 10), {{APP_ADDRESS, DfuFileMaker::pattern(3300, 5)}}}},
                                   DfuFileMaker::Suffix{0x0000, 0x0000, 0x0483, 0x011A, 16})
            << command;
        QTest::newRow("stm32f4-rom, ST's SysTick example" + name) << "stm32f4-rom" << realFile << command;
        QTest::newRow("stm32f4-discovery, blank blocks amid the image" + name)
            << "stm32f4-discovery" << DfuSeFile::build(0x08000000, gaps) << command;
    }
}

void TestDfuUtilInterop::updaterFileReadBackByDfuUtil()
{
    QFETCH(QString, personality);
    QFETCH(QByteArray, file);
    QFETCH(QString, command);
    if (file.isEmpty())
        QSKIP("the real DFU files of ../shared/corpus are not beside this clone");
    // The check also unpacks the file. Its address and data are what the read-back is measured
    // against, so rows may start anywhere, such as 0x08000000 for the discovery row.
    const DfuSeFile::Check check = DfuSeFile::check(file);
    QVERIFY2(check.ok, qPrintable(check.message));
    const QString dfuPath = dir().filePath(QStringLiteral("image.dfu"));
    const QString out = dir().filePath(QStringLiteral("out.bin"));
    QVERIFY(writeFile(dfuPath, file));
    const VirtualUsbRunner bus(VirtualUsbRunner::describeNode(dir(), personality));

    // The probe writes the node and exits; dfu-util then starts afresh and sees the result only
    // through the state file.
    const ChildRun update = bus.probe({command, dfuPath});
    QVERIFY2(update.finished && update.exitCode == 0, qPrintable(update.summary()));

    const ChildRun upload = bus.dfuUtil({QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                                         QStringLiteral("%1:%2").arg(hex(check.image.address)).arg(check.image.data.size()),
                                         QStringLiteral("-U"), out});
    QVERIFY2(upload.finished && upload.exitCode == 0, qPrintable(upload.summary()));
    // This covers the blank gap as well: blocks left out of the lean write must still read back as
    // 0xFF.
    QCOMPARE(readFile(out), check.image.data);
}

void TestDfuUtilInterop::dfuUtilFileReadByUpdater_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<int>("length");
    // Both lengths pass the first 16K (16384 bytes) and are no multiple of 2048: 20001 leaves 1569
    // bytes over, 33000 leaves 232.
    QTest::newRow("zemvar-node") << "zemvar-node" << 20001;
    QTest::newRow("stm32f4-rom") << "stm32f4-rom" << 33000;
}

void TestDfuUtilInterop::dfuUtilFileReadByUpdater()
{
    QFETCH(QString, personality);
    QFETCH(int, length);
    const QString in = dir().filePath(QStringLiteral("in.bin"));
    const QString out = dir().filePath(QStringLiteral("out.bin"));
    const QByteArray image = patternBytes(length, 99);
    QVERIFY(writeFile(in, image));
    const VirtualUsbRunner bus(VirtualUsbRunner::describeNode(dir(), personality));

    // The reverse direction: dfu-util writes a raw binary here, and the probe reads it back in a
    // second process.
    const ChildRun download = bus.dfuUtil({QStringLiteral("-a"), QStringLiteral("0"), QStringLiteral("-s"),
                                           hex(APP_ADDRESS), QStringLiteral("-D"), in});
    QVERIFY2(download.finished && download.exitCode == 0, qPrintable(download.summary()));

    const ChildRun read = bus.probe({QStringLiteral("read"), hex(APP_ADDRESS), QString::number(length), out});
    QVERIFY2(read.finished && read.exitCode == 0, qPrintable(read.summary()));
    QCOMPARE(readFile(out), image);
}

void TestDfuUtilInterop::wrongDescriptionStopsLibusbInit()
{
    const QString path = dir().filePath(QStringLiteral("wrong.json"));
    // transferSize is given as text where a number belongs. The path goes straight to the runner
    // because describeNode would write a description of its own.
    QVERIFY(writeFile(path, R"({"nodes": [{"personality": "zemvar-node", "transferSize": "large"}]})"));
    const ChildRun run = VirtualUsbRunner(path).dfuUtil({QStringLiteral("-l")});
    // finished must still be true: the child has to end by itself with an error code, not crash or
    // hang.
    QVERIFY2(run.finished && run.exitCode != 0, qPrintable(run.summary()));
    // The message has to name both the variable and the offending key, so that a user can find the
    // mistake.
    QVERIFY2(run.err.contains(QStringLiteral("ARTNET_VIRTUAL_USB")) && run.err.contains(QStringLiteral("transferSize")),
             qPrintable(run.summary()));
    QVERIFY2(!run.out.contains(QStringLiteral("Found DFU")), qPrintable(run.summary()));
}

void TestDfuUtilInterop::runTimeNodeSwitchedByDfuUtil_data()
{
    QTest::addColumn<int>("attributes");
    QTest::addColumn<int>("resets"); // USB resets dfu-util sends
    QTest::addColumn<QString>("says");
    // The two values differ only in bit 3 (0x08), bitWillDetach: 0x0B has it set, so the device
    // leaves the bus by itself and the host sends no reset.
    QTest::newRow("bitWillDetach") << 0x0B << 0 << "Device will detach and reattach...";
    // With bit 3 clear the host has to reset the bus after DETACH, hence one reset.
    QTest::newRow("no bitWillDetach: dfu-util resets") << 0x03 << 1 << "Resetting USB...";
}

// Every process on the virtual bus starts the node in its description's
// mode, so the switch and the listing in DFU mode are seen in one dfu-util
// session: an upload from a run-time node makes dfu-util detach it, probe
// the bus again and open the node's DFU-mode interface. -e alone is checked
// by what the node received.
void TestDfuUtilInterop::runTimeNodeSwitchedByDfuUtil()
{
    QFETCH(int, attributes);
    QFETCH(int, resets);
    QFETCH(QString, says);
    const QString stats = dir().filePath(QStringLiteral("node.stats.json"));
    // The attributes go in as a decimal number, 0x0B as 11, because JSON has no hexadecimal form.
    const VirtualUsbRunner bus(VirtualUsbRunner::describeNode(
        dir(), QStringLiteral("zemvar-node"),
        QStringLiteral("\"mode\": \"application\", \"attributes\": %1, \"stats\": \"%2\"").arg(attributes).arg(stats)));

    const ChildRun list = bus.dfuUtil({QStringLiteral("-l")});
    QVERIFY2(list.finished && list.exitCode == 0, qPrintable(list.summary()));
    // In application mode the node shows only its run-time interface, under a product ID other
    // than the df11 seen in DFU mode.
    QVERIFY2(list.out.contains(QStringLiteral("Found Runtime: [0483:5740]")) && !list.out.contains(QStringLiteral("Found DFU")),
             qPrintable(list.summary()));

    const ChildRun detach = bus.dfuUtil({QStringLiteral("-e")});
    QVERIFY2(detach.finished && detach.exitCode == 0 && detach.out.contains(says), qPrintable(detach.summary()));
    // Read before the upload below, which gets the same stats path and sends a detach request of
    // its own. A missing file gives an empty object, so the DETACH count would be 0 and the check
    // would fail.
    const QJsonObject counted = QJsonDocument::fromJson(readFile(stats)).object();
    QCOMPARE(counted.value(QStringLiteral("requests")).toObject().value(QStringLiteral("DETACH")).toInt(), 1);
    // The default of -1 keeps a missing key from passing as the 0 resets expected in the first
    // row.
    QCOMPARE(counted.value(QStringLiteral("usbResets")).toInt(-1), resets);

    const QString out = dir().filePath(QStringLiteral("out.bin"));
    // -E 1 makes dfu-util wait a second after the detach before it looks for the node again, and
    // ":64" limits the read to 64 bytes.
    const ChildRun upload = bus.dfuUtil({QStringLiteral("-E"), QStringLiteral("1"), QStringLiteral("-a"), QStringLiteral("0"),
                                         QStringLiteral("-s"), hex(APP_ADDRESS) + QStringLiteral(":64"), QStringLiteral("-U"), out});
    QVERIFY2(upload.finished && upload.exitCode == 0, qPrintable(upload.summary()));
    // The texts stand for the stages of the switch: run-time mode recognised, device opened again,
    // idle in DFU mode, flash interface found. Only their presence is checked, not their order.
    for (const char *text : {"Device really in Run-Time Mode, send DFU detach request...", "Opening DFU USB Device...",
                             "DFU state(2) = dfuIDLE", "DfuSe interface name: \"Internal Flash  \""})
        QVERIFY2(upload.out.contains(QLatin1String(text)), qPrintable(upload.summary()));
    QCOMPARE(readFile(out), QByteArray(64, '\xFF')); // a fresh node's erased application area
}

// The guiless main creates a QCoreApplication, so the test program itself needs no display.
QTEST_GUILESS_MAIN(TestDfuUtilInterop)
#include "tst_vusb_dfuutil.moc"
