// artnet-dfu: its command line, subcommands, exit statuses and JSON shapes
// against simulated nodes of both bootloader kinds; its progress output; its
// open failures; and the install tree.

#include "CliRun.h"
#include "DfuFileMaker.h"
#include "ScriptedDfuLibrary.h"
#include "ScriptedEnumerator.h"
#include "cli/CliCommands.h"
#include "cli/NodeBoard.h"
#include "cli/ProgressPrinter.h"
#include "firmware/DfuSeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// 0xC000 is 48 KiB, so the application area begins 48 KiB above FLASH_ADDRESS. An image built for
// FLASH_ADDRESS therefore lands below the application area of zemvar-node, which is why rom.dfu is
// refused there and accepted on stm32f4-rom.
constexpr quint32 APP_ADDRESS = 0x0800C000;   // zemvar-node: the application area
constexpr quint32 FLASH_ADDRESS = 0x08000000; // stm32f4-rom: the start of flash

} // namespace

// The tests reach the tool in two ways. CliRun::run starts the built program and sees what a user
// sees: exit status, stdout and stderr. Other tests build CliCommands, ProgressPrinter or
// NodeBoard in this process, where a scripted library can return a chosen error code or a line
// width can be set. Qt Test calls initTestCase first, then runs each slot once per row of the slot
// with the same name and the ending _data. Most slots read the fixtures that initTestCase wrote,
// so a fixture's content is shared by many rows.
class CliTest : public QObject {
    Q_OBJECT

private:
    // Holds the fixtures and serves as the working folder of most child processes, which is why
    // rows can name files such as good.dfu without a path. The folder is deleted with the test
    // object, so nothing written there outlives the run.
    QTemporaryDir dir_;
    // Applications that a simulated node starts after the leave.
    QByteArray appImage_ = DfuFileMaker::runnable(pattern(5000, 7), APP_ADDRESS);
    // Its length and seed differ from those of appImage_, so a test that read back the wrong one
    // of the two images would fail its comparison.
    QByteArray romImage_ = DfuFileMaker::runnable(pattern(3000, 13), FLASH_ADDRESS);
    QString packed_; // made by dfuse-pack; empty when it is not installed

    // Gives a path that does not depend on the current folder. The in-process runs need this,
    // because they keep the working folder of the test program, while a child process can be given
    // dir_ as its own.
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // A command run in-process on good.dfu against one scripted node whose open returns openCode.
    struct ScriptedRun {
        // Stays at -1 until the command has returned its exit code as a number. The fields below
        // are copies, so they remain usable after the firmware object and the scripted library of
        // the run are gone.
        int code = -1;
        QString out;
        QString err;
        DfuFailure failure;
        QStringList calls;
    };
    // Puts one open result in the script, runs a single command against it and collects what the
    // user would read, the failure that the firmware layer recorded, and the calls that reached
    // the library. A test can so check the wording, the error code and whether the node was
    // touched from one run.
    ScriptedRun runScripted(CliCommand command, quint32 openCode, bool json) const
    {
        auto discovery = std::make_shared<ScriptedEnumerator>();
        discovery->entries = {{"usb:1-4:0", "Zemvar Artnet Node DFU", true, "3276384A3034"}};
        auto library = std::make_shared<ScriptedDfuLibrary>();
        // The codes are queued per function name. One entry is queued here, for Open, and no other
        // function is given a result, so the open is the step that a test controls through
        // openCode.
        library->codes[QStringLiteral("Open")].enqueue(openCode);
        DfuBackend backend;
        backend.discovery = discovery;
        backend.library = library;
        // The backend's two parts are shared pointers. This function keeps its own reference to
        // the library, which lets it read the recorded calls after the command has run through the
        // firmware object.
        DfuFirmware firmware(backend);
        CliOptions options;
        options.command = command;
        options.file = path("good.dfu");
        options.json = json;
        ScriptedRun run;
        // Both streams write into strings inside run through pointers, so run has to exist before
        // them and must not be moved or replaced while the command is running.
        QTextStream outStream(&run.out), errStream(&run.err);
        CliCommands commands(options, firmware, CliStreams{outStream, errStream, false});
        run.code = int(commands.run());
        run.failure = firmware.lastFailure();
        run.calls = library->calls;
        return run;
    }

private slots:
    // Writes every fixture that several slots share. Qt Test runs this once before the first test
    // and runs no test when it fails, so a check here guards the whole class. A new fixture
    // belongs here if more than one slot needs it; slots must leave these files unchanged, because
    // later rows read them again.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The well-formed file from which the damaged ones are copied. Each copy gets a single
        // defect, so that a refusal can be traced to that defect and not to something else in the
        // file.
        const QByteArray good = DfuSeFile::build(APP_ADDRESS, appImage_);
        writeFile(dir_.path(), QStringLiteral("good.dfu"), good);
        writeFile(dir_.path(), QStringLiteral("rom.dfu"), DfuSeFile::build(FLASH_ADDRESS, romImage_));
        QByteArray badCrc = good;
        // A DFU suffix ends with its CRC, so the last byte belongs to the checksum and the
        // firmware bytes stay intact. XOR with a value other than zero is certain to change the
        // byte. This is why the same file can be flashed successfully with --force.
        badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x5A);
        writeFile(dir_.path(), QStringLiteral("badcrc.dfu"), badCrc);
        writeFile(dir_.path(), QStringLiteral("garbage.dfu"), QByteArray("this is no DfuSe file at all"));
        // An element that claims the suffix's 16 bytes as firmware.
        QByteArray overrun = good;
        // The image has 5000 bytes, so the element now declares 5016. The field is little-endian
        // in the file, hence the conversion before its four bytes are copied. The flash row for
        // this file expects both numbers in the message.
        const quint32 declared = qToLittleEndian(quint32(appImage_.size() + 16));
        overrun.replace(DfuSeFile::ElementSizeOffset, 4, reinterpret_cast<const char *>(&declared), 4);
        writeFile(dir_.path(), QStringLiteral("overrun.dfu"), overrun);
        // A complete file whose one element has no bytes. Its structure and CRC hold, so the
        // refusal has to come from a look at the image. This differs from nothing.dfu below, which
        // has no bytes at all and cannot be read as a DfuSe file.
        writeFile(dir_.path(), QStringLiteral("empty.dfu"), DfuSeFile::build(APP_ADDRESS, QByteArray()));
        // Bytes without a vector table: nothing a node can start.
        writeFile(dir_.path(), QStringLiteral("norun.dfu"), DfuSeFile::build(APP_ADDRESS, pattern(5000, 7)));
        // Over two sectors of zemvar-node (16 KiB and 64 KiB), and the same
        // with its last byte changed: only the second sector differs.
        const QByteArray two = DfuFileMaker::runnable(pattern(20000, 3), APP_ADDRESS);
        // 20000 bytes take 20 blocks of 1024: 16 fill the first sector of 16384 bytes, and the
        // remaining 3616 bytes take 4 blocks in the second. The counts expected by the
        // --skip-unchanged rows follow from this split.
        writeFile(dir_.path(), QStringLiteral("two.dfu"), DfuSeFile::build(APP_ADDRESS, two));
        QByteArray changed = two;
        // The last byte is at offset 19999, which is past 16384 and so in the second sector.
        // Flipping one bit is enough to make that sector differ. The file is built anew from the
        // changed bytes, so its CRC is right and the file is accepted.
        changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 0x01);
        writeFile(dir_.path(), QStringLiteral("two-changed.dfu"), DfuSeFile::build(APP_ADDRESS, changed));
        // The same firmware without the DfuSe wrapping, as a compiler's tool chain would leave it.
        // The row that flashes it expects advice on how to wrap it, not just a refusal.
        writeFile(dir_.path(), QStringLiteral("raw.bin"), appImage_);
        writeFile(dir_.path(), QStringLiteral("nothing.dfu"), QByteArray());
        // Half of the file keeps the beginning, by which it is recognized, but loses the suffix.
        // The message expected for it speaks of a file cut short, not of a file of another type.
        writeFile(dir_.path(), QStringLiteral("cut.dfu"), good.left(good.size() / 2));
        DfuFileMaker::Target pieces;
        // The elements begin 0x4000 apart, at 0x0800C000 and 0x08010000. With 1000 bytes each they
        // leave a gap, so they cannot be taken for one continuous image.
        pieces.elements = {{APP_ADDRESS, appImage_.left(1000)}, {APP_ADDRESS + 0x4000, appImage_.left(1000)}};
        writeFile(dir_.path(), QStringLiteral("pieces.dfu"), DfuFileMaker::dfuse({pieces}, DfuFileMaker::Suffix()));
        // Valid in every other respect, so the check of this file shows that a different USB ID
        // leads to a note and not to a refusal.
        writeFile(dir_.path(), QStringLiteral("other-id.dfu"), DfuSeFile::build(APP_ADDRESS, appImage_, 0x1234, 0x5678));
        // Found on PATH, so that a Windows build under wine, which cannot run
        // Debian's script, skips these rows (scripts/windows packs the file on
        // the host and flashes it with the Windows program instead).
        const QString dfusePack = QStandardPaths::findExecutable(QStringLiteral("dfuse-pack"));
        if (!dfusePack.isEmpty()) {
            writeFile(dir_.path(), QStringLiteral("app.bin"), appImage_);
            QProcess pack;
            pack.setWorkingDirectory(dir_.path());
            // The address is part of the argument, in front of the file name. Both names are
            // relative, so the tool needs the working folder set above to find app.bin and to put
            // packed.dfu next to the other fixtures.
            pack.start(dfusePack, {QStringLiteral("-b"), QStringLiteral("0x0800C000:app.bin"),
                                                    QStringLiteral("packed.dfu")});
            QVERIFY(pack.waitForFinished(30000));
            QCOMPARE(pack.exitCode(), 0);
            // Assigned after the exit status was checked, so a non-empty packed_ means that the
            // tool reported success. The slots check() and flash() skip their packed.dfu rows
            // while it is empty.
            packed_ = path("packed.dfu");
        }
    }

    // Each row is one command line with the status it must end with and a piece of text it must
    // print. Apart from help and version, which end with 0, the rows are mistakes in usage and end
    // with 2.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        // A braced list cannot be the right side of an operator such as <<. Passing it as a
        // parameter gives it the type QStringList, so the rows below can be written with plain
        // braces.
        const auto row = [](const char *name, QStringList args, int code, const char *says) {
            QTest::newRow(name) << args << code << QString::fromLatin1(says);
        };
        row("help lists the exit statuses", {"--help"}, 0, "6  verify mismatch");
        row("version", {"--version"}, 0, "artnet-dfu 1.");
        row("no command", {}, 2, "no command given");
        row("unknown command", {"frobnicate"}, 2, "unknown command \"frobnicate\"");
        row("unknown option", {"list", "--frobnicate"}, 2, "frobnicate");
        row("flash without a file", {"flash"}, 2, "flash needs exactly one FILE");
        row("list with a file", {"list", "x.dfu"}, 2, "list takes no argument");
        row("flash option with erase", {"erase", "--verify"}, 2, "--verify belongs to flash");
        row("skip-unchanged with read", {"read", "--skip-unchanged"}, 2, "--skip-unchanged belongs to flash");
        row("read option with info", {"info", "--address", "0"}, 2, "--address belongs to read");
        row("device and serial", {"info", "--device", "0", "--serial", "A"}, 2, "not both");
        row("device not a number", {"info", "--device", "first"}, 2, "--device needs a device index");
        row("read without output", {"read", "--address", "0x08000000", "--length", "16"}, 2, "-o FILE");
        row("read of zero bytes", {"read", "--address", "0x08000000", "--length", "0", "-o", "x"}, 2,
            "--length needs");
        // 0xFFFFFF00 leaves 256 bytes below 4 GiB, and 1K asks for 1024. In 32 bits the end would
        // wrap round to 0x300 and look valid, so the range has to be refused before such a sum is
        // used.
        row("read past 4 GiB", {"read", "--address", "0xFFFFFF00", "--length", "1K", "-o", "x"}, 2,
            "past the end");
        // The text begins with valid hexadecimal digits. A parser that stopped at the first bad
        // character would take it for address 8, so the whole text has to be a number.
        row("address not a number", {"read", "--address", "0x08zz", "--length", "1", "-o", "x"}, 2,
            "--address needs");
        row("unknown simulation", {"--simulate", "no-such-node", "list"}, 2, "could not be set up");
    }

    // No row but the last names a simulated node, and CliRun::run removes the variable that could
    // supply one. A usage error must therefore be found before the program looks for a device:
    // with no node plugged in, a later check would end with 3 instead of 2.
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, says);
        const CliRun run = CliRun::run(arguments);
        // The text is checked before the status, because this check prints the whole output when
        // it fails, while the comparison of the status would show two numbers. The text may be on
        // either stream.
        QVERIFY2(run.all().contains(says), run.all().toUtf8());
        QCOMPARE(run.code, code);
    }

    // The simulated node can be chosen by the environment variable or by the option. The two kinds
    // of node have different descriptions, so the first listed description tells which setting
    // took effect.
    void simulationFromEnvironmentOrOption()
    {
        // A missing key or an empty device list turns into an empty string at the end of this
        // chain. The comparison then fails with a readable difference and needs no check at each
        // step.
        const auto description = [](const CliRun &run) {
            return run.json().value("devices").toArray().at(0).toObject().value("description").toString();
        };
        const CliRun fromVariable = CliRun::run({"list", "--json"}, QString(), QStringLiteral("zemvar-node"));
        QCOMPARE(description(fromVariable), QStringLiteral("Zemvar Artnet Node DFU"));
        // Both settings are given and name different nodes. Seeing the ROM's description shows
        // that the option overrides the variable; with equal values the test could not tell them
        // apart.
        const CliRun optionWins = CliRun::run({"--simulate", "stm32f4-rom", "list", "--json"}, QString(),
                                              QStringLiteral("zemvar-node"));
        QCOMPARE(description(optionWins), QStringLiteral("STM32  BOOTLOADER"));
    }

    // The same erase is run twice, and neither run has a state file, so the second begins with a
    // fresh node. The quiet run must leave stderr completely empty; the verbose one must write its
    // log there and keep it off stdout, where a script reads results.
    void debugLogOnlyWithVerbose()
    {
        // The ROM's erase passes over its option bytes and OTP, and logs each.
        const QStringList erase{"--simulate", "stm32f4-rom", "erase"};
        const CliRun quiet = CliRun::run(erase, dir_.path());
        QCOMPARE(quiet.code, 0);
        QVERIFY2(quiet.err.isEmpty(), quiet.err);
        const CliRun verbose = CliRun::run(QStringList{"--verbose"} + erase, dir_.path());
        QCOMPARE(verbose.code, 0);
        QVERIFY2(verbose.err.contains("artnet-dfu: debug: "), verbose.err);
        QVERIFY(!verbose.out.contains("debug"));
    }

    void info_data()
    {
        QTest::addColumn<QByteArray>("personality");
        QTest::addColumn<QString>("bootloader");
        QTest::addColumn<QString>("identity"); // empty: null
        QTest::addColumn<int>("transferSize");
        QTest::addColumn<int>("sectors");
        QTest::addColumn<int>("notErasable");
        QTest::addColumn<qint64>("firstAddress");
        // Six sectors with one that cannot be erased agree with the erase row of
        // saysWhatHappened_data, where 5 sectors are erased and 1 is kept. A change to this
        // simulated node has to be followed in both tables.
        QTest::newRow("zemvar-node") << QByteArray("zemvar-node") << "zemvar"
                                     << "Zemvar Artnet Node bootloader 2.3" << 1024 << 6 << 1 << qint64(APP_ADDRESS);
        // The empty identity has two effects in info(): the JSON must hold null for it, and the
        // text form must name the standard DFU bootloader instead of an identity.
        QTest::newRow("stm32f4-rom") << QByteArray("stm32f4-rom") << "standard" << QString() << 2048 << 16 << 4
                                     << qint64(FLASH_ADDRESS);
    }

    // Checks the JSON against the row, then the type of every field of each sector, and at last
    // the text form. The type checks matter to scripts: a number that turned into a string would
    // still print the same.
    void info()
    {
        QFETCH(QByteArray, personality);
        QFETCH(QString, bootloader);
        QFETCH(QString, identity);
        QFETCH(int, transferSize);
        QFETCH(int, sectors);
        QFETCH(int, notErasable);
        QFETCH(qint64, firstAddress);
        const CliRun run = CliRun::run(simulate(dir_.path(), personality) + QStringList{"info", "--json"});
        QCOMPARE(run.code, 0);
        const QJsonArray devices = run.json().value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        const QJsonObject device = devices.at(0).toObject();
        // The default of -1 is needed because 0 is the expected value. Without it a missing index
        // would be read as 0 and pass.
        QCOMPARE(device.value("index").toInt(-1), 0);
        QVERIFY(device.value("path").isString() && device.value("description").isString());
        QCOMPARE(device.value("transferSize").toInt(), transferSize);
        QCOMPARE(device.value("bootloader").toString(), bootloader);
        // A missing key gives an undefined value, for which isNull is false. For a node without an
        // identity the key must therefore be present and hold null; leaving it out fails here.
        QCOMPARE(device.value("identity").isNull(), identity.isEmpty());
        QCOMPARE(device.value("identity").toString(), identity);

        const QJsonArray map = device.value("sectors").toArray();
        QCOMPARE(map.size(), sectors);
        int fixed = 0;
        for (const QJsonValue &value : map) {
            const QJsonObject sector = value.toObject();
            for (const char *key : {"alt", "address", "index", "size"})
                QVERIFY2(sector.value(key).isDouble(), key);
            for (const char *key : {"kind", "name"})
                QVERIFY2(sector.value(key).isString(), key);
            for (const char *key : {"readable", "erasable", "writable"})
                QVERIFY2(sector.value(key).isBool(), key);
            // Counts the sectors that cannot be erased. Since the loop has already checked that
            // the field is a boolean, a false here is a real answer and not the default for a
            // value of another type.
            fixed += sector.value("erasable").toBool() ? 0 : 1;
        }
        QCOMPARE(fixed, notErasable);
        // JSON numbers are doubles, and a double holds every 32-bit address exactly, so the
        // comparison needs no tolerance.
        QCOMPARE(map.at(0).toObject().value("address").toDouble(), double(firstAddress));
        QCOMPARE(map.at(0).toObject().value("kind").toString(), QStringLiteral("InternalFlash"));

        // The text form names the same bootloader.
        const CliRun text = CliRun::run(simulate(dir_.path(), personality) + QStringList{"info"});
        QCOMPARE(text.code, 0);
        QVERIFY(text.all().contains(identity.isEmpty() ? QStringLiteral("standard DFU bootloader") : identity));
        // For 0x0800C000 the number prints as 800c000, becomes 800C000 and is padded to 0800C000.
        // The 0x is put in front last, so that its x stays in lower case.
        QVERIFY(text.all().contains(
            QStringLiteral("0x") + QString::number(firstAddress, 16).toUpper().rightJustified(8, QLatin1Char('0'))));
    }

    // Two nodes on the bus: commands that write or read one node must be
    // told which; "@0" and "@1" stand for the nodes' serial numbers.
    void severalDevices_data()
    {
        // The status tells two mistakes apart. No choice among several nodes is a usage error and
        // ends with 2; a choice that matches no node ends with 3. The commands that show devices
        // need no choice and end with 0.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("flash, none chosen") << QStringList{"flash", "good.dfu"} << 2;
        QTest::newRow("erase, none chosen") << QStringList{"erase"} << 2;
        QTest::newRow("erase, none chosen, JSON") << QStringList{"erase", "--json"} << 2;
        QTest::newRow("read, none chosen") << QStringList{"read", "--address", "0x0800C000", "--length", "16", "-o", "out.bin"} << 2;
        QTest::newRow("flash by index") << QStringList{"flash", "good.dfu", "--device", "0"} << 0;
        QTest::newRow("erase by serial") << QStringList{"erase", "--serial", "@1"} << 0;
        // Two nodes have the indexes 0 and 1, so 2 is the first index that does not exist.
        // Counting from 1 by mistake would let this row succeed.
        QTest::newRow("no such index") << QStringList{"erase", "--device", "2"} << 3;
        QTest::newRow("no such serial") << QStringList{"erase", "--serial", "NOSUCHSERIAL"} << 3;
        QTest::newRow("info shows every device") << QStringList{"info", "--json"} << 0;
        QTest::newRow("list, JSON") << QStringList{"list", "--json"} << 0;
    }

    void severalDevices()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        const QStringList sim = simulate(dir_.path(), R"([{"personality": "zemvar-node"}, {"personality": "stm32f4-rom"}])");
        // The serial numbers are asked from the tool and not written into the rows. This relies on
        // the same description giving the same nodes, in the same order, each time the program
        // starts.
        const QJsonArray listed = CliRun::run(sim + QStringList{"list", "--json"}).json().value("devices").toArray();
        QCOMPARE(listed.size(), 2);
        const QString serials[] = {listed.at(0).toObject().value("serial").toString(),
                                   listed.at(1).toObject().value("serial").toString()};
        // With equal or empty serials the row that erases by serial could not prove which node was
        // chosen, so this is settled before the placeholders are filled in.
        QVERIFY(!serials[0].isEmpty() && serials[0] != serials[1]);
        arguments.replaceInStrings(QStringLiteral("@0"), serials[0]);
        arguments.replaceInStrings(QStringLiteral("@1"), serials[1]);

        const CliRun run = CliRun::run(sim + arguments, dir_.path());
        QVERIFY2(run.code == code, run.all().toUtf8());
        if (code == 2) {
            // The refusal lists the devices to choose from.
            QVERIFY2(run.err.contains(serials[0].toUtf8()) && run.err.contains(serials[1].toUtf8()), run.err);
            QVERIFY(run.err.contains("--device"));
        }
        // Even a refusal must leave JSON on stdout that lists both nodes, so that a script can
        // choose one and try again. The status is looked for inside the object just for the runs
        // that fail.
        if (arguments.contains(QStringLiteral("--json"))) {
            QCOMPARE(run.json().value("devices").toArray().size(), 2);
            if (code != 0)
                QCOMPARE(run.json().value("exitCode").toInt(), code);
        }
    }

    // The expected columns separate three questions: could the file be read, does its CRC hold,
    // and is it accepted. They can differ: an empty element is readable with a good CRC and is
    // still refused, and a wrong CRC leaves the image readable.
    void check_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("readable"); // the reader could read it: image present
        QTest::addColumn<bool>("crcOk");
        QTest::addColumn<qint64>("address");
        QTest::addColumn<int>("fits"); // -1: no device consulted
        const QStringList none;
        // Naming a device makes check compare the file with the node's memory as well. The rows
        // that use none expect the result to have no "fits" key, because no node was asked.
        const QStringList node{"--simulate", "zemvar-node", "--device", "0"};
        QTest::newRow("built") << "good.dfu" << none << 0 << true << true << qint64(APP_ADDRESS) << -1;
        QTest::newRow("dfuse-pack") << "packed.dfu" << none << 0 << true << true << qint64(APP_ADDRESS) << -1;
        QTest::newRow("wrong CRC") << "badcrc.dfu" << none << 4 << true << false << qint64(APP_ADDRESS) << -1;
        QTest::newRow("not DfuSe") << "garbage.dfu" << none << 4 << false << false << qint64(0) << -1;
        QTest::newRow("element into the suffix") << "overrun.dfu" << none << 4 << false << false << qint64(0) << -1;
        QTest::newRow("empty element") << "empty.dfu" << none << 4 << true << true << qint64(APP_ADDRESS) << -1;
        QTest::newRow("fits the node") << "good.dfu" << node << 0 << true << true << qint64(APP_ADDRESS) << 1;
        // The file itself is in order, as its readable and crcOk columns say. It is refused
        // because its address, 0x08000000, is outside the application area of this node, which
        // shows up when a device is named.
        QTest::newRow("over the bootloader") << "rom.dfu" << node << 4 << true << true << qint64(FLASH_ADDRESS) << 0;
    }

    // Beyond the values, this keeps rules about which keys appear: "image" exists exactly when the
    // file could be read, "fits" exactly when a device was consulted, and the message is empty
    // exactly when the file is accepted.
    void check()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, device);
        QFETCH(int, code);
        QFETCH(bool, readable);
        QFETCH(bool, crcOk);
        QFETCH(qint64, address);
        QFETCH(int, fits);
        if (file == QLatin1String("packed.dfu") && packed_.isEmpty())
            QSKIP("dfuse-pack (Debian package dfu-util) is not installed");
        const CliRun run = CliRun::run(device + QStringList{"check", "--json", file}, dir_.path());
        QVERIFY2(run.code == code, run.all().toUtf8());
        const QJsonObject json = run.json();
        // The verdict is flash's.
        QCOMPARE(json.value("accepted").toBool(), code == 0);
        QCOMPARE(json.value("crcOk").toBool(), crcOk);
        QVERIFY(json.value("message").isString());
        QCOMPARE(json.value("message").toString().isEmpty(), code == 0);
        QCOMPARE(json.contains("image"), readable);
        QCOMPARE(json.contains("fits"), fits >= 0);
        // A missing key would read as false and so look like a file that does not fit. The
        // presence of the key has been checked just before, so false is an answer here.
        if (fits >= 0)
            QCOMPARE(json.value("fits").toBool(), fits == 1);
        // An unreadable file has no image and no targets to look into. The checks below hold for
        // the readable fixtures of this table, which have one target with one element.
        if (!readable)
            return;
        const QJsonObject image = json.value("image").toObject();
        QCOMPARE(image.value("address").toDouble(), double(address));
        const QJsonArray targets = json.value("targets").toArray();
        QCOMPARE(targets.size(), 1);
        QCOMPARE(targets.at(0).toObject().value("alt").toInt(-1), 0);
        const QJsonArray elements = targets.at(0).toObject().value("elements").toArray();
        QCOMPARE(elements.size(), 1);
        QCOMPARE(elements.at(0).toObject().value("address").toDouble(), double(address));
        // The image and its element are described in two places of the JSON. Their sizes are
        // compared with each other, so the rule holds for the empty element too, where both are 0.
        QCOMPARE(elements.at(0).toObject().value("size").toDouble(), image.value("size").toDouble());
    }

    // A missing file ends with the same status as a refused one. The JSON object must still be
    // written to stdout, while the message that names the file goes to stderr.
    void checkOfMissingFile()
    {
        const CliRun run = CliRun::run({"check", "--json", path("missing.dfu")});
        QCOMPARE(run.code, 4);
        QCOMPARE(run.json().value("exitCode").toInt(), 4);
        QVERIFY(run.err.contains("missing.dfu"));
    }

    // Each row runs flash on a fresh node. The statuses in this table are 0 for written, 2 for
    // usage, 3 for no device, 4 for a refused file, 5 for a device error, 6 for a failed
    // verification and 9 when the node did not start the new firmware.
    void flash_data()
    {
        QTest::addColumn<QByteArray>("nodes");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const QByteArray zemvar("zemvar-node");
        // Every block written at this address is stored with a flipped bit.
        const QByteArray corrupting(R"([{"personality": "zemvar-node", "faults": [{"corrupt": "0x0800C400"}]}])");
        // 0x0800C000 is where the image begins, so the first block is refused and nothing of the
        // image gets written. The status name is given to the node here and must come back in the
        // tool's message.
        const QByteArray refusing(
            R"([{"personality": "zemvar-node", "faults": [{"refuse": "write", "address": "0x0800C000", "status": "errWRITE"}]}])");
        QTest::newRow("zemvar node") << zemvar << QStringList{"good.dfu"} << 0 << "the node restarted in its application";
        QTest::newRow("ROM bootloader") << QByteArray("stm32f4-rom") << QStringList{"rom.dfu"} << 0 << "Firmware written";
        QTest::newRow("dfuse-pack file") << zemvar << QStringList{"packed.dfu"} << 0 << "Firmware written";
        QTest::newRow("verified") << zemvar << QStringList{"good.dfu", "--verify"} << 0 << "written and verified";
        // The image of 5000 bytes lies in one sector of 16 KiB, hence one sector compared. A fresh
        // node does not hold it, so the option changes the message but the erase and the write
        // still happen.
        QTest::newRow("skip unchanged, fresh node") << zemvar << QStringList{"good.dfu", "--skip-unchanged"} << 0
                                                    << "No sector held the image already (1 compared).";
        QTest::newRow("kept in DFU mode") << zemvar << QStringList{"good.dfu", "--no-leave"} << 0 << "stays in DFU mode";
        QTest::newRow("wrong CRC") << zemvar << QStringList{"badcrc.dfu"} << 4 << "--force";
        QTest::newRow("wrong CRC, forced") << zemvar << QStringList{"badcrc.dfu", "--force"} << 0 << "Firmware written";
        // --force overrides a wrong CRC, as the row above shows, but not a file that cannot be
        // read: without a readable image there is nothing that could be written.
        QTest::newRow("not DfuSe") << zemvar << QStringList{"garbage.dfu", "--force"} << 4 << "is refused";
        QTest::newRow("element into the suffix") << zemvar << QStringList{"overrun.dfu", "--force"} << 4
                                                 << "the element declares 5016 bytes, the file holds 5000 before its suffix";
        QTest::newRow("empty element") << zemvar << QStringList{"empty.dfu"} << 4 << "The image is empty";
        QTest::newRow("missing file") << zemvar << QStringList{"missing.dfu"} << 4 << "Cannot read";
        QTest::newRow("over the bootloader") << zemvar << QStringList{"rom.dfu"} << 4 << "does not fit";
        QTest::newRow("corrupting node, verified") << corrupting << QStringList{"good.dfu", "--verify"} << 6
                                                   << "Verification failed";
        // The same fault as in the row before, without --verify. The node accepts every block, so
        // the tool reports success; the flipped bit is noticed when the memory is read back.
        QTest::newRow("corrupting node, unverified") << corrupting << QStringList{"good.dfu"} << 0 << "Firmware written";
        QTest::newRow("node refuses the write") << refusing << QStringList{"good.dfu"} << 5 << "errWRITE";
        // After the leave: how the node came back.
        QTest::newRow("no runnable image") << zemvar << QStringList{"norun.dfu"} << 9
                                           << "came back in DFU mode: the new firmware did not start";
        // good.dfu can be started, unlike norun.dfu above, so here the node's own boot0 setting
        // brings it back in DFU mode. Both cases end with 9, since in both the new firmware is
        // written but not running.
        QTest::newRow("held in DFU mode") << QByteArray(R"([{"personality": "zemvar-node", "boot0": true}])")
                                          << QStringList{"good.dfu"} << 9 << "came back in DFU mode";
        QTest::newRow("application without USB")
            << QByteArray(R"([{"personality": "zemvar-node", "application": {"usb": false}}])")
            << QStringList{"good.dfu", "--wait", "0.3"} << 0 << "not seen on USB within 0.3 s: its application may have no USB function";
        // Nothing seen within the wait: said as such, whatever comes later.
        QTest::newRow("back in DFU mode after the wait")
            << QByteArray(R"([{"personality": "zemvar-node", "boot0": true, "realtime": 1,
                              "application": {"enumerationMs": 1500}}])")
            << QStringList{"good.dfu", "--wait", "1"} << 0
            << "not seen on USB within 1 s: its application may have no USB function, or may still be starting";
        // 0.05 lies just below the lower limit of 0.1. It must be refused as a usage error and not
        // rounded or raised to the limit.
        QTest::newRow("wait below 0.1 s") << zemvar << QStringList{"good.dfu", "--wait", "0.05"} << 2
                                          << "--wait needs seconds from 0.1 to 600";
        // A leave that the node stalls (its request or the status after
        // it): written, but the new firmware did not start.
        for (const char *request : {"30", "31"})
            QTest::newRow(qPrintable(QStringLiteral("leave stalled at request %1").arg(request)))
                << (QByteArray(R"([{"personality": "zemvar-node", "faults": [{"stall": )") + request + "}]}]")
                << QStringList{"good.dfu"} << 9
                << "Firmware written; the node did not leave DFU mode: its answer to the request to leave was a stall";
        // A node that runs its application is switched first.
        const QByteArray running(R"([{"personality": "zemvar-node", "mode": "application"}])");
        QTest::newRow("from application mode") << running << QStringList{"good.dfu"} << 0
                                               << "the node restarted in its application";
        // Without the switch to DFU mode the node does not count as a DFU device, so the run ends
        // as if nothing were plugged in. The row above uses the same node without the option and
        // succeeds.
        QTest::newRow("left in application mode") << running << QStringList{"good.dfu", "--no-detach"} << 3
                                                  << "No DFU device found";
    }

    // Besides status and text, a successful run must show the shape of a log: one finished line
    // for each phase and no carriage return. The rules hold for every row with status 0, so a new
    // successful row has to erase and write something.
    void flash()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, says);
        if (arguments.contains(QStringLiteral("packed.dfu")) && packed_.isEmpty())
            QSKIP("dfuse-pack (Debian package dfu-util) is not installed");
        const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + QStringList{"flash"} + arguments, dir_.path());
        QVERIFY2(run.code == code, run.all().toUtf8());
        QVERIFY2(run.all().contains(says), run.all().toUtf8());
        if (code == 0) {
            // Not a terminal: one line per phase.
            QCOMPARE(countLinesStarting(run.out, "Erasing: 100%"), 1);
            QCOMPARE(countLinesStarting(run.out, "Writing firmware: 100%"), 1);
            // On Windows CliRun::run has already turned CRLF into LF, so a carriage return that is
            // still here would come from a line meant to be redrawn on a terminal.
            QVERIFY(!run.out.contains('\r'));
            // Read-back counts the same blocks as the write.
            if (arguments.contains(QStringLiteral("--verify"))) {
                const int at = run.out.indexOf("Writing firmware: 100% (");
                // 24 is the length of the text searched for in the line above, so the number
                // begins there and ends at the next space. For good.dfu, 5000 bytes make 5 blocks
                // of 1024, so the next check looks for "Verifying: 100% (5 blocks".
                const QByteArray blocks = run.out.mid(at + 24, run.out.indexOf(' ', at + 24) - at - 24);
                QCOMPARE(countLinesStarting(run.out, "Verifying: 100% (" + blocks + " blocks"), 1);
            }
        }
        if (code == 4) // refused before the node was touched
            QVERIFY(!run.out.contains("Erasing"));
    }

    void flashJson()
    {
        const CliRun run = CliRun::run({"--simulate", "zemvar-node", "flash", "--json", "--verify", "good.dfu"}, dir_.path());
        QCOMPARE(run.code, 0);
        const QJsonObject json = run.json(); // progress stays out of the JSON
        // CliRun::json parses the whole of stdout, so one progress line before or after the object
        // would make the result empty. The failure message shows the raw output to make such a
        // line visible.
        QVERIFY2(!json.isEmpty(), run.out);
        QCOMPARE(json.value("ok").toBool(), true);
        QCOMPARE(json.value("verified").toBool(), true);
        QCOMPARE(json.value("image").toObject().value("address").toDouble(), double(APP_ADDRESS));
        QCOMPARE(json.value("image").toObject().value("size").toDouble(), double(appImage_.size()));
        QCOMPARE(json.value("device").toObject().value("index").toInt(-1), 0);
    }

    // What the tool says, in text and in JSON, is what happened to the node:
    // its counts, its state after a failure and what to do, the file's
    // fault in plain words, flash's verdict from check. One row per case;
    // each runs as text, then (with a fresh node) with --json.
    void saysWhatHappened_data()
    {
        QTest::addColumn<QByteArray>("nodes");    // "@state" stands for a state file of the row's own
        QTest::addColumn<QStringList>("before");  // run first on the same node; empty: none
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("says");    // in the text run's output
        QTest::addColumn<QStringList>("never");   // nowhere in it
        QTest::addColumn<QByteArray>("json");     // keys the --json object holds ("~text": a string holding text)
        // The state file lets the command in the column "before" leave its result for the command
        // under test, although each is a process of its own. "@state" is replaced at run time by a
        // new name.
        const QByteArray kept(R"([{"personality": "zemvar-node", "state": "@state"}])");
        // Wraps one fault into a description of a single node, so that a row shows just the fault
        // that it is about. The parts are joined as text, so the argument has to be a complete
        // JSON object.
        const auto faulty = [](const char *fault) {
            return QByteArray(R"([{"personality": "zemvar-node", "faults": [)") + fault + "]}]";
        };
        // Names from inside the library that have no meaning to a user. They are checked against
        // the text output; the JSON may carry them in "detail", as the row for a node lost while
        // writing expects.
        const QStringList internals{"STDFU", "Scan", "returned"};
        const QStringList none;
        // With --no-leave the node stays in DFU mode after the first command, so the second
        // command finds it ready, with the image of two.dfu in its memory.
        const QStringList flashTwo{"flash", "--no-leave", "two.dfu"};
        const QString app = QString::number(APP_ADDRESS);

        // The comparison covers whole sectors, not just the image: 16 KiB and 64 KiB make 80 KiB,
        // or 80 blocks, for an image of 20000 bytes. With both sectors equal, no erase or write
        // line may appear.
        QTest::newRow("skip-unchanged, the node holds the image")
            << kept << flashTwo << QStringList{"flash", "--skip-unchanged", "two.dfu"} << 0
            << QStringList{"Comparing: 100% (80 blocks, 80 KiB in ",
                           "Nothing to write: the node already holds this image (2 sectors compared)"}
            << QStringList{"Erasing", "Writing firmware", "Firmware written"}
            << QByteArray(R"({"ok": true, "sectorsErased": 0, "blocksWritten": 0, "skippedSectors": 2,
                             "nodeState": "written"})");
        // Just the second sector is erased and written. Its share is 20000 - 16384 = 3616 bytes in
        // 4 blocks, and the 16 blocks of the first sector are counted as not sent.
        QTest::newRow("skip-unchanged, one sector changed")
            << kept << flashTwo << QStringList{"flash", "--skip-unchanged", "two-changed.dfu"} << 0
            << QStringList{"Erasing: 100% (1 sector in ",
                           "Writing firmware: 100% (4 blocks, 3616 bytes in ",
                           "16 blocks not sent: the node holds them already",
                           "1 of 2 sectors already held the image and were left alone."}
            << none << QByteArray(R"({"sectorsErased": 1, "blocksWritten": 4, "skippedSectors": 1})");
        // The image size is not a whole number of KiB, so the file, the write and the read-back
        // must all say 20000 bytes. "skippedSectors" is null and not 0, because no comparison was
        // asked for.
        QTest::newRow("one unit for the same bytes")
            << QByteArray("zemvar-node") << none << QStringList{"flash", "--verify", "two.dfu"} << 0
            << QStringList{"(20000 bytes at 0x0800C000)", "Writing firmware: 100% (20 blocks, 20000 bytes in ",
                           "Verifying: 100% (20 blocks, 20000 bytes in "}
            << QStringList{"KiB in", "1 sectors"}
            << QByteArray(R"({"sectorsErased": 2, "blocksWritten": 20, "verified": true, "skippedSectors": null})");
        QTest::newRow("erase counts the sectors it erased")
            << QByteArray("zemvar-node") << none << QStringList{"erase"} << 0
            << QStringList{"Erasing: 100% (5 sectors in ", "Erased 5 sectors of the flash",
                           "Left as it was: Node Info (1 sector"}
            << QStringList{"of 6"} << QByteArray(R"({"ok": true, "erasedSectors": 5, "keptSectors": 1})");
        // Its ROM calls option bytes, OTP and device feature erasable, but
        // they are not in the flash setting.
        QTest::newRow("erase on stm32f4-discovery")
            << QByteArray("stm32f4-discovery") << none << QStringList{"erase"} << 0
            << QStringList{"Erased 12 sectors", "Left as they were: Option Bytes, OTP Memory, Device Feature (4 sectors"}
            << none << QByteArray(R"({"erasedSectors": 12, "keptSectors": 4})");
        // The order of the steps decides the advice. When the first erase is refused the old
        // firmware is still complete, so the user must not be told to flash again; that advice is
        // in the list of forbidden words.
        QTest::newRow("first erase refused: nothing changed")
            << faulty(R"({"refuse": "erase", "address": "0x0800C000", "status": "errERASE"})") << none
            << QStringList{"flash", "good.dfu"} << 5
            << QStringList{"refused it with errERASE", "Nothing was erased or written: the node keeps the firmware it had."}
            << internals + QStringList{"Flash it again"}
            << QByteArray(R"({"ok": false, "exitCode": 5, "kind": "refused", "sectorsErased": 0,
                             "nodeState": "unchanged", "device": {"index": 0}, "detail": "~errERASE"})");
        // 0x08010000 is the start of the second sector, 16 KiB after the first. The first erase
        // has succeeded by then, so the run stops at 1 of 2 sectors, or 50%, and the node can no
        // longer start.
        QTest::newRow("erase refused after an erase")
            << faulty(R"({"refuse": "erase", "address": "0x08010000", "status": "errERASE"})") << none
            << QStringList{"flash", "two.dfu"} << 5
            << QStringList{"Erasing: stopped at 50% (1 sector in ",
                           "The node's firmware is now erased (1 sector): it will not start until it is flashed again. "
                           "Flash it again."}
            << internals << QByteArray(R"({"nodeState": "erased", "sectorsErased": 1})");
        QTest::newRow("write refused after the erase")
            << faulty(R"({"refuse": "write", "address": "0x0800C000", "status": "errWRITE"})") << none
            << QStringList{"flash", "good.dfu"} << 5
            << QStringList{"Writing firmware: stopped at 0% (0 of 5 blocks, 0 bytes in ",
                           "The node's firmware is now erased (1 sector)", "Flash it again."}
            << internals << QByteArray(R"({"nodeState": "erased", "blocksWritten": 0, "kind": "refused"})");
        // Two blocks of 1024 bytes were written, so the next one belongs at 0x0800C000 + 0x800 =
        // 0x0800C800, the address in the message. 2 of 5 blocks gives the 40%. Changing the tool's
        // sequence of requests can move the point at which this fault strikes.
        QTest::newRow("lost while writing")
            << faulty(R"({"unplug": 22})") << none << QStringList{"flash", "good.dfu"} << 5
            << QStringList{"Writing firmware: stopped at 40% (2 of 5 blocks, 2 KiB in ",
                           "The node stopped answering while writing firmware at 0x0800C800",
                           "The node is now partly written (2 of 5 blocks)",
                           "Check the cable and that the node is in DFU mode, then flash it again."}
            << internals
            << QByteArray(R"({"kind": "lost", "nodeState": "partly-written", "blocksWritten": 2, "detail": "~STDFU"})");
        QTest::newRow("stuck while writing")
            << faulty(R"({"stuck": "write"})") << none << QStringList{"flash", "good.dfu"} << 5
            << QStringList{"The node stayed busy while writing firmware", "Unplug the node, plug it in again in DFU "
                                                                           "mode, then flash it again."}
            << internals << QByteArray(R"({"kind": "stuck", "nodeState": "erased"})");
        // The node took every block, so its state is "written" although "verified" is false. The
        // mismatch ends with 6, apart from the device errors, which end with 5.
        QTest::newRow("verify mismatch")
            << faulty(R"({"corrupt": "0x0800C400"})") << none << QStringList{"flash", "--verify", "good.dfu"} << 6
            << QStringList{"Verification failed", "The node stays in DFU mode: flash it again."} << internals
            << QByteArray(R"({"kind": "verify-mismatch", "nodeState": "written", "verified": false})");
        // "device" and "image" are null: the file is refused before a node is chosen and no image
        // could be read. The keys must still be there, because flash keeps one shape for its JSON.
        QTest::newRow("a raw image") << QByteArray("zemvar-node") << none << QStringList{"flash", "raw.bin"} << 4
                                     << QStringList{"raw.bin is refused: Could not load config file. This is not a "
                                                    "DfuSe .dfu file", "dfuse-pack -b 0x0800C000:app.bin app.dfu"}
                                     << none
                                     << QByteArray(R"({"kind": "file-refused", "device": null, "image": null})");
        QTest::newRow("an empty file") << QByteArray("zemvar-node") << none << QStringList{"flash", "nothing.dfu"} << 4
                                       << QStringList{"Could not load config file. This is not a DfuSe .dfu file"}
                                       << none << QByteArray(R"({"kind": "file-refused"})");
        QTest::newRow("a file cut short") << QByteArray("zemvar-node") << none << QStringList{"flash", "cut.dfu"} << 4
                                          << QStringList{"File suffix error. The file is cut short or damaged"}
                                          << none << QByteArray(R"({"error": "~get it again"})");
        // The expected JSON is empty, so this row ends after the text run.
        QTest::newRow("two elements") << QByteArray("zemvar-node") << none << QStringList{"flash", "pieces.dfu"} << 4
                                      << QStringList{"We only expect one element in the target. ",
                                                     "one image of one piece per file"}
                                      << none << QByteArray();
        QTest::newRow("check: a wrong CRC, said once")
            << QByteArray("zemvar-node") << none << QStringList{"check", "badcrc.dfu"} << 4
            << QStringList{"CRC:      does not match",
                           "Accepted: no: the file may be damaged (its CRC does not match); flash writes it only "
                           "with --force."}
            << QStringList{"dwCRC is", "Accepted: yes"} << QByteArray(R"({"accepted": false, "crcOk": false})");
        QTest::newRow("check: an empty image") << QByteArray("zemvar-node") << none << QStringList{"check", "empty.dfu"}
                                               << 4 << QStringList{"Accepted: no: The image is empty"}
                                               << QStringList{"Accepted: yes"}
                                               << QByteArray(R"({"accepted": false, "message": "~image is empty"})");
        // The refusal names the reason once, in the line with the verdict; the line about the
        // device points back to it. The JSON separates the two with "accepted" and "fits".
        QTest::newRow("check: does not fit the node")
            << QByteArray("zemvar-node") << none << QStringList{"--device", "0", "check", "rom.dfu"} << 4
            << QStringList{"Accepted: no: The image (", "Fits:     device 0: no (see above)"}
            << QStringList{"Accepted: yes"} << QByteArray(R"({"accepted": false, "fits": false})");
        QTest::newRow("check: another USB ID is pointed out")
            << QByteArray("zemvar-node") << none << QStringList{"--device", "0", "check", "other-id.dfu"} << 0
            << QStringList{"Accepted: yes", "Note:     the file is marked for USB ID 1234:5678, the node is 0483:df11"}
            << none << QByteArray(R"({"accepted": true, "note": "~1234:5678"})");
        // With --all, nodes of the standard bootloader are left out unless --require any is given.
        // The one node here is such a node, so nothing is written, and the run must end with 7 and
        // not pass as a success with no work.
        QTest::newRow("skipped by the default of --all")
            << QByteArray("stm32f4-rom") << none << QStringList{"flash", "--all", "rom.dfu"} << 7
            << QStringList{"--require zemvar is in force (the default of --all and watch; --require any includes "
                           "such nodes); nothing was written"}
            << none << QByteArray(R"({"ok": false, "exitCode": 7, "error": "~1 of 1 nodes were not flashed"})");
        QTest::newRow("flash --all --verify says verified")
            << QByteArray("zemvar-node") << none << QStringList{"flash", "--all", "--verify", "good.dfu"} << 0
            << QStringList{": flashed and verified in ", "1 sector erased, 5 blocks written",
                           "Flashed and verified 1 of 1 nodes"}
            << none << QByteArray(R"({"ok": true, "error": null, "nodes": [{"verified": true, "blocksWritten": 5}]})");
        // Writing a report must not change what --json prints. The address is inserted as decimal
        // text because JSON has no hexadecimal numbers: 0x0800C000 is 134266880.
        QTest::newRow("flash --report, flash's own shape")
            << QByteArray("zemvar-node") << none << QStringList{"flash", "--report", "@report", "good.dfu"} << 0
            << QStringList{"flashed in "} << none
            << QByteArray(R"({"ok": true, "device": {"index": 0}, "image": {"address": )" + app.toUtf8()
                          + R"(}, "sectorsErased": 1, "blocksWritten": 5, "nodeState": "written"})");
        QTest::newRow("flash --report, a failure") << faulty(R"({"unplug": 40})") << none
                                                  << QStringList{"flash", "--report", "@report", "good.dfu"} << 5
                                                  << QStringList{"flash it again"} << internals
                                                  << QByteArray(R"({"ok": false, "kind": "lost", "device": {"index": 0},
                                                                   "error": "~stopped answering"})");
        QTest::newRow("info: the index column says what it counts")
            << QByteArray("zemvar-node") << none << QStringList{"info"} << 0
            << QStringList{"n-grp", "(n-grp: the sector's place among the like sectors of its group, from 0)"}
            << QStringList{" index "} << QByteArray();
    }

    // Runs the row as text and checks the words that must and must not appear, then runs it again
    // with --json and compares the object in part. Two runs are needed because one changes the
    // node; giving the second a fresh node makes both start from the same state.
    void saysWhatHappened()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QStringList, says);
        QFETCH(QStringList, never);
        QFETCH(QByteArray, json);
        // The counter is static and so goes on from row to row. A counter that began again would
        // let a later row pick up the state file of an earlier one and start with memory that is
        // not fresh.
        static int runs = 0;
        const auto runOnce = [&](const QStringList &extra) {
            // A fresh node (and report) for each run.
            const QString state = QStringLiteral("said%1.state").arg(++runs);
            const QString report = QStringLiteral("said%1.jsonl").arg(runs);
            // replace changes the array it is called on, so it works on a copy. The original keeps
            // its "@state" for the second run, which needs another file name.
            const QStringList sim = simulate(dir_.path(), QByteArray(nodes).replace("@state", state.toUtf8()));
            if (!before.isEmpty()) {
                const CliRun first = CliRun::run(sim + before, dir_.path());
                // A failed preparation is printed but does not end the test at this point, because
                // a check inside this lambda could not return from the test function. The output
                // then explains why the checks that follow fail.
                if (first.code != 0)
                    qWarning() << first.all();
            }
            QStringList args = arguments;
            args.replaceInStrings(QStringLiteral("@report"), report);
            return CliRun::run(sim + args + extra, dir_.path());
        };
        const CliRun text = runOnce({});
        QVERIFY2(text.code == code, qPrintable(text.all()));
        for (const QString &words : says)
            QVERIFY2(text.all().contains(words), qPrintable(QStringLiteral("%1\n---\n%2").arg(words, text.all())));
        for (const QString &words : never)
            QVERIFY2(!text.all().contains(words), qPrintable(QStringLiteral("%1\n---\n%2").arg(words, text.all())));
        if (json.isEmpty())
            return;
        const CliRun machine = runOnce({QStringLiteral("--json")});
        QVERIFY2(machine.code == code, qPrintable(machine.all()));
        const QJsonObject object = machine.json();
        QVERIFY2(!object.isEmpty(), machine.out.constData());
        QString mismatch;
        QVERIFY2(holds(object, QJsonDocument::fromJson(json).object(), QString(), &mismatch),
                 qPrintable(mismatch + QLatin1String("\n") + QString::fromUtf8(machine.out)));
        // flash of one node: one shape, failed or not, report or not.
        if (arguments.first() == QLatin1String("flash") && !arguments.contains(QStringLiteral("--all")))
            QCOMPARE(object.keys(), flashKeys());
    }

    // The keys of flash's JSON for one node, as documented.
    static QStringList flashKeys()
    {
        QStringList keys{"ok", "exitCode", "error", "kind", "detail", "device", "image", "crcOk", "nodeState",
                         "sectorsErased", "blocksWritten", "skippedSectors", "verified", "left", "restart", "restartMessage",
                         "reportError"};
        // QJsonObject returns its keys in sorted order, so this list is sorted as well before the
        // two are compared. The comparison is for equality: a key that is new in the tool's output
        // fails just as a missing one does.
        keys.sort();
        return keys;
    }

    // Whether actual holds every key of expected with its value: objects in
    // part, arrays element by element, "~text" as a string holding text.
    static bool holds(const QJsonValue &actual, const QJsonValue &expected, const QString &at, QString *mismatch)
    {
        // Walks the expected value and not the actual one, so keys that a row does not mention are
        // accepted. The path in at grows with each level, so a mismatch deep inside is reported
        // like ".nodes[0].verified".
        if (expected.isObject()) {
            const QJsonObject want = expected.toObject();
            for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
                // Presence is tested before the value, so that an expected null is not satisfied
                // by a key that is missing.
                if (!actual.toObject().contains(it.key())) {
                    *mismatch = at + QLatin1Char('.') + it.key() + QStringLiteral(" is missing");
                    return false;
                }
                if (!holds(actual.toObject().value(it.key()), it.value(), at + QLatin1Char('.') + it.key(), mismatch))
                    return false;
            }
            return true;
        }
        if (expected.isArray()) {
            const QJsonArray want = expected.toArray();
            for (int i = 0; i < want.size(); ++i) {
                // Reading past the end of an array gives an undefined value and no crash, so an
                // actual array that is too short fails at the first element it lacks. Extra
                // elements at its end are not compared.
                if (!holds(actual.toArray().at(i), want.at(i), at + QStringLiteral("[%1]").arg(i), mismatch))
                    return false;
            }
            return true;
        }
        const QString text = expected.toString();
        // The mark is cut off with mid(1): "~errERASE" asks for a string that contains errERASE. A
        // value that is not a string reads as empty text here and so does not match.
        const bool same = expected.isString() && text.startsWith(QLatin1Char('~'))
            ? actual.toString().contains(text.mid(1))
            : actual == expected;
        // A JSON document can hold an object or an array but not a bare value, so the actual value
        // is put into an array of one to print it.
        if (!same)
            *mismatch = at + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact));
        return same;
    }

    // A node with a state file keeps its memory from one run to the next:
    // flash, read back, erase, read back.
    void stateAcrossRuns_data()
    {
        QTest::addColumn<QString>("personality");
        QTest::addColumn<QString>("file");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<bool>("app");
        QTest::newRow("zemvar-node") << "zemvar-node" << "good.dfu" << APP_ADDRESS << true;
        QTest::newRow("stm32f4-rom") << "stm32f4-rom" << "rom.dfu" << FLASH_ADDRESS << false;
    }

    void stateAcrossRuns()
    {
        QFETCH(QString, personality);
        QFETCH(QString, file);
        QFETCH(quint32, address);
        QFETCH(bool, app);
        const QByteArray image = app ? appImage_ : romImage_;
        // Both places marked %1 receive the personality, so each row has a state file of its own,
        // such as zemvar-node.state, and no row sees the memory left by the other.
        const QStringList sim = simulate(dir_.path(), QStringLiteral(R"([{"personality": "%1", "state": "%1.state"}])")
                                                          .arg(personality)
                                                          .toUtf8());
        const QStringList read{"read", "--address", QStringLiteral("0x%1").arg(address, 0, 16),
                               "--length", QString::number(image.size()), "-o", "back.bin"};
        // Starts a new process to read exactly the image's address range and returns the file's
        // bytes. Any failure gives an empty array, which equals neither the image nor the erased
        // pattern, so the comparison fails as it should.
        const auto readBack = [&]() {
            const CliRun run = CliRun::run(sim + read, dir_.path());
            if (run.code != 0)
                qWarning() << run.all();
            QFile back(path("back.bin"));
            return run.code == 0 && back.open(QIODevice::ReadOnly) ? back.readAll() : QByteArray();
        };

        // --no-leave keeps the node in DFU mode. The commands that follow are separate processes
        // and depend on finding it there through the state file.
        QCOMPARE(CliRun::run(sim + QStringList{"flash", "--no-leave", file}, dir_.path()).code, 0);
        QCOMPARE(readBack(), image);
        const CliRun erase = CliRun::run(sim + QStringList{"erase", "--json"}, dir_.path());
        QCOMPARE(erase.code, 0);
        QVERIFY(erase.json().value("erasedSectors").toInt() > 0);
        // Erased flash reads as 0xFF in every byte. Comparing the full length shows that the erase
        // reached the whole image and was kept in the state file for the next process.
        QCOMPARE(readBack(), QByteArray(image.size(), '\xFF'));

        // No part of the node's memory map covers this address, so the request counts as a usage
        // error. The output file must not exist afterwards, since an empty file could be taken for
        // a successful read.
        const CliRun outside = CliRun::run(sim + QStringList{"read", "--address", "0x20000000", "--length", "16",
                                                             "-o", "ram.bin"}, dir_.path());
        QCOMPARE(outside.code, 2);
        QVERIFY2(outside.err.contains("not readable"), outside.err);
        QVERIFY(!QFileInfo::exists(path("ram.bin")));
    }

    void progress_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("ticks"); // of 4 blocks
        QTest::addColumn<QString>("shows");
        QTest::newRow("terminal, whole phase") << true << 4 << "100%";
        QTest::newRow("terminal, stopped") << true << 2 << " 50%";
        QTest::newRow("log, whole phase") << false << 4 << "Writing firmware: 100% (4 blocks, 4 KiB in ";
        QTest::newRow("log, stopped") << false << 2 << "Writing firmware: stopped at 50% (2 of 4 blocks, 2 KiB in ";
        QTest::newRow("log, stopped after one") << false << 1 << "Writing firmware: stopped at 25% (1 of 4 blocks, 1 KiB in ";
    }

    // Feeds the printer the calls of one phase without a node. The rows stop after fewer ticks
    // than there are blocks, as a failed write would, and the line must then name the point
    // reached.
    void progress()
    {
        QFETCH(bool, terminal);
        QFETCH(int, ticks);
        QFETCH(QString, shows);
        QString text;
        QTextStream out(&text);
        ProgressPrinter printer(out, terminal, 1024);
        // The order in which an update reports a phase.
        printer.onMessage(QStringLiteral("Writing firmware..."));
        // The maximum is the number of the last tick, counted from 0, so 3 means 4 blocks. Two
        // ticks, 0 and 1, are then 2 of 4 blocks or 50%, and at 1024 bytes per block 2 KiB.
        printer.onMaximum(3);
        for (int tick = 0; tick < ticks; ++tick)
            printer.onTick(tick);
        printer.onMessage(QStringLiteral("Done"));
        // Ends a line that is still open. The count of newlines below checks that this adds none
        // when the phase has already ended its line.
        printer.finish();
        QVERIFY2(text.contains(shows), qPrintable(text));
        QCOMPARE(text.count(QLatin1Char('\n')), 1); // one line, ended once
        QCOMPARE(text.contains(QLatin1Char('\r')), terminal);
        if (terminal)
            QVERIFY2(text.contains(QLatin1String("KiB/s")) && text.contains(QLatin1Char('[')), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("Done")));
    }

    // On a terminal narrower than the bars, no redrawn line reaches the last
    // column: a wrapped line would break the carriage return (one node) and
    // the cursor-up count (several nodes).
    void liveLinesFitTheTerminal_data()
    {
        // The widest line allowed is one less than the width, as the last column must stay free. A
        // width of 0 means that it is unknown; the limit of 79 is then that of a terminal with 80
        // columns.
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("widest"); // the longest line allowed
        // whether the percentage and the rate's unit are still on the lines
        // (the bars give up their width first)
        QTest::addColumn<bool>("endsShown");
        QTest::newRow("40 columns") << 40 << 39 << false;
        QTest::newRow("44 columns") << 44 << 43 << true; // the phases by their first word
        QTest::newRow("60 columns") << 60 << 59 << true;
        QTest::newRow("width unknown") << 0 << 79 << true;
    }

    void liveLinesFitTheTerminal()
    {
        QFETCH(int, columns);
        QFETCH(int, widest);
        QFETCH(bool, endsShown);
        // The visible text of each line: escape sequences removed, split at
        // newlines and carriage returns.
        const auto visibleLines = [](QString text) {
            // Escape sequences take no room on the screen, so counting them would make a line look
            // wider than it is. They are an escape character, a bracket, digits and one letter.
            text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9]*[A-Za-z]")));
            // A redrawn line overwrites the one before it, so each piece between carriage returns
            // is measured as a line of its own. Without this split, all the redraws together would
            // count as one very long line.
            return text.split(QRegularExpression(QStringLiteral("[\r\n]")));
        };
        const auto longest = [&](const QString &text) {
            int most = 0;
            for (const QString &line : visibleLines(text))
                most = qMax(most, line.size());
            return most;
        };
        // Returns the first matching line without the blanks around it, so that padding at the end
        // does not hide the percentage or the unit from the checks with endsWith. No match gives
        // an empty string, which fails them.
        const auto lineWith = [&](const QString &text, const QString &part) {
            for (const QString &line : visibleLines(text))
                if (line.contains(part))
                    return line.trimmed();
            return QString();
        };
        QString boardText;
        QTextStream boardOut(&boardText);
        NodeBoard board(boardOut, true, columns);
        board.add(QStringLiteral("usb:1-1:0"), QStringLiteral("3276384A3034"));
        board.add(QStringLiteral("usb:1-2:0"), QStringLiteral("3276384A3035"));
        board.progress(QStringLiteral("usb:1-1:0"), QStringLiteral("Writing firmware..."), 3, 10);
        // This text has 68 characters, so it must be shortened at 40, 44 and 60 columns and fits
        // whole when the width is unknown.
        board.setStatus(QStringLiteral("Watching for DFU devices; Ctrl-C stops after the nodes being flashed"));
        board.redraw(true);
        // The lower bound keeps the check from passing on empty or needlessly short output: the
        // longest line must have at least 39 characters at all four widths.
        QVERIFY2(longest(boardText) <= widest && longest(boardText) >= qMin(widest, 39), qPrintable(boardText));
        if (endsShown)
            QVERIFY2(lineWith(boardText, QStringLiteral("3276384A3034")).endsWith(QStringLiteral(" 30%")),
                     qPrintable(boardText));

        QString barText;
        QTextStream barOut(&barText);
        ProgressPrinter printer(barOut, true, 1024, columns);
        printer.onMessage(QStringLiteral("Writing firmware..."));
        printer.onMaximum(9);
        // Ten ticks against a maximum of 9 complete the phase, so the last line is a finished one
        // and is measured together with all the redraws before it.
        for (int tick = 0; tick < 10; ++tick)
            printer.onTick(tick);
        printer.finish();
        QVERIFY2(longest(barText) <= widest && longest(barText) >= qMin(widest, 39), qPrintable(barText));
        if (endsShown)
            QVERIFY2(lineWith(barText, QStringLiteral("Writing ")).endsWith(QStringLiteral("KiB/s")),
                     qPrintable(barText));
    }

    // A node that is seen but cannot be opened: the user learns why and the
    // cure (Linux: the udev rule; Windows: the WinUSB driver; another program).
    void permissionDenied_data()
    {
        // The command is stored as an int and cast back in the test, which avoids making the enum
        // known to Qt's meta-type system for use as a column.
        QTest::addColumn<int>("command");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QStringList>("says");
        // The expected words cover the cause, the file that cures it and the last step. The node
        // must be plugged in again because udev applies its rules when a device appears.
        const QStringList udev{"no permission", "70-zemvar-artnet-dfu.rules", "plug the node in again"};
        QTest::newRow("info") << int(CliCommand::Info) << STDFU_ACCESSDENIED << udev;
        QTest::newRow("erase") << int(CliCommand::Erase) << STDFU_ACCESSDENIED << udev;
        QTest::newRow("flash") << int(CliCommand::Flash) << STDFU_ACCESSDENIED << udev;
        const QStringList winusb{"WinUSB driver", "\"Windows\" section"};
        QTest::newRow("info, no WinUSB driver") << int(CliCommand::Info) << STDFU_NODRIVER << winusb;
        QTest::newRow("flash, no WinUSB driver") << int(CliCommand::Flash) << STDFU_NODRIVER << winusb;
        // The node's state in words and what to do; the library's names stay out.
        QTest::newRow("busy") << int(CliCommand::Flash) << STDFU_BUSY
                              << QStringList{"is in use by another program", "close it, then try again"};
        QTest::newRow("gone") << int(CliCommand::Erase) << STDFU_NOTFOUND
                              << QStringList{"is gone", "Put it back into DFU mode"};
    }

    void permissionDenied()
    {
        QFETCH(int, command);
        QFETCH(quint32, code);
        QFETCH(QStringList, says);
        const ScriptedRun run = runScripted(CliCommand(command), code, false);
        QCOMPARE(run.code, int(ExitCode::DeviceError));
        for (const QString &words : says)
            QVERIFY2(run.err.contains(words), qPrintable(run.err));
        // The library's code names stay out (STDFU.dll, a file the user may
        // need to place, is named).
        QVERIFY2(!run.err.contains(QLatin1String("STDFU_")), qPrintable(run.err));
        // Dnload is the call that sends data to a node. Its absence from the recorded calls shows
        // that no command went on to erase or write after the open had failed.
        QVERIFY(!run.calls.join(QLatin1Char('\n')).contains(QLatin1String("Dnload")));
    }

    // Every kind of failure reaches the exit status and the JSON's "kind":
    // simulated nodes with faults, and a scripted library where the open fails.
    void failureKinds_data()
    {
        // A row takes one of two ways: with a node description the program is started on a
        // simulated node, and with an empty one the scripted library returns openCode. On the
        // scripted way the arguments column is not used, because the command is fixed to flash
        // with JSON.
        QTest::addColumn<QByteArray>("nodes"); // a node description; empty: the scripted library
        QTest::addColumn<quint32>("openCode"); // what the scripted open returns
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("kind");
        const QByteArray zemvar("zemvar-node");
        const auto node = [](const char *faults) {
            return QByteArray(R"([{"personality": "zemvar-node", "faults": [)") + faults + "]}]";
        };
        const QStringList flash{"flash", "--json", "good.dfu"};
        QTest::newRow("file refused") << zemvar << 0u << QStringList{"flash", "--json", "missing.dfu"} << 4
                                      << "file-refused";
        QTest::newRow("file does not fit") << zemvar << 0u << QStringList{"flash", "--json", "rom.dfu"} << 4
                                           << "file-refused";
        QTest::newRow("no such device") << zemvar << 0u << QStringList{"flash", "--json", "--device", "7", "good.dfu"}
                                        << 3 << "no-device";
        // The kind is the same as in the row above, but the status is 5 and not 3. There no node
        // matched the choice; here one was found and had gone by the time it was opened.
        QTest::newRow("gone before the open") << QByteArray() << STDFU_NOTFOUND << flash << 5 << "no-device";
        QTest::newRow("access denied") << QByteArray() << STDFU_ACCESSDENIED << flash << 5 << "access-denied";
        QTest::newRow("busy") << QByteArray() << STDFU_BUSY << flash << 5 << "busy";
        QTest::newRow("write refused")
            << node(R"({"refuse": "write", "address": "0x0800C000", "status": "errWRITE"})") << 0u << flash << 5
            << "refused";
        QTest::newRow("erase refused")
            << node(R"({"refuse": "erase", "address": "0x0800C000", "status": "errERASE"})") << 0u
            << QStringList{"erase", "--json"} << 5 << "refused";
        QTest::newRow("lost") << node(R"({"unplug": 20})") << 0u << flash << 5 << "lost";
        QTest::newRow("stuck") << node(R"({"stuck": "write"})") << 0u << flash << 5 << "stuck";
        QTest::newRow("verify mismatch") << node(R"({"corrupt": "0x0800C400"})") << 0u
                                         << QStringList{"flash", "--json", "--verify", "good.dfu"} << 6
                                         << "verify-mismatch";
    }

    void failureKinds()
    {
        QFETCH(QByteArray, nodes);
        QFETCH(quint32, openCode);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, kind);
        QJsonObject json;
        if (nodes.isEmpty()) {
            const ScriptedRun run = runScripted(CliCommand::Flash, openCode, true);
            QCOMPARE(run.code, code);
            // The library's own code must survive in the firmware's failure record next to the
            // status and the kind, so that the cause is not lost when it is turned into words.
            QCOMPARE(run.failure.libraryCode, openCode);
            json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        } else {
            const CliRun run = CliRun::run(simulate(dir_.path(), nodes) + arguments, dir_.path());
            QVERIFY2(run.code == code, run.all().toUtf8());
            json = run.json();
        }
        // The default is the opposite of what is expected, so an object without "ok", or output
        // that is no JSON at all, fails at this line.
        QCOMPARE(json.value("ok").toBool(true), false);
        QCOMPARE(json.value("exitCode").toInt(), code);
        QCOMPARE(json.value("kind").toString(), kind);
        QVERIFY(!json.value("error").toString().isEmpty());
    }

    // read selects the alternate setting that announces each stretch.
    void readEverySetting_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("textAt"); // where the identity text starts in what was read; -1: none
        QTest::newRow("zemvar-node: Node Info") << QByteArray(R"({"personality": "zemvar-node"})") << "0x08000000" << 64
                                               << 0;
        QTest::newRow("stm32f4-rom: option bytes") << QByteArray(R"({"personality": "stm32f4-rom"})") << "0x1FFFC000"
                                                  << 16 << -1;
        // The first setting covers 1 KiB from 0x08000000 and the second begins at 0x08000400.
        // Reading 1024 bytes from 0x08000200 takes 512 from the first and 512 from the second, so
        // the identity text starts at offset 512.
        QTest::newRow("a range over two settings")
            << QByteArray(R"({"personality": "zemvar-node", "alternates": ["@Internal Flash /0x08000000/01*001Kg",
                             "@Node Info /0x08000400/01*001Ka"]})")
            << "0x08000200" << 1024 << 512;
    }

    void readEverySetting()
    {
        QFETCH(QByteArray, node);
        QFETCH(QString, address);
        QFETCH(int, length);
        QFETCH(int, textAt);
        // The brackets make the node a list, which simulate writes to a description file. Without
        // them the text would be passed on as if it were the name of a personality.
        const QStringList sim = simulate(dir_.path(), "[" + node + "]");
        const CliRun run = CliRun::run(sim + QStringList{"read", "--address", address, "--length", QString::number(length),
                                                         "-o", "setting.bin"}, dir_.path());
        QVERIFY2(run.code == 0, qPrintable(run.all()));
        QFile back(path("setting.bin"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        const QByteArray bytes = back.readAll();
        // The length is checked first, so that a read that stopped at the border between two
        // settings is reported as a wrong size.
        QCOMPARE(bytes.size(), length);
        if (textAt >= 0) {
            QCOMPARE(bytes.left(textAt), QByteArray(textAt, '\xFF')); // erased flash of the first setting
            QVERIFY2(bytes.mid(textAt).startsWith("Zemvar Artnet Node"), bytes.mid(textAt, 40).constData());
        }
    }

    // -o replaces a regular file, but writes a FIFO or a device in place.
    void readIntoSpecialFiles()
    {
#ifdef _WIN32
        QSKIP("FIFOs and /dev/full are POSIX");
#else
        const QString fifo = path("read.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QProcess reader;
        reader.setWorkingDirectory(dir_.path());
        // The reader is started first, because opening a FIFO for writing waits until another
        // process has opened it for reading. The bytes go to a regular file, which can be examined
        // once both sides are done.
        reader.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat read.fifo > from-fifo.bin")});
        QVERIFY(reader.waitForStarted());
        const QStringList read{"--simulate", "zemvar-node", "read", "--address", "0x08000000", "--length", "64"};
        const CliRun toFifo = CliRun::run(read + QStringList{"-o", "read.fifo"}, dir_.path());
        // The reader ends when the writer closes the FIFO. If the tool never opened it, the reader
        // would wait for ever, so it is killed and the checks below report what went wrong.
        if (!reader.waitForFinished(20000))
            reader.kill();
        QVERIFY2(toFifo.code == 0, qPrintable(toFifo.all()));
        QVERIFY(!QFileInfo(fifo).isFile()); // still the FIFO
        QFile got(path("from-fifo.bin"));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll().startsWith("Zemvar Artnet Node"));

        // Standard output as the file: the data alone there, whatever the
        // program says on stderr, in text and in JSON.
        for (const QStringList &extra : {QStringList{}, QStringList{"--json"}}) {
            const CliRun toStdout = CliRun::run(read + QStringList{"-o", "/dev/stdout"} + extra, dir_.path());
            QVERIFY2(toStdout.code == 0, qPrintable(toStdout.all()));
            // The exact size shows that no message was mixed into the data, before or after it.
            // With --json the object therefore goes to stderr in this case.
            QCOMPARE(toStdout.out.size(), 64);
            QVERIFY(toStdout.out.startsWith("Zemvar Artnet Node"));
            QVERIFY(toStdout.err.contains(extra.isEmpty() ? "Read 64 bytes" : "\"ok\": true"));
            if (extra.isEmpty()) // the short read counted as what it is
                QVERIFY2(toStdout.err.contains("Reading: 100% (1 block, 64 bytes in "), toStdout.err.constData());
        }
        // "-" is standard output too, not a file of that name.
        const CliRun toDash = CliRun::run(read + QStringList{"-o", "-"}, dir_.path());
        QVERIFY2(toDash.code == 0, qPrintable(toDash.all()));
        QCOMPARE(toDash.out.size(), 64);
        QVERIFY(toDash.err.contains("into standard output"));
        QVERIFY(!QFileInfo::exists(path("-")));

        // Appended to a log through standard output: what the log held stays.
        writeFile(dir_.path(), QStringLiteral("app.log"), "earlier lines\n");
        QProcess shell;
        shell.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        shell.setProcessEnvironment(env);
        // The shell takes the first argument after the script as $0 and the rest as "$@". The
        // program's path and its arguments so reach it unchanged, without being quoted into the
        // script text.
        shell.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" >> app.log"),
                                                      QStringLiteral(ARTNET_DFU_PROGRAM)}
                                              + read + QStringList{"-o", "/dev/stdout"});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitCode(), 0);
        QFile log(path("app.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // "earlier lines" and its newline are 14 bytes and the read adds 64. The start and the
        // total size together show that the log was neither truncated nor overwritten.
        QVERIFY2(logged.startsWith("earlier lines\nZemvar Artnet Node") && logged.size() == 14 + 64, logged.constData());

        // An output that cannot be written is refused before the node is read.
        const struct {
            const char *output;
            int code;
            const char *says;
        } refusals[] = {{"no-such-folder/dump.bin", 1, "does not exist"}, {".", 1, "is a folder"}, {"", 2, "-o needs"}};
        // Two of the outputs are plausible but cannot be written, and end with 1. The empty name
        // is a mistake in usage and ends with 2. No run may print "Reading", which would mean that
        // the node was already being read.
        for (const auto &refusal : refusals) {
            const CliRun refused = CliRun::run(read + QStringList{"-o", QLatin1String(refusal.output)}, dir_.path());
            QVERIFY2(refused.code == refusal.code && refused.err.contains(refusal.says), qPrintable(refused.all()));
            QVERIFY2(!refused.all().contains("Reading"), qPrintable(refused.all()));
        }

        if (::geteuid() != 0)
            QSKIP("/dev/full is only at risk when run as root");
        // Every write to /dev/full fails as if the disk were full, so the command must end with an
        // error. The next check makes sure that the device is still there and was not replaced by
        // a regular file.
        const CliRun toFull = CliRun::run(read + QStringList{"-o", "/dev/full"}, dir_.path());
        QCOMPARE(toFull.code, 1);
        QVERIFY(QFileInfo(QStringLiteral("/dev/full")).exists() && !QFileInfo(QStringLiteral("/dev/full")).isFile());
#endif
    }

    void usageErrorUnderJsonIsJson_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"list", "--json", "--bogus"};
        QTest::newRow("unknown command") << QStringList{"--json", "frobnicate"};
        QTest::newRow("option of another command") << QStringList{"erase", "--json", "--verify"};
    }

    // Scripts parse stdout whatever happens, so a mistake in the arguments must produce an object
    // too. The rows have --json before and after the faulty argument, and the option must be
    // honoured in both places.
    void usageErrorUnderJsonIsJson()
    {
        QFETCH(QStringList, arguments);
        const CliRun run = CliRun::run(arguments);
        QCOMPARE(run.code, 2);
        const QJsonObject json = run.json();
        QCOMPARE(json.value("ok").toBool(true), false);
        QCOMPARE(json.value("exitCode").toInt(), 2);
        QVERIFY(!json.value("error").toString().isEmpty());
    }

    // flash reads its file once: from a pipe, the bytes come only one time.
    void flashFromAPipe()
    {
#ifdef _WIN32
        QSKIP("FIFOs and /dev/full are POSIX");
#else
        const QString fifo = path("image.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // The second writer gives an empty file to a program that opens the
        // pipe again; it waits for nobody when the tool reads once.
        QProcess writer;
        writer.setWorkingDirectory(dir_.path());
        writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat good.dfu > image.fifo; : > image.fifo")});
        QVERIFY(writer.waitForStarted());
        const CliRun run = CliRun::run({"--simulate", "zemvar-node", "flash", "image.fifo"}, dir_.path());
        // After a run that opened the pipe once, the shell is still waiting in its second
        // redirection for a reader that will not come. It has to be killed, as it would not end by
        // itself.
        writer.kill();
        writer.waitForFinished();
        QVERIFY2(run.code == 0, qPrintable(run.all()));
        QVERIFY(run.out.contains("Firmware written"));
#endif
    }

    // info names no bootloader it did not learn: an identity read that found
    // the node gone is said, in text and JSON, and exits 5.
    void infoWithAFailedIdentityRead_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("JSON") << true;
    }

    void infoWithAFailedIdentityRead()
    {
        QFETCH(bool, json);
        auto discovery = std::make_shared<ScriptedEnumerator>();
        discovery->entries = {{"usb:1-4:0", "Zemvar Artnet Node DFU", true, "3276384A3034"}};
        auto library = std::make_shared<ScriptedDfuLibrary>();
        // The settings are a flash area and a Node Info block of 1 KiB that is readable but, by
        // its letter a, neither erasable nor writable. The second is what leads info to try an
        // identity read.
        library->alternates = QStringList{QStringLiteral("@Internal Flash  /0x0800C000/01*016Kg"),
                                          QStringLiteral("@Node Info  /0x08000000/01*001Ka")};
        // The results are used in order: the first upload succeeds and the second finds the node
        // gone. The failure so comes in the middle of the talk with the node and not at its first
        // request.
        library->codes[QStringLiteral("Upload")].enqueue(STDFU_NOERROR);
        library->codes[QStringLiteral("Upload")].enqueue(STDFU_NODEVICE);
        DfuBackend backend;
        backend.discovery = discovery;
        backend.library = library;
        DfuFirmware firmware(backend);
        CliOptions options;
        options.command = CliCommand::Info;
        options.json = json;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        CliCommands commands(options, firmware, CliStreams{outStream, errStream, false});
        QCOMPARE(int(commands.run()), int(ExitCode::DeviceError));
        QVERIFY2(err.contains(QLatin1String("identity of device 0 could not be read")), qPrintable(err));
        // A node whose identity could not be read must not be reported as one with the standard
        // bootloader, which is how a node without an identity is named.
        QVERIFY2(!out.contains(QLatin1String("standard")), qPrintable(out));
        if (json) {
            const QJsonObject device =
                QJsonDocument::fromJson(out.toUtf8()).object().value("devices").toArray().at(0).toObject();
            QCOMPARE(device.value("bootloader").toString(), QStringLiteral("unknown"));
            QVERIFY(device.value("identity").isNull());
            QVERIFY(!device.value("identityError").toString().isEmpty());
        } else {
            QVERIFY2(out.contains(QLatin1String("bootloader:    unknown: the identity could not be read")), qPrintable(out));
        }
    }

    // Two programs flashing one node (its state file names it) at once: the
    // second finds it busy, as on a real bus, and the first is not disturbed.
    void secondProgramFindsTheNodeBusy()
    {
        // Five times slower than a real node, so that the first still holds the
        // node when the second has started (a process start under wine takes
        // about a second).
        const QStringList sim =
            simulate(dir_.path(), R"([{"personality": "zemvar-node", "state": "shared.state", "realtime": 5}])");
        // Started directly and not through CliRun::run, which returns when the program has ended.
        // The test needs this process to be still running while the second one starts.
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ARTNET_DFU_SIMULATE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(dir_.path());
        first.start(QStringLiteral(ARTNET_DFU_PROGRAM), sim + QStringList{"flash", "good.dfu"});
        QVERIFY(first.waitForStarted());
        // It holds the node once it says what it flashes; the erase then
        // takes seconds.
        QByteArray said;
        // Output can arrive in pieces, so it is collected until the word is complete. The wait
        // returns false on a timeout or when the process ends, which stops the loop and lets the
        // next check show what was said.
        while (!said.contains("Flashing") && first.waitForReadyRead(60000))
            said += first.readAllStandardOutput();
        QVERIFY2(said.contains("Flashing"), said.constData());
        // This call waits for the second program to end, and the first is waited for afterwards.
        // The second must give up at once with 5 and not queue behind the first.
        const CliRun second = CliRun::run(sim + QStringList{"flash", "good.dfu"}, dir_.path());
        QVERIFY(first.waitForFinished(120000));
        QCOMPARE(second.code, 5);
        QVERIFY2(second.err.contains("busy") || second.err.contains("another program"), second.err.constData());
        QCOMPARE(first.exitCode(), 0);
    }

    // A state file that can no longer be written (its folder went away after
    // the node started) fails the command that changed the node, with the reason.
    void stateThatCannotBeKeptFailsTheCommand_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("erase") << int(CliCommand::Erase);
        QTest::newRow("flash") << int(CliCommand::Flash);
    }

    void stateThatCannotBeKeptFailsTheCommand()
    {
        QFETCH(int, command);
        QTemporaryDir dir;
        // The folder has to exist while the simulation is set up, so that the setup succeeds and
        // the check of the backend's error passes. It is removed afterwards, which moves the
        // failure to the moment the changed memory is saved.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("kept")));
        // The description is written directly because the in-process backend takes a path, while
        // simulate would return command-line arguments.
        const QString description = writeFile(dir.path(), QStringLiteral("nodes.json"),
                                              R"({"nodes": [{"personality": "zemvar-node", "state": "kept/node.state"}]})");
        DfuFirmware firmware(DfuBackend::simulated(description));
        QVERIFY2(firmware.backend().error.isEmpty(), qPrintable(firmware.backend().error));
        QVERIFY(QDir(dir.filePath(QStringLiteral("kept"))).removeRecursively());
        CliOptions options;
        options.command = CliCommand(command);
        options.file = path("good.dfu");
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        CliCommands commands(options, firmware, CliStreams{outStream, errStream, false});
        QCOMPARE(int(commands.run()), int(ExitCode::DeviceError));
        QVERIFY2(err.contains(QLatin1String("could not keep")) && err.contains(QLatin1String("node.state")), qPrintable(err));
    }

    void noDevice()
    {
        // Real USB: meaningful only where no node is plugged in.
        const CliRun list = CliRun::run({"list", "--json"});
        // A node that is really plugged in would be found by the commands below, and one of them
        // is an erase. The test is skipped in that case, which also keeps it from changing the
        // node.
        if (!list.json().value("devices").toArray().isEmpty())
            QSKIP("a DFU device is plugged in");
        QCOMPARE(list.code, 3); // as for every other command, and still the JSON list
        QVERIFY(list.json().value("devices").isArray());
        QCOMPARE(list.json().value("exitCode").toInt(), 3);
        for (const QStringList &arguments : {QStringList{"list"}, QStringList{"info"}, QStringList{"erase"},
                                             QStringList{"flash", path("good.dfu")}}) {
            const CliRun run = CliRun::run(arguments);
            QCOMPARE(run.code, 3);
            QVERIFY2(run.err.contains("No DFU device found"), run.err);
        }
    }

    // Installs the build into an empty folder and checks the result there, so that files left by
    // an earlier installation on the machine cannot make the test pass.
    void installsProgramsDesktopEntryIconAndUdevRule()
    {
#ifdef Q_OS_WIN
        QSKIP("the Linux install tree; scripts/windows checks the Windows package");
#endif
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        if (cmake.isEmpty())
            QSKIP("cmake is not on PATH");
        QTemporaryDir prefix;
        QProcess install;
        install.start(cmake, {"--install", QStringLiteral(ARTNET_BINARY_DIR), "--prefix", prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError());

        for (const char *program : {"bin/artnet-updater", "bin/artnet-dfu"})
            QVERIFY2(QFileInfo(prefix.filePath(QLatin1String(program))).isExecutable(), program);
        const QString desktop = prefix.filePath("share/applications/com.zemvar.ArtnetUpdater.desktop");
        const QString icon = prefix.filePath("share/icons/hicolor/scalable/apps/com.zemvar.ArtnetUpdater.svg");
        // The file name is part of the check. udev reads its rules in the order of their names,
        // and a rule that adds the uaccess tag has to come before systemd's own rule 73, which
        // acts on it.
        const QString rule = prefix.filePath("lib/udev/rules.d/70-zemvar-artnet-dfu.rules");
        for (const QString &file : {desktop, icon, rule})
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));

        QFile entry(desktop);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray entryText = entry.readAll();
        // The newlines on both sides make this a comparison of a complete line, so a longer
        // command or a path in front of the name would not match.
        QVERIFY(entryText.contains("\nExec=artnet-updater\n"));
        QVERIFY(entryText.contains("\nIcon=com.zemvar.ArtnetUpdater\n"));
        QFile rules(rule);
        QVERIFY(rules.open(QIODevice::ReadOnly));
        const QByteArray ruleText = rules.readAll();
        // The tag gives the user at the seat access to the device without root rights. df11 is the
        // product ID of the nodes in DFU mode, so the rule must name it to apply to them.
        QVERIFY(ruleText.contains("TAG+=\"uaccess\"") && ruleText.contains("df11"));

        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // The validator is optional: without it the checks above still stand. When it is present
        // its verdict counts, and its output is shown because it names the faulty key.
        if (!validate.isEmpty()) {
            QProcess check;
            check.start(validate, {desktop});
            QVERIFY(check.waitForFinished(30000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput() + check.readAllStandardError());
        }
    }
};

// Starts the tests with a QCoreApplication, so they run without a display. The include after it
// brings in the code that moc generates for CliTest; it is needed because the class with Q_OBJECT
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
