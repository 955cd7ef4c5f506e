// Workshop mode, started from the window as a user starts it: the file is
// picked once, then simulated nodes arrive at different times and are
// flashed without further clicks, each once per serial number; a node with
// the chip's bootloader is skipped; a node pulled out mid-write fails; Stop
// waits for the nodes in progress; the report lines parse and name the file.

#include "DfuFileMaker.h"
#include "firmware/DfuSeFile.h"
#include "service/NodeFlash.h"
#include "simnode/SimulatedNode.h"
#include "ui/ArtnetUpdater.h"
#include "ui/WorkshopWindow.h"
#include "usb/simulated/SimulatedTransport.h"

#include "ModalAnswerer.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr quint32 APPLICATION = 0x0800C000;
constexpr int IMAGE_SIZE = 5000;
// Generous: the nodes arrive over three seconds, on a loaded machine under sanitizers.
constexpr int RUN_WAIT_MS = 30000;

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 11 + 1) % 251);
    return DfuFileMaker::runnable(bytes, APPLICATION); // an application the node starts after the leave
}

QString write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

// The requests of one node's flash at the middle of its write, counted on a
// node of its own: where to pull a node out.
int requestInTheMiddleOfTheWrite(const QString &file)
{
    std::string error;
    auto transport = SimulatedTransport::create("zemvar-node", &error);
    const FlashJob::Prepared prepared = FlashJob::prepare(file, false);
    if (!transport || prepared.code != ExitCode::Ok)
        return -1;
    const simnode::SimulatedNode *node = transport->node(0);
    quint64 writeStart = 0;
    NodeFlash::run(transport, QString::fromStdString(SimulatedTransport::pathOf(0)), prepared.job,
                   [&](const QString &phase, int, int) {
                       if (writeStart == 0 && phase.startsWith(QLatin1String("Writing")))
                           writeStart = node->stats().totalRequests;
                   });
    return int((writeStart + node->stats().totalRequests) / 2);
}

} // namespace

class WorkshopTest : public QObject {
    Q_OBJECT

private slots:
    void flashesEachNodeAsItArrives();
    void stopWaitsForTheNodesInProgress();
    void stopLetsGoOfANodeBeingSwitched();
    void runningNodesSwitchedOnlyWhenAllowed_data();
    void runningNodesSwitchedOnlyWhenAllowed();
    void lateReturnInDfuMode();
};

void WorkshopTest::flashesEachNodeAsItArrives()
{
    QTemporaryDir dir;
    const QByteArray image = pattern(IMAGE_SIZE);
    const QByteArray fileBytes = DfuSeFile::build(APPLICATION, image);
    const QString file = write(dir.filePath(QStringLiteral("app.dfu")), fileBytes);
    QVERIFY(!file.isEmpty());
    const int pullAt = requestInTheMiddleOfTheWrite(file);
    QVERIFY(pullAt > 10);
    // A is there from the start; B, C and the ROM arrive later; D is pulled
    // out mid-write; A comes back (another node with its serial) after its flash.
    const QString description = QStringLiteral(R"({"nodes": [
        {"serial": "AAAA00000001"},
        {"serial": "AAAA00000002", "arrive": 1},
        {"personality": "stm32f4-rom", "serial": "205F00000001", "arrive": 1},
        {"serial": "AAAA00000003", "arrive": 2},
        {"serial": "AAAA00000004", "arrive": 2, "faults": [{"unplug": %1}]},
        {"serial": "AAAA00000001", "arrive": 3}]})")
                                    .arg(pullAt);
    std::string error;
    auto transport = SimulatedTransport::create(write(dir.filePath(QStringLiteral("nodes.json")), description.toUtf8())
                                                    .toStdString(),
                                                &error);
    QVERIFY2(transport, error.c_str());

    ArtnetUpdater w(DfuBackend::overTransport(transport, QStringLiteral("simulated nodes")));
    ModalAnswerer answerer;
    answerer.file = file;
    w.askForFile = answerer.fileDialog();
    w.workshopButton->click();
    QVERIFY(w.workshop);
    WorkshopWindow &workshop = *w.workshop;
    QVERIFY(!w.scanButton->isEnabled());
    QVERIFY(!w.updateButton->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(workshop.results().size(), 5, RUN_WAIT_MS);
    QTest::qWait(1500); // A's namesake has arrived meanwhile: it gets no turn
    workshop.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!workshop.running(), RUN_WAIT_MS);
    QCOMPARE(workshop.results().size(), 5);
    QCOMPARE(workshop.table_->rowCount(), 5);

    QMap<QString, NodeResult> bySerial;
    for (const NodeResult &result : workshop.results())
        bySerial.insert(result.serial, result);
    for (const char *serial : {"AAAA00000001", "AAAA00000002", "AAAA00000003"}) {
        const NodeResult r = bySerial.value(QLatin1String(serial));
        QVERIFY2(r.outcome == NodeResult::Outcome::Flashed, qPrintable(r.line()));
        QVERIFY(r.verified); // the window's box is on
    }
    QCOMPARE(int(bySerial.value(QStringLiteral("205F00000001")).outcome), int(NodeResult::Outcome::Skipped));
    const NodeResult pulled = bySerial.value(QStringLiteral("AAAA00000004"));
    QCOMPARE(int(pulled.outcome), int(NodeResult::Outcome::Failed));
    QVERIFY(pulled.eraseMs >= 0 && pulled.writeMs >= 0); // pulled out in its write
    QVERIFY(!pulled.reason.isEmpty());
    for (int i : {0, 1, 3})
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(transport->node(i)->peek(APPLICATION, IMAGE_SIZE).data()),
                            IMAGE_SIZE),
                 image);
    QCOMPARE(transport->node(2)->peek(APPLICATION, 4).front(), uint8_t(0xFF)); // the ROM was not written

    // The report: one line per row, the tool's fields, the file's SHA-256.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
    const QList<QByteArray> lines = workshop.reportLines().split('\n');
    QCOMPARE(lines.size(), 6); // and the last one ends in a newline
    QVERIFY(lines.last().isEmpty());
    QStringList outcomes;
    for (const QByteArray &line : lines.mid(0, 5)) {
        QJsonParseError parse;
        const QJsonObject object = QJsonDocument::fromJson(line, &parse).object();
        QCOMPARE(parse.error, QJsonParseError::NoError);
        QCOMPARE(object.value(QStringLiteral("sha256")).toString(), sha256);
        QCOMPARE(object.value(QStringLiteral("file")).toString(), QStringLiteral("app.dfu"));
        outcomes << object.value(QStringLiteral("serial")).toString() + QLatin1Char(' ')
                + object.value(QStringLiteral("result")).toString();
    }
    outcomes.sort();
    QCOMPARE(outcomes, (QStringList{"205F00000001 skipped", "AAAA00000001 flashed", "AAAA00000002 flashed",
                                    "AAAA00000003 flashed", "AAAA00000004 failed"}));
    // Saved where the user says, as the same lines.
    const QString saved = dir.filePath(QStringLiteral("workshop.jsonl"));
    workshop.askForSaveFile_ = [&](QWidget *, const QString &, const QString &, const QString &) { return saved; };
    workshop.saveButton_->click();
    QFile report(saved);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(report.readAll(), workshop.reportLines());

    // Closed: the window's own flow is back.
    workshop.closeButton_->click();
    QTRY_VERIFY(!w.workshop);
    QVERIFY(w.scanButton->isEnabled());
    QVERIFY(w.workshopButton->isEnabled());
}

void WorkshopTest::stopWaitsForTheNodesInProgress()
{
    QTemporaryDir dir;
    const QString file = write(dir.filePath(QStringLiteral("app.dfu")), DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    std::string error;
    // Five times slower than real: the flash takes over a second.
    auto transport = SimulatedTransport::create(
        write(dir.filePath(QStringLiteral("nodes.json")), R"({"nodes": [{"realtime": 5}]})").toStdString(), &error);
    QVERIFY2(transport, error.c_str());
    const FlashJob::Prepared prepared = FlashJob::prepare(file, false);
    QCOMPARE(int(prepared.code), int(ExitCode::Ok));
    WorkshopWindow workshop(DfuBackend::overTransport(transport, QStringLiteral("simulated")), prepared.job,
                            WorkshopWindow::AskForSaveFile());
    QTRY_VERIFY_WITH_TIMEOUT(workshop.rows_.size() == 1, RUN_WAIT_MS); // the node is being flashed
    workshop.stop();
    QVERIFY(workshop.running());
    QVERIFY(!workshop.close()); // closing waits as well
    QVERIFY(!workshop.closeButton_->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!workshop.running(), RUN_WAIT_MS);
    QCOMPARE(workshop.results().size(), 1);
    QVERIFY2(workshop.results().at(0).outcome == NodeResult::Outcome::Flashed, qPrintable(workshop.results().at(0).line()));
    QVERIFY(workshop.closeButton_->isEnabled());
}

// Stop while a running node is switched: its wait for the node's return
// (a minute here) ends at once, and the node is recorded with nothing erased.
void WorkshopTest::stopLetsGoOfANodeBeingSwitched()
{
    QTemporaryDir dir;
    const QString file = write(dir.filePath(QStringLiteral("app.dfu")), DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    std::string error;
    auto transport = SimulatedTransport::create(
        write(dir.filePath(QStringLiteral("nodes.json")),
              R"({"nodes": [{"serial": "AAAA00000010", "mode": "application", "realtime": 1,
                             "application": {"enumerationMs": 60000}}]})")
            .toStdString(),
        &error);
    QVERIFY2(transport, error.c_str());
    FlashJob::Prepared prepared = FlashJob::prepare(file, false);
    QCOMPARE(int(prepared.code), int(ExitCode::Ok));
    prepared.job.restartWaitMs = 60000;
    WorkshopWindow workshop(DfuBackend::overTransport(transport, QStringLiteral("simulated")), prepared.job,
                            WorkshopWindow::AskForSaveFile());
    workshop.switchRunning_->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(workshop.rows_.size() == 1, RUN_WAIT_MS); // being switched
    workshop.stop();
    // Well inside the minute the node takes to come back.
    QTRY_VERIFY_WITH_TIMEOUT(!workshop.running(), 20000);
    QCOMPARE(workshop.results().size(), 1);
    const NodeResult result = workshop.results().at(0);
    QVERIFY2(result.outcome == NodeResult::Outcome::Failed && result.code == ExitCode::Interrupted,
             qPrintable(result.line()));
    QCOMPARE(result.sectorsErased, 0);
    QCOMPARE(result.blocksWritten, 0);
}

// A node running its application is left alone unless the box is on; then
// its row says "switching", it is switched, flashed once and not switched
// again when it comes back running the new firmware.
void WorkshopTest::runningNodesSwitchedOnlyWhenAllowed_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("box off (the default): left running") << false;
    QTest::newRow("box on: switched and flashed once") << true;
}

void WorkshopTest::runningNodesSwitchedOnlyWhenAllowed()
{
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QByteArray image = pattern(IMAGE_SIZE);
    const QString file = write(dir.filePath(QStringLiteral("app.dfu")), DfuSeFile::build(APPLICATION, image));
    std::string error;
    auto transport = SimulatedTransport::create(
        write(dir.filePath(QStringLiteral("nodes.json")), R"({"nodes": [{"serial": "AAAA00000009", "mode": "application"}]})")
            .toStdString(),
        &error);
    QVERIFY2(transport, error.c_str());
    const FlashJob::Prepared prepared = FlashJob::prepare(file, false);
    QCOMPARE(int(prepared.code), int(ExitCode::Ok));
    WorkshopWindow workshop(DfuBackend::overTransport(transport, QStringLiteral("simulated")), prepared.job,
                            WorkshopWindow::AskForSaveFile());
    QVERIFY(!workshop.switchRunning_->isChecked());
    workshop.switchRunning_->setChecked(allowed);
    // Every text the node's result cell shows, in order.
    QStringList shown;
    connect(workshop.table_->model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &index) {
        if (index.row() == 0 && index.column() == 2)
            shown << index.data().toString();
    });
    if (!allowed) {
        QTest::qWait(1500);
        QCOMPARE(workshop.table_->rowCount(), 0);
        QCOMPARE(workshop.results().size(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(workshop.results().size(), 1, RUN_WAIT_MS);
    QVERIFY2(shown.value(0) == QLatin1String("switching") && shown.last() == QLatin1String("flashed"),
             qPrintable(shown.join(QStringLiteral(" | "))));
    const NodeResult result = workshop.results().at(0);
    QVERIFY2(result.outcome == NodeResult::Outcome::Flashed, qPrintable(result.line()));
    QVERIFY(!result.switchedFrom.isEmpty());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(transport->node(0)->peek(APPLICATION, IMAGE_SIZE).data()),
                        IMAGE_SIZE),
             image);
    QTest::qWait(1500); // back in its new application: not switched again
    QCOMPARE(workshop.table_->rowCount(), 1);
    QCOMPARE(workshop.results().size(), 1);
}

// A node whose restart was not seen within the wait (1 s; off the bus for
// 1.5 s) comes back in DFU mode at its port (BOOT0 held high): its row, its
// record and the counts say that its new firmware did not start, and it is
// that node, not a new one, so it gets no row and no flash of its own.
void WorkshopTest::lateReturnInDfuMode()
{
    QTemporaryDir dir;
    const QString file = write(dir.filePath(QStringLiteral("app.dfu")), DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    std::string error;
    auto transport = SimulatedTransport::create(
        write(dir.filePath(QStringLiteral("nodes.json")),
              R"({"nodes": [{"boot0": true, "realtime": 1, "application": {"enumerationMs": 1500}}]})")
            .toStdString(),
        &error);
    QVERIFY2(transport, error.c_str());
    FlashJob::Prepared prepared = FlashJob::prepare(file, false);
    QCOMPARE(int(prepared.code), int(ExitCode::Ok));
    prepared.job.restartWaitMs = 1000;
    WorkshopWindow workshop(DfuBackend::overTransport(transport, QStringLiteral("simulated")), prepared.job,
                            WorkshopWindow::AskForSaveFile());
    QTRY_COMPARE_WITH_TIMEOUT(workshop.results().size(), 1, RUN_WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(workshop.table_->item(0, 2)->text(), QStringLiteral("failed"), RUN_WAIT_MS);
    const NodeResult result = workshop.results().at(0);
    QCOMPARE(result.restart, QStringLiteral("came-back-in-dfu-mode"));
    QCOMPARE(int(result.code), int(ExitCode::NotRestarted));
    QVERIFY2(workshop.table_->item(0, 4)->text().startsWith(
                 QStringLiteral("written, but the node came back in DFU mode after the wait")),
             qPrintable(workshop.table_->item(0, 4)->text()));
    QVERIFY(workshop.reportLines().contains(R"("restart":"came-back-in-dfu-mode")"));
    QVERIFY2(workshop.statusLabel_->text().contains(QStringLiteral("0 flashed, 1 failed")),
             qPrintable(workshop.statusLabel_->text()));
    QTest::qWait(1500); // listings while it stays in DFU mode
    QCOMPARE(workshop.table_->rowCount(), 1);
    QCOMPARE(workshop.results().size(), 1);
    QCOMPARE(transport->node(0)->mode(), simnode::NodeMode::Dfu);
}

QTEST_MAIN(WorkshopTest)
#include "tst_workshop.moc"
