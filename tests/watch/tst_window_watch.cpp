// The window's watch on the bus, its "Verify after writing" box and the
// run's log, against simulated nodes in this process. The nodes are reached
// through a transport that counts what the window asks of them, so that a
// listing during device work or a request to a node that has gone shows.

#include "firmware/DfuSeFile.h"
#include "service/RunLog.h"
#include "simnode/SimulatedNode.h"
#include "ui/ArtnetUpdater.h"
#include "ui/LogWindow.h"
#include "usb/simulated/SimulatedTransport.h"

#include "DfuFileMaker.h"
#include "ModalAnswerer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

constexpr quint32 APPLICATION = 0x0800C000;
// Long enough for several listings 500 ms apart on a loaded machine.
constexpr int WATCH_WAIT_MS = 6000;

// An application the node starts after the update's leave.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 251);
    return DfuFileMaker::runnable(bytes, APPLICATION);
}

// Simulated nodes behind counters: listings, opens, and control requests
// (each with the path of the node it went to).
class CountingTransport : public usb::UsbTransport {
public:
    explicit CountingTransport(std::shared_ptr<SimulatedTransport> nodes)
        : nodes_(std::move(nodes))
    {
    }

    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override
    {
        ++listings;
        return nodes_->listDfuInterfaces();
    }

    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override
    {
        ++opens;
        auto link = nodes_->open(path, error);
        return link ? std::make_unique<Link>(std::move(link), *this) : nullptr;
    }

    // Nodes running their application too, which the window offers to switch.
    std::vector<usb::UsbDeviceInfo> listDevices() override { return nodes_->listDevices(); }

    SimulatedTransport &nodes() { return *nodes_; }

    std::atomic<int> listings{0};
    std::atomic<int> opens{0};
    std::atomic<int> requests{0};

private:
    class Link : public usb::UsbDeviceLink {
    public:
        Link(std::unique_ptr<usb::UsbDeviceLink> inner, CountingTransport &owner)
            : inner_(std::move(inner))
            , owner_(owner)
        {
        }
        usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data, unsigned timeoutMs) override
        {
            ++owner_.requests;
            return inner_->control(setup, data, timeoutMs);
        }
        usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternate) override
        {
            ++owner_.requests;
            return inner_->setAltSetting(interfaceNumber, alternate);
        }
        uint8_t interfaceNumber() const override { return inner_->interfaceNumber(); }

    private:
        std::unique_ptr<usb::UsbDeviceLink> inner_;
        CountingTransport &owner_;
    };

    std::shared_ptr<SimulatedTransport> nodes_;
};

// Nodes of a description written into a temporary folder, with a .dfu file
// beside them.
struct Bench {
    QTemporaryDir dir;
    std::shared_ptr<CountingTransport> transport;
    QString file;

    explicit Bench(const QByteArray &nodes)
    {
        const QString description = dir.filePath(QStringLiteral("nodes.json"));
        QFile json(description);
        if (json.open(QIODevice::WriteOnly))
            json.write("{\"nodes\": [" + nodes + "]}");
        json.close();
        std::string error;
        auto simulated = SimulatedTransport::create(description.toStdString(), &error);
        if (simulated)
            transport = std::make_shared<CountingTransport>(simulated);
        file = dir.filePath(QStringLiteral("größe.dfu")); // the log is UTF-8
        QFile dfu(file);
        if (dfu.open(QIODevice::WriteOnly))
            dfu.write(DfuSeFile::build(APPLICATION, pattern(5000)));
    }
    bool valid() const { return transport && QFile::exists(file); }
    DfuBackend backend() const { return DfuBackend::overTransport(transport, QStringLiteral("counted simulated nodes")); }
    simnode::SimulatedNode &node(int index) { return *transport->nodes().node(index); }
};

} // namespace

class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private:
    static bool buttonsOn(const ArtnetUpdater &w) { return w.updateButton->isEnabled() && w.eraseButton->isEnabled(); }
    static bool buttonsOff(const ArtnetUpdater &w) { return !w.updateButton->isEnabled() && !w.eraseButton->isEnabled(); }
    // Lets the watch take the nodes present now as its starting point.
    static void firstListing(ArtnetUpdater &w) { w.listNodes(); }

private slots:
    void nodeThatGoesIsDropped_data();
    void nodeThatGoesIsDropped();
    void nodePluggedIntoIdleWindow_data();
    void nodePluggedIntoIdleWindow();
    void nothingListedWhileWorkRuns();
    void verifyAfterWriting_data();
    void verifyAfterWriting();
    void logHoldsTheRunAndIsSaved();
    void lateReturnAfterTheWait_data();
    void lateReturnAfterTheWait();
};

void ArtnetUpdaterTest::nodeThatGoesIsDropped_data()
{
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<bool>("update"); // else the node is unplugged while idle
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("listed"); // entries of the drop-down afterwards

    const QByteArray one = R"({"serial": "AAAA00000001"})";
    const QByteArray three = one + R"(, {"serial": "AAAA00000002"}, {"serial": "AAAA00000003"})";
    const QString updated = QStringLiteral("The updated node has left DFU mode.\nInsert the next node or press scan.");
    const QString unplugged = QStringLiteral("The node was disconnected.\nInsert a node and press scan.");
    QTest::newRow("left DFU mode after its update") << one << true << updated << 0;
    QTest::newRow("unplugged while idle") << one << false << unplugged << 0;
    const QByteArray two = one + R"(, {"serial": "AAAA00000002"})";
    QTest::newRow("one of two updated: the prompt says the other is still there")
        << two << true
        << "The updated node has left DFU mode.\nAnother node is still in DFU mode: press scan to open it." << 0;
    QTest::newRow("one of three updated: the list keeps the other two")
        << three << true << "The updated node has left DFU mode.\n2 other nodes are still in DFU mode: press scan to pick one."
        << 2;
    QTest::newRow("one of three unplugged")
        << three << false << "The node was disconnected.\n2 other nodes are still in DFU mode: press scan to pick one." << 2;
}

void ArtnetUpdaterTest::nodeThatGoesIsDropped()
{
    QFETCH(QByteArray, nodes);
    QFETCH(bool, update);
    QFETCH(QString, prompt);
    QFETCH(int, listed);

    Bench bench(nodes);
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    firstListing(w);
    ModalAnswerer answerer;
    answerer.file = bench.file;
    w.askForFile = answerer.fileDialog();
    w.OnScanClicked();
    if (!w.deviceBox->isHidden())
        w.openDevice(0);
    QVERIFY2(buttonsOn(w) && w.device.closed == 0, qPrintable(w.firmware.lastError()));
    if (update) {
        w.onUpdateFirmwareClicked();
        QCOMPARE(answerer.boxes.value(0).title, QStringLiteral("Info"));
    } else {
        bench.node(0).unplug();
    }
    const int requestsAfterItWent = bench.transport->requests;
    QTRY_VERIFY_WITH_TIMEOUT(buttonsOff(w), WATCH_WAIT_MS);
    QCOMPARE(w.promptLabel->text(), prompt);
    QCOMPARE(w.device.closed, 1);
    QCOMPARE(!w.deviceBox->isHidden(), listed > 1);
    QCOMPARE(w.deviceBox->count(), listed);
    for (int i = 0; i < w.deviceBox->count(); ++i)
        QVERIFY2(!w.deviceBox->itemText(i).contains(QStringLiteral("AAAA00000001")), qPrintable(w.deviceBox->itemText(i)));
    // A few more listings: the missing node is never asked anything.
    QTest::qWait(1200);
    QCOMPARE(int(bench.transport->requests), requestsAfterItWent);
    QVERIFY(buttonsOff(w));
}

void ArtnetUpdaterTest::nodePluggedIntoIdleWindow_data()
{
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("prompt"); // when not opened

    const QString two = QStringLiteral("2 DFU devices found:\npick one below.");
    QTest::newRow("one node: opened and shown as Scan would")
        << QByteArray(R"({"arrive": 1})") << true << 0 << "";
    QTest::newRow("two at once: listed, nothing opened")
        << QByteArray(R"({"arrive": 1}, {"personality": "stm32f4-rom", "arrive": 1})") << false << 2 << two;
    QTest::newRow("one already there waits for Scan; one plugged in beside it is not opened either")
        << QByteArray(R"({"serial": "AAAA00000001"}, {"serial": "AAAA00000002", "arrive": 1})") << false << 2 << two;
    QTest::newRow("a node running its application: offered for the switch, nothing switched")
        << QByteArray(R"({"serial": "AAAA00000001", "mode": "application", "arrive": 1})") << false << 0
        << "The node runs its application.\nSwitch it to DFU mode to update it.";
}

void ArtnetUpdaterTest::nodePluggedIntoIdleWindow()
{
    QFETCH(QByteArray, nodes);
    QFETCH(bool, opened);
    QFETCH(int, listed);
    QFETCH(QString, prompt);

    Bench bench(nodes);
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    firstListing(w); // before the nodes arrive, however late the first timer runs
    // The last node's file line and progress go when the next node is shown.
    w.statusLabel->setText(QStringLiteral("File: earlier.dfu"));
    w.progressBar->setValue(40);
    w.progressBar->setFormat(QStringLiteral("Done"));
    QTRY_VERIFY_WITH_TIMEOUT(w.device.closed == 0 || !w.deviceBox->isHidden() || !w.switchButton->isHidden(),
                             WATCH_WAIT_MS);
    QTest::qWait(600); // and nothing more happens at the next listing
    QCOMPARE(w.device.closed == 0, opened);
    QCOMPARE(buttonsOn(w), opened);
    QCOMPARE(w.deviceBox->count(), listed);
    if (opened) {
        QCOMPARE(w.promptLabel->text(), QStringLiteral("Zemvar Artnet Node bootloader 2.3"));
        QCOMPARE(w.statusLabel->text(), QString());
        QCOMPARE(w.progressBar->format(), QString());
    } else {
        QCOMPARE(w.promptLabel->text(), prompt);
    }
    const bool running = prompt.contains(QStringLiteral("application"));
    QCOMPARE(!w.switchButton->isHidden(), running);
    if (running)
        QCOMPARE(w.runtimeNodes().size(), size_t(1)); // offered, not switched
}

void ArtnetUpdaterTest::nothingListedWhileWorkRuns()
{
    Bench bench(R"({"serial": "AAAA00000001", "realtime": 5})");
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    firstListing(w);
    ModalAnswerer answerer;
    answerer.file = bench.file;
    w.askForFile = answerer.fileDialog();
    w.OnScanClicked();
    QVERIFY(buttonsOn(w));
    int listingsAtStart = -1;
    int listingsAtEnd = -1;
    int opensAtStart = -1;
    int opensAtEnd = -1;
    connect(&w.firmware, &DfuFirmware::UpdateMessage, this, [&](const QString &message) {
        if (message == QLatin1String("Erasing...")) {
            listingsAtStart = bench.transport->listings;
            opensAtStart = bench.transport->opens;
        } else if (message == QLatin1String("Done")) {
            listingsAtEnd = bench.transport->listings;
            opensAtEnd = bench.transport->opens;
        }
    });
    // Five times slower than real, the update takes over a second: listings would be due.
    w.onUpdateFirmwareClicked();
    QVERIFY(listingsAtStart >= 0);
    QCOMPARE(listingsAtEnd, listingsAtStart);
    QCOMPARE(opensAtEnd, opensAtStart);
}

void ArtnetUpdaterTest::verifyAfterWriting_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("uploads");

    const QString corrupt = QStringLiteral(R"([{"corrupt": "0x0800C401"}])");
    QTest::newRow("on: a corrupted block fails with its address, the node stays in DFU mode")
        << true << corrupt << "Verification failed: the byte at 0x0800C401" << true;
    QTest::newRow("on: a good write passes") << true << "[]" << "All OK" << true;
    QTest::newRow("off: no read-back, the corruption goes unseen") << false << corrupt << "All OK" << false;
}

void ArtnetUpdaterTest::verifyAfterWriting()
{
    QFETCH(bool, verify);
    QFETCH(QString, faults);
    QFETCH(QString, box);
    QFETCH(bool, uploads);

    Bench bench(QStringLiteral(R"({"faults": %1})").arg(faults).toUtf8());
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    QVERIFY(w.verifyBox->isChecked()); // on by default
    w.verifyBox->setChecked(verify);
    ModalAnswerer answerer;
    answerer.file = bench.file;
    w.askForFile = answerer.fileDialog();
    w.OnScanClicked();
    const quint64 uploadsAfterScan = bench.node(0).stats().count(simnode::RequestKind::Upload);
    w.onUpdateFirmwareClicked();
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY2(answerer.boxes.at(0).text.startsWith(box), qPrintable(answerer.boxes.at(0).text));
    QCOMPARE(bench.node(0).stats().count(simnode::RequestKind::Upload) > uploadsAfterScan, uploads);
    const bool failed = box.startsWith(QLatin1String("Verification"));
    // A mismatch keeps the node in DFU mode; a good write starts the application.
    QCOMPARE(bench.node(0).mode() == simnode::NodeMode::Dfu, failed);
    if (failed)
        QVERIFY2(answerer.boxes.at(0).text.endsWith(QStringLiteral("press Update Firmware to write it again now.")),
                 qPrintable(answerer.boxes.at(0).text));
    QCOMPARE(w.verifyBox->isChecked(), verify); // kept for the next update
}

void ArtnetUpdaterTest::logHoldsTheRunAndIsSaved()
{
    Bench bench(R"({"faults": [{"refuse": "write", "address": "0x0800C800", "status": "errWRITE"}]})");
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    const RunLog *log = RunLog::current();
    QVERIFY(log);
    ModalAnswerer answerer;
    answerer.file = bench.file;
    w.askForFile = answerer.fileDialog();
    w.OnScanClicked();
    w.onUpdateFirmwareClicked();
    QCOMPARE(answerer.boxes.value(0).title, QStringLiteral("Update failed"));

    const QStringList lines = log->lines();
    const auto holds = [&lines](const QString &part) {
        for (const QString &line : lines) {
            if (line.contains(part))
                return true;
        }
        return false;
    };
    QVERIFY(lines.value(0).endsWith(QStringLiteral("Zemvar Artnet Firmware Updater 1.1.0")));
    QVERIFY(holds(QStringLiteral("Platform: ")));
    QVERIFY(holds(QStringLiteral("libusb ")));
    QVERIFY(holds(QStringLiteral("serial 3276384A3034: bootloader version 0x011A, 1024-byte blocks, 6 sectors; "
                                 "Zemvar's bootloader, identity \"Zemvar Artnet Node bootloader 2.3\"")));
    // The command layer's own line for the refused block, and the outcome.
    QVERIFY2(holds(w.firmware.lastError()), qPrintable(lines.join('\n')));
    QVERIFY(holds(QStringLiteral("größe.dfu, verified: failed: ")));
    // Each line starts with its time stamp in UTC.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ")).match(lines.last()).hasMatch());

    // Saved from the log window, as the user would, byte for byte.
    const QString saved = bench.dir.filePath(QStringLiteral("support log.txt"));
    QString suggested;
    w.askForSaveFile = [&](QWidget *, const QString &, const QString &path, const QString &) {
        suggested = path;
        return saved;
    };
    w.showLog();
    QVERIFY(w.logWindow);
    QVERIFY(w.logWindow->text_->toPlainText().contains(QStringLiteral("größe.dfu")));
    const QByteArray expected = log->text();
    w.logWindow->save_(w.logWindow);
    QVERIFY(suggested.endsWith(QStringLiteral(".txt")));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

// An update whose restart was not seen within the wait (1 s; the node is
// off the bus for 1.5 s): the success box says no more than that. Back in
// DFU mode at its port while the window is open (BOOT0 held high), the node
// did not start its new firmware: a box of its own, the progress bar and the
// log say so, and the window shows it as a scan would. Back in its
// application, nothing more is said.
void ArtnetUpdaterTest::lateReturnAfterTheWait_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<bool>("inDfu");
    QTest::newRow("back in DFU mode") << QByteArray(R"({"boot0": true, "realtime": 1,
                                                        "application": {"enumerationMs": 1500}})") << true;
    QTest::newRow("back in its application") << QByteArray(R"({"realtime": 1,
                                                               "application": {"enumerationMs": 1500}})") << false;
}

void ArtnetUpdaterTest::lateReturnAfterTheWait()
{
    QFETCH(QByteArray, node);
    QFETCH(bool, inDfu);

    Bench bench(node);
    QVERIFY(bench.valid());
    ArtnetUpdater w(bench.backend());
    w.restartWaitMs = 1000;
    ModalAnswerer answerer;
    answerer.file = bench.file;
    w.askForFile = answerer.fileDialog();
    w.OnScanClicked();
    w.onUpdateFirmwareClicked();
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY2(answerer.boxes.at(0).text.contains(QStringLiteral("not seen on USB within 1 s")),
             qPrintable(answerer.boxes.at(0).text));
    if (!inDfu) {
        QTest::qWait(2500); // its return, and listings after it
        QCOMPARE(answerer.boxes.size(), 1);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, WATCH_WAIT_MS);
    const ModalAnswerer::Box &late = answerer.boxes.at(1);
    QCOMPARE(late.title, QStringLiteral("Update failed"));
    QVERIFY2(late.text.startsWith(QStringLiteral("Node 3276384A3034 came back in DFU mode after the wait for its "
                                                 "restart: the new firmware did not start.")),
             qPrintable(late.text));
    QCOMPARE(late.progress, QStringLiteral("New firmware did not start"));
    QCOMPARE(w.device.closed, 0); // shown as a scan shows it
    QVERIFY(RunLog::current()->lines().join('\n').contains(
        QStringLiteral("Node 3276384A3034 came back in DFU mode")));
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_window_watch.moc"
