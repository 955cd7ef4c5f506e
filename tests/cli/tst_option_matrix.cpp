// Every combination of flash's and watch's options that the command line
// accepts, run against a simulated node that already holds the image, and
// what the node counted (erases, blocks written, uploads, whether it left DFU
// mode) held against what the run said: its exit status, its JSON, its
// report line and its text. An option that a path drops shows as a node that
// did something the output does not say, or the other way round.
//
// The runs are in-process (CliCommands over DfuBackend::simulated) so that
// several hundred of them take seconds.

#include "CliRun.h"
#include "DfuFileMaker.h"
#include "cli/CliCommands.h"
#include "firmware/DfuSeFile.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr quint32 APP_ADDRESS = 0x0800C000;
constexpr int IMAGE_SIZE = 5000;                // five blocks of 1 KiB in the 16 KiB sector
constexpr int IMAGE_BLOCKS = 5;
constexpr int SECTOR_BLOCKS = 16;
const char *const Requirements[] = {nullptr, "any", "zemvar", "standard"};

struct Outcome {
    int code = -1;
    QString out;
    QString err;
    simnode::NodeStats stats;
    bool present = true; // the node is still in DFU mode
    QList<QJsonObject> reportLines;
};

int dataBlocks(const simnode::NodeStats &stats)
{
    quint64 writes = 0;
    for (const simnode::SectorStats &sector : stats.sectors)
        writes += sector.writes;
    return int(writes);
}

int erases(const simnode::NodeStats &stats)
{
    quint64 count = 0;
    for (const simnode::SectorStats &sector : stats.sectors)
        count += sector.erases;
    return int(count);
}

QList<QJsonObject> jsonLines(const QString &text)
{
    QList<QJsonObject> lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!object.isEmpty())
            lines.append(object);
    }
    return lines;
}

} // namespace

class OptionMatrixTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray image_ = DfuFileMaker::runnable(pattern(IMAGE_SIZE, 3), APP_ADDRESS);
    QString good_;
    QString badCrc_;
    QString description_;

    // Parses arguments as the program would (they must be accepted), then
    // runs them in-process against a fresh node that holds the image. Safe
    // on any thread: everything it touches is its own.
    Outcome run(const QStringList &arguments, const QString &report) const
    {
        Outcome outcome;
        const CliParsed parsed = CliOptions::parse(QStringList{QStringLiteral("artnet-dfu")} + arguments);
        if (parsed.action != CliAction::Run) {
            outcome.err = parsed.message;
            return outcome;
        }
        QFile::remove(report);
        DfuBackend backend = DfuBackend::simulated(description_);
        const auto transport = std::static_pointer_cast<SimulatedTransport>(backend.transport);
        transport->node(0)->poke(APP_ADDRESS, std::vector<uint8_t>(image_.cbegin(), image_.cend()));
        DfuFirmware firmware(backend);
        QTextStream out(&outcome.out), err(&outcome.err);
        // watch runs until stopped: once its node has been opened and let go.
        std::atomic<int> stops{0};
        std::thread stopper;
        if (parsed.options.command == CliCommand::Watch) {
            stopper = std::thread([transport, &stops] {
                while (transport->opens(0) == 0 || transport->claimed(0))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                stops = 1;
            });
        }
        CliStreams streams{out, err};
        streams.stopRequests = [&stops] { return stops.load(); };
        outcome.code = int(CliCommands(parsed.options, firmware, streams).run());
        if (stopper.joinable())
            stopper.join();
        outcome.stats = transport->node(0)->stats();
        outcome.present = transport->node(0)->present() && transport->node(0)->mode() == simnode::NodeMode::Dfu;
        QFile file(report);
        if (file.open(QIODevice::ReadOnly))
            outcome.reportLines = jsonLines(QString::fromUtf8(file.readAll()));
        return outcome;
    }

    // Runs every combination of the flags (each on or off) and --require
    // values, with "fixed" in front, several at once; checks each.
    void runMatrix(const QStringList &fixed, const QStringList &flags)
    {
        QList<QStringList> combinations;
        QList<QSet<QString>> flagsOn;
        QStringList requirements;
        for (int bits = 0; bits < (1 << flags.size()); ++bits) {
            for (const char *require : Requirements) {
                QStringList arguments = fixed;
                QSet<QString> on;
                for (int i = 0; i < flags.size(); ++i) {
                    if (bits & (1 << i)) {
                        arguments << flags.at(i);
                        on.insert(flags.at(i));
                        if (flags.at(i) == QLatin1String("--report"))
                            arguments << QStringLiteral("REPORT");
                    }
                }
                if (require)
                    arguments << QStringLiteral("--require") << QLatin1String(require);
                arguments << (on.contains(QStringLiteral("--force")) ? badCrc_ : good_);
                combinations.append(arguments);
                flagsOn.append(on);
                requirements.append(require ? QLatin1String(require) : QString());
            }
        }
        // Most of a run's time is the pause before a node leaves DFU mode:
        // runs side by side take a fraction of the time.
        constexpr int THREADS = 8;
        std::atomic<int> next{0};
        std::mutex mutex;
        QStringList failures;
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                const QString report = dir_.filePath(QStringLiteral("report%1.jsonl").arg(t));
                for (int i = next++; i < combinations.size(); i = next++) {
                    QStringList arguments = combinations.at(i);
                    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^REPORT$")), report);
                    const QString failure = check(arguments, flagsOn.at(i), requirements.at(i), run(arguments, report));
                    if (!failure.isEmpty()) {
                        std::lock_guard<std::mutex> lock(mutex);
                        failures.append(failure);
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 combinations:\n").arg(failures.size()).arg(combinations.size())
                                                + failures.mid(0, 3).join(QStringLiteral("\n\n"))));
    }

    // What is wrong with the outcome of a run; empty when nothing is.
    static QString check(const QStringList &arguments, const QSet<QString> &on, const QString &require, const Outcome &o)
    {
        const bool watch = arguments.first() == QLatin1String("watch");
        const bool all = on.contains(QStringLiteral("--all"));
        const bool report = on.contains(QStringLiteral("--report"));
        const bool json = on.contains(QStringLiteral("--json"));
        const bool verify = on.contains(QStringLiteral("--verify"));
        const bool leave = !on.contains(QStringLiteral("--no-leave"));
        const bool skipUnchanged = on.contains(QStringLiteral("--skip-unchanged"));
        // The per-node path: every node of --all and watch, and one node guarded or reported.
        const bool perNode = watch || all || report || (!require.isEmpty() && require != QLatin1String("any"));
        const bool skipped = require == QLatin1String("standard");
        const QByteArray context =
            (arguments.join(QLatin1Char(' '))
             + QStringLiteral("\nexit %1; the node: %2 erases, %3 blocks written, %4 uploads, %5\n--- out\n%6\n--- err\n%7")
                   .arg(o.code)
                   .arg(erases(o.stats))
                   .arg(dataBlocks(o.stats))
                   .arg(o.stats.count(simnode::RequestKind::Upload))
                   .arg(o.present ? QStringLiteral("still in DFU mode") : QStringLiteral("left DFU mode"))
                   .arg(o.out, o.err))
                .toUtf8();
        QStringList wrong;
        const auto expect = [&](bool condition, const char *what) {
            if (!condition)
                wrong << QLatin1String(what);
            return condition;
        };
        const auto result = [&] {
            return wrong.isEmpty() ? QString() : wrong.join(QStringLiteral("; ")) + QLatin1Char('\n') + QString::fromUtf8(context);
        };

        // What the node did.
        const int uploadsForIdentity = perNode ? 2 : 0; // the identity read of the per-node path
        const int uploads = int(o.stats.count(simnode::RequestKind::Upload));
        if (!expect(o.code == (skipped ? 7 : 0), "exit status"))
            return result();
        if (skipped) {
            expect(erases(o.stats) == 0 && dataBlocks(o.stats) == 0 && o.present, "a skipped node is left alone");
        } else {
            expect(erases(o.stats) == (skipUnchanged ? 0 : 1), "erases: --skip-unchanged of a node holding the image erases nothing");
            expect(dataBlocks(o.stats) == (skipUnchanged ? 0 : IMAGE_BLOCKS), "blocks written");
            expect(uploads == uploadsForIdentity + (skipUnchanged ? SECTOR_BLOCKS : 0) + (verify ? IMAGE_BLOCKS + 1 : 0),
                   "uploads: the compare reads the sector, the verify the image and its last block again");
            expect(o.present == !leave, "left DFU mode unless --no-leave");
        }
        if (!wrong.isEmpty())
            return result();

        // What the run said.
        QList<QJsonObject> entries;
        if (json && watch)
            entries = jsonLines(o.out);
        else if (json && perNode)
            for (const QJsonValue &node : QJsonDocument::fromJson(o.out.toUtf8()).object().value("nodes").toArray())
                entries.append(node.toObject());
        if (perNode && report) {
            expect(o.reportLines.size() == 1, "one report line");
            entries += o.reportLines;
        }
        for (const QJsonObject &entry : entries) {
            expect(entry.value("result").toString() == (skipped ? "skipped" : "flashed"), "result");
            expect(entry.value("sectorsErased").toInt() == erases(o.stats), "sectorsErased is what the node erased");
            if (skipped)
                continue;
            expect(entry.value("verified").toBool() == verify, "verified");
            expect(entry.value("left").toBool() == leave, "left");
            expect(skipUnchanged ? entry.value("skippedSectors").toInt(-1) == 1
                                 : entry.value("skippedSectors").isNull(),
                   "skippedSectors");
        }
        if (json && !perNode) {
            const QJsonObject object = QJsonDocument::fromJson(o.out.toUtf8()).object();
            expect(object.value("ok").toBool() && object.value("verified").toBool() == verify
                       && object.value("left").toBool() == leave,
                   "flash --json: ok, verified, left");
            expect(!skipUnchanged || object.value("skippedSectors").toInt(-1) == 1, "flash --json: skippedSectors");
        }
        if (!json && !skipped) {
            expect(o.out.contains(QLatin1String("verified")) == verify, "the text says verified exactly when it was");
            if (skipUnchanged)
                expect(o.out.contains(QLatin1String("1 of 1 left alone"))
                           || o.out.contains(QLatin1String("Nothing to write: the node already holds this image (1 sector")),
                       "the text says the sector was left alone");
        }
        return result();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const QByteArray good = DfuSeFile::build(APP_ADDRESS, image_);
        good_ = writeFile(dir_.path(), QStringLiteral("app.dfu"), good);
        QByteArray bad = good;
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x5A);
        badCrc_ = writeFile(dir_.path(), QStringLiteral("badcrc.dfu"), bad);
        description_ = simulate(dir_.path(), R"([{"personality": "zemvar-node"}])").last();
    }

    void flashMatrix()
    {
        runMatrix({QStringLiteral("flash")},
                  {QStringLiteral("--all"), QStringLiteral("--verify"), QStringLiteral("--no-leave"),
                   QStringLiteral("--force"), QStringLiteral("--skip-unchanged"), QStringLiteral("--report"),
                   QStringLiteral("--json")});
    }

    void watchMatrix()
    {
        runMatrix({QStringLiteral("watch")},
                  {QStringLiteral("--verify"), QStringLiteral("--no-leave"), QStringLiteral("--force"),
                   QStringLiteral("--again"), QStringLiteral("--report"), QStringLiteral("--json")});
    }
};

QTEST_GUILESS_MAIN(OptionMatrixTest)
#include "tst_option_matrix.moc"
