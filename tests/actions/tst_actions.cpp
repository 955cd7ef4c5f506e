// The window's Update Firmware and Erase Device actions, end to end: a scan
// and the action against a simulated Zemvar node, the file dialog and the
// message boxes answered as a user would, and the node's flash, statistics
// and presence checked afterwards.

#include "firmware/DfuSeFile.h"
#include "simnode/NodeDescription.h"
#include "simnode/SimulatedNode.h"
#include "ui/ArtnetUpdater.h"

#include "DfuFileMaker.h"
#include "ModalAnswerer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#ifdef ARTNET_HAVE_QPA
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#endif

namespace {

// Where the zemvar-node personality's application flash begins, and its
// wTransferSize.
constexpr quint32 APPLICATION = 0x0800C000;
constexpr int BLOCK = 1024;
constexpr int IMAGE_SIZE = 5000; // five blocks, the last one padded
// A status wait gives up 3 s after the node's largest poll time-out, which
// the simulated node at real-time scale 0 reports as 0 ms. The rest is room
// for a loaded machine under the sanitizers.
constexpr qint64 WAIT_BOUND_MS = 3000 + 4000;
const QString STILL_IN_DFU = QStringLiteral("The node is still in DFU mode: press Update Firmware to write it again now.");

// An application the node starts after the update's leave.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + 5) % 251); // never 0xFF
    return DfuFileMaker::runnable(bytes, APPLICATION); // its vector table has no 0xFF either
}

// One simulated zemvar-node described in a JSON file in a temporary folder,
// with its memory kept in a state file and its statistics in a stats file,
// both written when the node goes away.
class NodeFiles {
public:
    // keys: more keys of the node (", \"boot0\": true"); more: more nodes ("{...}, ").
    explicit NodeFiles(const QString &faults = QStringLiteral("[]"), const QString &keys = QString(),
                       const QString &more = QString())
    {
        path_ = dir_.filePath(QStringLiteral("nodes.json"));
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral(R"({"nodes": [%3{"personality": "zemvar-node", "state": "state.bin",
                "stats": "stats.json", "faults": %1%2}]})")
                           .arg(faults, keys, more)
                           .toUtf8());
        qputenv("ARTNET_DFU_SIMULATE", path_.toLocal8Bit());
    }

    bool valid() const { return dir_.isValid() && QFile::exists(path_); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // The node's memory as it was when it went away.
    QByteArray flash(quint32 address, int length) const
    {
        simnode::SimulatedNode node(simnode::loadNodeDescriptions(path_.toStdString()).at(0));
        const std::vector<uint8_t> bytes = node.peek(address, quint32(length));
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    }

    QJsonObject stats() const
    {
        QFile file(dir_.filePath(QStringLiteral("stats.json")));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Erases of each sector address ("0x0800C000" -> 1), from the statistics.
    QMap<QString, int> erases() const
    {
        QMap<QString, int> counts;
        for (const QJsonValue &sector : stats().value(QStringLiteral("sectors")).toArray()) {
            const QJsonObject s = sector.toObject();
            if (s.value(QStringLiteral("erases")).toInt() > 0)
                counts[s.value(QStringLiteral("address")).toString()] = s.value(QStringLiteral("erases")).toInt();
        }
        return counts;
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

// Queues a click on widget the way the window system delivers one: held in
// Qt's window-system queue until the event loop runs with user input allowed.
void clickFromWindowSystem(QWidget *widget)
{
#ifdef ARTNET_HAVE_QPA
    using Interface = QWindowSystemInterface;
    QWindow *window = widget->window()->windowHandle();
    const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
    const QPointF global = widget->mapToGlobal(widget->rect().center());
    Interface::handleMouseEvent<Interface::AsynchronousDelivery>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                                 QEvent::MouseButtonPress);
    Interface::handleMouseEvent<Interface::AsynchronousDelivery>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                                 QEvent::MouseButtonRelease);
#else
    Q_UNUSED(widget)
#endif
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private:
    // Control requests the node has answered when a scan ends, and when a
    // whole update after it ends; for placing an unplug in the middle.
    static QPair<qint64, qint64> requestCounts();
    // Presses Scan; true when it opened the node and enabled both actions.
    static bool scanned(ArtnetUpdater &w);

private slots:
    void cleanup() { qunsetenv("ARTNET_DFU_SIMULATE"); }
    void update_data();
    void update();
    void cancelledDialogChangesNothing();
    void damagedFileAsksFirst_data();
    void damagedFileAsksFirst();
    void erase_data();
    void erase();
    void inputDuringWorkIsConsumed_data();
    void inputDuringWorkIsConsumed();
    void dialogOpensInTheLastFolder();
    void droppedFileStartsTheUpdate_data();
    void restartOutcomes_data();
    void restartOutcomes();
    void leaveThatFailedIsNotAllOk();
    void switchToDfuMode_data();
    void switchToDfuMode();
    void droppedFileStartsTheUpdate();
};

bool ArtnetUpdaterTest::scanned(ArtnetUpdater &w)
{
    w.OnScanClicked();
    return w.device.closed == 0 && w.updateButton->isEnabled() && w.eraseButton->isEnabled();
}

QPair<qint64, qint64> ArtnetUpdaterTest::requestCounts()
{
    const auto total = [](const NodeFiles &node) {
        return qint64(node.stats().value(QStringLiteral("totalRequests")).toDouble());
    };
    NodeFiles afterScan;
    {
        ArtnetUpdater w;
        w.OnScanClicked();
    }
    NodeFiles afterUpdate;
    const QString path = writeFile(afterUpdate.filePath(QStringLiteral("image.dfu")),
                                   DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    {
        ArtnetUpdater w;
        w.OnScanClicked();
        w.firmware.UpdateFirmware(w.device, path, true);
    }
    return {total(afterScan), total(afterUpdate)};
}

void ArtnetUpdaterTest::update_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("dfuSe"); // false: a file the reader refuses
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("title");   // of the one box shown
    QTest::addColumn<QString>("reason");  // part of its text
    QTest::addColumn<QString>("status");  // the status line afterwards
    QTest::addColumn<QString>("progress"); // the progress bar's text afterwards
    QTest::addColumn<int>("blocksInFlash"); // -1: not looked at
    QTest::addColumn<bool>("stillInDfu");
    QTest::addColumn<QString>("next"); // part of the box's text: what to do

    const auto counts = requestCounts();
    QVERIFY(counts.second > counts.first);
    const QString unplug = QStringLiteral(R"([{"unplug": %1}])").arg((counts.first + counts.second) / 2);
    const QString allOk = QStringLiteral("All OK\nRestart Artnet Node\n\nThe node has already restarted in its "
                                         "application: nothing more to do.");

    QTest::newRow("an update that succeeds")
        << "node.new.dfu" << true << "[]" << "Info" << allOk << "File: node.new.dfu" << "Done" << 5 << false << "";
    QTest::newRow("a file name without a dot")
        << "firmware" << true << "[]" << "Info" << allOk << "File: firmware." << "Done" << 5 << false << "";
    QTest::newRow("a file the reader refuses")
        << "broken.dfu" << false << "[]" << "File refused" << "This is not a DfuSe .dfu file" << "File: broken.dfu"
        << "File refused" << 0 << true << "Nothing was sent to the node";
    QTest::newRow("the node refuses a write")
        << "node.dfu" << true << R"([{"refuse": "write", "address": "0x0800C800", "status": "errWRITE"}])"
        << "Update failed" << "The node refused to go on while writing firmware at 0x0800C800" << "File: node.dfu"
        << "Update failed" << 2 << true << "The node is now partly written (2 of 5 blocks)";
    QTest::newRow("the node refuses an erase")
        << "node.dfu" << true << R"([{"refuse": "erase", "address": "0x0800C000", "status": "errERASE"}])"
        << "Update failed" << "The node refused to go on while erasing at 0x0800C000" << "File: node.dfu"
        << "Update failed" << 0 << true << "The node is still in DFU mode";
    QTest::newRow("the node is unplugged during the update: replug it held in its bootloader")
        << "node.dfu" << true << unplug << "Update failed" << "stopped answering" << "File: node.dfu"
        << "Update failed" << -1 << false << "held in its bootloader (BOOT0)";
    QTest::newRow("the node stays busy: still listed, but it takes no update")
        << "node.dfu" << true << R"([{"stuck": "write"}])" << "Update failed" << "stayed busy" << "File: node.dfu"
        << "Update failed" << 0 << true << "held in its bootloader (BOOT0)";
}

void ArtnetUpdaterTest::update()
{
    QFETCH(QString, fileName);
    QFETCH(bool, dfuSe);
    QFETCH(QString, faults);
    QFETCH(QString, title);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    QFETCH(QString, progress);
    QFETCH(int, blocksInFlash);
    QFETCH(bool, stillInDfu);
    QFETCH(QString, next);

    NodeFiles node(faults);
    QVERIFY(node.valid());
    const QByteArray image = pattern(IMAGE_SIZE);
    const QString path = writeFile(node.filePath(fileName),
                                   dfuSe ? DfuSeFile::build(APPLICATION, image) : QByteArray(400, 'x'));
    QVERIFY(!path.isEmpty());
    QByteArray padded = image;
    padded.append(BLOCK - IMAGE_SIZE % BLOCK, '\xFF');

    {
        ArtnetUpdater w;
        QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        QStringList statusAtMessages; // the file's name shows while the update runs
        connect(&w.firmware, &DfuFirmware::UpdateMessage, this, [&] { statusAtMessages << w.statusLabel->text(); });

        ModalAnswerer answerer;
        answerer.file = path;
        w.askForFile = answerer.fileDialog();
        QElapsedTimer clock;
        clock.start();
        w.onUpdateFirmwareClicked();
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(answerer.dialogs, QStringList{"Open File|Binary (*.dfu)"});
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.at(0).title, title);
        const ModalAnswerer::Box &box = answerer.boxes.at(0);
        QVERIFY2(box.text.contains(reason), qPrintable(box.text));
        QVERIFY2(box.text.contains(next), qPrintable(box.text));
        if (title == QLatin1String("Info")) {
            QCOMPARE(box.text, reason);
            QCOMPARE(box.icon, QMessageBox::Information);
        } else {
            // The device layer's words and codes are the box's details, not its text.
            QVERIFY2(box.details.contains(w.firmware.lastError()), qPrintable(box.details));
            QVERIFY2(!box.text.contains(w.firmware.lastError()), qPrintable(box.text));
            QCOMPARE(box.icon, QMessageBox::Warning);
        }
        QCOMPARE(w.statusLabel->text(), status);
        if (dfuSe)
            QCOMPARE(statusAtMessages.value(0), status);
        QCOMPARE(w.progressBar->format(), progress);
        QCOMPARE(answerer.boxes.at(0).progress, w.progressBar->format()); // the box comes last
        QVERIFY2(elapsed < WAIT_BOUND_MS, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        QVERIFY(w.updateButton->isEnabled());
        QVERIFY(w.eraseButton->isEnabled());
        // A node that left DFU mode is no longer listed; one that was not told to still is.
        QCOMPARE(w.firmware.ScanDevices(), stillInDfu ? 1 : 0);
    }

    if (blocksInFlash >= 0) {
        const int written = blocksInFlash * BLOCK;
        QCOMPARE(node.flash(APPLICATION, padded.size()),
                 padded.left(written) + QByteArray(padded.size() - written, '\xFF'));
    }
}

void ArtnetUpdaterTest::cancelledDialogChangesNothing()
{
    NodeFiles node;
    QVERIFY(node.valid());
    {
        ArtnetUpdater w;
        QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        w.statusLabel->setText(QStringLiteral("File: earlier.dfu"));
        w.progressBar->setFormat(QStringLiteral("Done"));
        w.progressBar->setValue(3);
        QSignalSpy messages(&w.firmware, &DfuFirmware::UpdateMessage);

        ModalAnswerer answerer; // answers the dialog with Cancel
        w.askForFile = answerer.fileDialog();
        w.onUpdateFirmwareClicked();

        QCOMPARE(answerer.dialogs.size(), 1);
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(messages.count(), 0);
        QCOMPARE(w.statusLabel->text(), QStringLiteral("File: earlier.dfu"));
        QCOMPARE(w.progressBar->format(), QStringLiteral("Done"));
        QCOMPARE(w.progressBar->value(), 3);
        QCOMPARE(w.firmware.ScanDevices(), 1);
    }
    QCOMPARE(node.erases(), (QMap<QString, int>()));
}

// A file whose checksum does not match is written only when the user says Yes.
void ArtnetUpdaterTest::damagedFileAsksFirst_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("titles"); // of the boxes shown, in order
    QTest::addColumn<bool>("written");
    const QString question = QStringLiteral("Damaged file?");
    QTest::newRow("No: nothing is sent") << int(QMessageBox::No) << QStringList{question} << false;
    QTest::newRow("Yes: the update runs") << int(QMessageBox::Yes) << QStringList{question, "Info"} << true;
}

void ArtnetUpdaterTest::damagedFileAsksFirst()
{
    QFETCH(int, answer);
    QFETCH(QStringList, titles);
    QFETCH(bool, written);

    NodeFiles node;
    QVERIFY(node.valid());
    const QByteArray image = pattern(IMAGE_SIZE);
    QByteArray file = DfuSeFile::build(APPLICATION, image);
    file[file.size() - 1] = char(file.at(file.size() - 1) ^ 0x5A); // the CRC's last byte
    const QString path = writeFile(node.filePath(QStringLiteral("damaged.dfu")), file);
    {
        ArtnetUpdater w;
        QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        ModalAnswerer answerer;
        answerer.file = path;
        answerer.question = QMessageBox::StandardButton(answer);
        w.askForFile = answerer.fileDialog();
        w.onUpdateFirmwareClicked();

        QStringList shown;
        for (const ModalAnswerer::Box &box : qAsConst(answerer.boxes))
            shown << box.title;
        QCOMPARE(shown, titles);
        const ModalAnswerer::Box &asked = answerer.boxes.at(0);
        QCOMPARE(asked.text, QStringLiteral("The file's checksum does not match: it may be damaged or incomplete. "
                                            "Write it anyway?"));
        QCOMPARE(asked.icon, QMessageBox::Warning);
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QCOMPARE(w.statusLabel->text(), QStringLiteral("File: damaged.dfu"));
        QCOMPARE(w.firmware.ScanDevices(), written ? 0 : 1); // a written node left DFU mode
    }
    QCOMPARE(node.erases().isEmpty(), !written); // before flash(), whose node rewrites the statistics
    QCOMPARE(node.flash(APPLICATION, IMAGE_SIZE), written ? image : QByteArray(IMAGE_SIZE, '\xFF'));
}

void ArtnetUpdaterTest::erase_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<QString>("reason"); // empty: no box after the question
    QTest::addColumn<QStringList>("erased");
    QTest::addColumn<bool>("confirmed"); // the answer to "Erase the node's memory?"

    // The zemvar-node's map: five flash sectors, then the read-only info sector.
    const QStringList flash{"0x0800C000", "0x08010000", "0x08020000", "0x08040000", "0x08060000"};
    QTest::newRow("every erasable sector once, a tick for every sector")
        << "[]" << QList<int>{1, 2, 3, 4, 5, 6} << QString() << flash << true;
    QTest::newRow("a refused erase stops at its sector")
        << R"([{"refuse": "erase", "address": "0x08010000", "status": "errERASE"}])" << QList<int>{1}
        << "0x08010000" << QStringList{"0x0800C000"} << true;
    QTest::newRow("answered No: nothing erased") << "[]" << QList<int>() << QString() << QStringList() << false;
}

void ArtnetUpdaterTest::erase()
{
    QFETCH(QString, faults);
    QFETCH(QList<int>, ticks);
    QFETCH(QString, reason);
    QFETCH(QStringList, erased);
    QFETCH(bool, confirmed);

    NodeFiles node(faults);
    QVERIFY(node.valid());
    {
        ArtnetUpdater w;
        QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        QCOMPARE(w.device.sectors.size(), 6);
        QSignalSpy tickSpy(&w.firmware, &DfuFirmware::SetUpdateTick);
        QSignalSpy messages(&w.firmware, &DfuFirmware::UpdateMessage);

        ModalAnswerer answerer;
        answerer.question = confirmed ? QMessageBox::Yes : QMessageBox::No;
        w.askForFile = answerer.fileDialog();
        const QString formatBefore = w.progressBar->format();
        w.onEraseClicked();

        // It asks first, with No as the default: the erase wipes the firmware.
        QVERIFY(!answerer.boxes.isEmpty());
        QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("Erase Device"));
        QCOMPARE(answerer.boxes.at(0).defaultButton, QMessageBox::No);
        QList<int> seen;
        for (const QList<QVariant> &tick : qAsConst(tickSpy))
            seen << tick.at(0).toInt();
        QCOMPARE(seen, ticks);
        QCOMPARE(messages.count(), 0);
        QCOMPARE(answerer.dialogs.size(), 0);
        if (!confirmed) {
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(w.progressBar->format(), formatBefore);
        } else {
            QCOMPARE(w.progressBar->value(), ticks.last());
            // The bar counts every sector of the map and says how the erase ended.
            QCOMPARE(w.progressBar->maximum(), 6);
            QCOMPARE(w.progressBar->format(),
                     reason.isEmpty() ? QStringLiteral("Erase done") : QStringLiteral("Erase failed"));
        }
        if (confirmed && reason.isEmpty()) {
            QCOMPARE(answerer.boxes.size(), 1);
        } else if (confirmed) {
            QCOMPARE(answerer.boxes.size(), 2);
            QCOMPARE(answerer.boxes.at(1).title, QStringLiteral("Erase failed"));
            QVERIFY2(answerer.boxes.at(1).text.contains(reason), qPrintable(answerer.boxes.at(1).text));
            QVERIFY2(answerer.boxes.at(1).text.contains(QStringLiteral("1 sector was erased before it stopped")),
                     qPrintable(answerer.boxes.at(1).text));
            QVERIFY(answerer.boxes.at(1).text.endsWith(STILL_IN_DFU));
            QVERIFY2(answerer.boxes.at(1).details.contains(QStringLiteral("errERASE")),
                     qPrintable(answerer.boxes.at(1).details));
        }
        QVERIFY(w.updateButton->isEnabled());
        QCOMPARE(w.firmware.ScanDevices(), 1);
    }
    QMap<QString, int> expected;
    for (const QString &address : erased)
        expected[address] = 1;
    QCOMPARE(node.erases(), expected);
}

void ArtnetUpdaterTest::inputDuringWorkIsConsumed_data()
{
    QTest::addColumn<bool>("update");       // else an erase
    QTest::addColumn<bool>("windowSystem"); // clicks queued as the window system queues them, else Qt events

    QTest::newRow("during an update") << true << false;
    QTest::newRow("during an erase") << false << false;
    QTest::newRow("during an update, clicks from the window system") << true << true;
    QTest::newRow("during an erase, clicks from the window system") << false << true;
}

void ArtnetUpdaterTest::inputDuringWorkIsConsumed()
{
    QFETCH(bool, update);
    QFETCH(bool, windowSystem);
#ifndef ARTNET_HAVE_QPA
    if (windowSystem)
        QSKIP("window-system input needs Qt's QPA header (Debian: qtbase5-private-dev)");
#endif

    NodeFiles node;
    QVERIFY(node.valid());
    const QString path = writeFile(node.filePath(QStringLiteral("node.dfu")),
                                   DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    QVERIFY(!path.isEmpty());
    {
        ArtnetUpdater w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        ModalAnswerer answerer;
        answerer.file = path;
        answerer.question = QMessageBox::Yes; // the erase's question
        w.askForFile = answerer.fileDialog();
        const QList<QPushButton *> buttons{w.scanButton, w.updateButton, w.eraseButton};
        QSignalSpy scanClicks(w.scanButton, &QPushButton::clicked);
        QSignalSpy updateClicks(w.updateButton, &QPushButton::clicked);
        QSignalSpy eraseClicks(w.eraseButton, &QPushButton::clicked);

        // At the first tick: clicks and keys on every button and a close are
        // queued, and a timer that shows whether the event loop runs meanwhile.
        bool posted = false;
        bool loopRan = false;
        bool closed = true;
        int ticksWithAButtonOn = 0;
        connect(&w.firmware, &DfuFirmware::SetUpdateTick, this, [&] {
            for (QPushButton *button : buttons)
                ticksWithAButtonOn += button->isEnabled() ? 1 : 0;
            if (posted)
                return;
            posted = true;
            for (QPushButton *button : buttons) {
                if (windowSystem) {
                    clickFromWindowSystem(button);
                    continue;
                }
                const QPointF centre = button->rect().center();
                QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton,
                                                                    Qt::LeftButton, Qt::NoModifier));
                QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton,
                                                                    Qt::NoButton, Qt::NoModifier));
                QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
                QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier));
            }
            QTimer::singleShot(0, this, [&] { loopRan = true; });
            closed = w.close();
        });

        if (update)
            w.onUpdateFirmwareClicked();
        else
            w.onEraseClicked();
        const bool loopRanDuringWork = loopRan;
        // Back on when the work ends (a node that left DFU mode after its
        // update is dropped by the window's watch a little later).
        QStringList offAfterWork;
        for (QPushButton *button : buttons) {
            if (!button->isEnabled())
                offAfterWork << button->text();
        }
        QTest::qWait(100); // whatever was still queued would run now

        QVERIFY(posted);
        QVERIFY(loopRanDuringWork);
        QCOMPARE(ticksWithAButtonOn, 0);
        QVERIFY(!closed);
        QVERIFY(w.isVisible());
        QCOMPARE(scanClicks.count() + updateClicks.count() + eraseClicks.count(), 0);
        QCOMPARE(answerer.dialogs.size(), update ? 1 : 0);
        QCOMPARE(answerer.boxes.size(), 1); // the update's "All OK", or the erase's question
        QCOMPARE(offAfterWork, QStringList());
    }
    // One erase per sector: no second erase ran after the first. The update
    // erases only the sector its image lies in, the erase the whole map.
    QMap<QString, int> once;
    const QList<const char *> sectors = update
        ? QList<const char *>{"0x0800C000"}
        : QList<const char *>{"0x0800C000", "0x08010000", "0x08020000", "0x08040000", "0x08060000"};
    for (const char *address : sectors)
        once[QLatin1String(address)] = 1;
    QCOMPARE(node.erases(), once);
}

void ArtnetUpdaterTest::dialogOpensInTheLastFolder()
{
    NodeFiles node;
    QVERIFY(node.valid());
    const QString path = writeFile(node.filePath(QStringLiteral("refused.dfu")), QByteArray(400, 'x'));
    ArtnetUpdater w;
    QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
    ModalAnswerer answerer;
    w.askForFile = answerer.fileDialog();
    answerer.file = path;
    w.onUpdateFirmwareClicked();
    answerer.file.clear(); // cancelled: the folder stays
    w.onUpdateFirmwareClicked();
    w.onUpdateFirmwareClicked();
    const QString folder = QFileInfo(path).absolutePath();
    QCOMPARE(answerer.folders, (QStringList{QString(), folder, folder}));
}

void ArtnetUpdaterTest::droppedFileStartsTheUpdate_data()
{
    QTest::addColumn<bool>("scan");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a .DFU file after a scan") << true << QStringList{"NODE.DFU"} << true;
    QTest::newRow("before a scan") << false << QStringList{"node.dfu"} << false;
    QTest::newRow("not a .dfu file") << true << QStringList{"node.bin"} << false;
    QTest::newRow("two files") << true << QStringList{"a.dfu", "b.dfu"} << false;
}

void ArtnetUpdaterTest::droppedFileStartsTheUpdate()
{
    QFETCH(bool, scan);
    QFETCH(QStringList, files);
    QFETCH(bool, accepted);

    NodeFiles node;
    QVERIFY(node.valid());
    const QByteArray image = pattern(IMAGE_SIZE);
    QList<QUrl> urls;
    for (const QString &name : files)
        urls << QUrl::fromLocalFile(writeFile(node.filePath(name), DfuSeFile::build(APPLICATION, image)));
    {
        ArtnetUpdater w;
        if (scan)
            QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
        ModalAnswerer answerer;
        w.askForFile = answerer.fileDialog();
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = w.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        if (accepted) {
            QTRY_COMPARE(answerer.boxes.size(), 1);
            QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("Info"));
            QCOMPARE(w.statusLabel->text(), QStringLiteral("File: NODE.DFU"));
        } else {
            QTest::qWait(50);
            QCOMPARE(answerer.boxes.size(), 0);
            QCOMPARE(w.statusLabel->text(), QString());
        }
        QCOMPARE(answerer.dialogs.size(), 0);
    }
    QCOMPARE(node.flash(APPLICATION, 4 * BLOCK), accepted ? image.left(4 * BLOCK) : QByteArray(4 * BLOCK, '\xFF'));
}

// After the leave the box says how the node came back: restarted in its
// application, came back in DFU mode (a failure: the node opens again as
// after a scan), no USB function (unconfirmed), or did not leave.
void ArtnetUpdaterTest::restartOutcomes_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // part of the box's text
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("opened"); // the node is open in DFU mode afterwards

    QTest::newRow("restarted") << "[]" << "" << "Info" << "The node has already restarted in its application: nothing more to do."
                               << int(QMessageBox::Information) << false;
    QTest::newRow("came back in DFU mode") << "[]" << R"(, "boot0": true)" << "Update failed"
                                           << "The node came back in DFU mode: the new firmware did not start."
                                           << int(QMessageBox::Warning) << true;
    QTest::newRow("no USB function") << "[]" << R"(, "application": {"usb": false})" << "Info"
                                     << "All OK\nRestart Artnet Node\n\nThe node left DFU mode and was not seen on USB within 1 s"
                                     << int(QMessageBox::Information) << false;
}

void ArtnetUpdaterTest::restartOutcomes()
{
    QFETCH(QString, faults);
    QFETCH(QString, keys);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(bool, opened);

    NodeFiles node(faults, keys);
    QVERIFY(node.valid());
    const QString path = writeFile(node.filePath(QStringLiteral("app.dfu")), DfuSeFile::build(APPLICATION, pattern(IMAGE_SIZE)));
    ArtnetUpdater w;
    w.restartWaitMs = 1000;
    QVERIFY2(scanned(w), qPrintable(w.firmware.lastError()));
    ModalAnswerer answerer;
    answerer.file = path;
    w.askForFile = answerer.fileDialog();
    w.onUpdateFirmwareClicked();
    QVERIFY(!answerer.boxes.isEmpty());
    QCOMPARE(answerer.boxes.first().title, title);
    QVERIFY2(answerer.boxes.first().text.contains(text), qPrintable(answerer.boxes.first().text));
    QCOMPARE(int(answerer.boxes.first().icon), icon);
    if (opened)
        QVERIFY(w.updateButton->isEnabled() && w.device.closed == 0);
    QCOMPARE(w.firmware.ScanDevices(), opened ? 1 : 0);
}

// Written, but the leave itself failed (the node answered it with an
// error): the box says that the node did not leave, and why, not All OK.
// (The simulated node leaves whatever request of the leave stalls.)
void ArtnetUpdaterTest::leaveThatFailedIsNotAllOk()
{
    ArtnetUpdater w(DfuBackend::simulated(QString()));
    ModalAnswerer answerer;
    w.reportUpdated(RestartWatch::arm(nullptr, std::string()), QStringLiteral("the leave was refused"));
    QCOMPARE(answerer.boxes.size(), 1);
    const ModalAnswerer::Box &box = answerer.boxes.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QVERIFY2(box.text.contains(QStringLiteral("did not leave DFU mode")) && !box.text.contains(QStringLiteral("All OK")),
             qPrintable(box.text));
    QCOMPARE(box.details, QStringLiteral("the leave was refused"));
}

// A scan that finds only nodes running their application offers "Switch to
// DFU mode"; with a DFU-mode node present as well, that node is not opened
// as if it were alone: the list waits for the user's pick.
// The switch opens the node as a scan does; a node that cannot be switched
// says why and stays offered.
void ArtnetUpdaterTest::switchToDfuMode_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("more");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("failure"); // part of the switch's failure box; empty: it switches

    QTest::newRow("only a running node") << R"(, "mode": "application")" << "" << true << "";
    QTest::newRow("two running nodes") << R"(, "mode": "application", "serial": "5002")"
                                       << R"({"personality": "zemvar-node", "mode": "application", "serial": "5001"}, )"
                                       << true << "";
    QTest::newRow("a node in DFU mode as well") << R"(, "mode": "application")"
                                                << R"({"personality": "zemvar-node"}, )" << false << "";
    QTest::newRow("a node that cannot be switched")
        << R"(, "mode": "application", "attributes": 3, "faults": [{"reset": "ignored"}])" << "" << true
        << "did not switch to DFU mode";
}

void ArtnetUpdaterTest::switchToDfuMode()
{
    QFETCH(QString, keys);
    QFETCH(QString, more);
    QFETCH(bool, offered);
    QFETCH(QString, failure);

    // The faults key of a row replaces the default one (the last key counts).
    NodeFiles node(QStringLiteral("[]"), keys, more);
    QVERIFY(node.valid());
    ArtnetUpdater w;
    w.show();
    ModalAnswerer answerer;
    w.OnScanClicked();
    QCOMPARE(w.switchButton->isVisible(), offered);
    if (!offered) {
        QVERIFY2(w.promptLabel->text().contains(QStringLiteral("running the application")), qPrintable(w.promptLabel->text()));
        QVERIFY(w.deviceBox->isVisible() && !w.updateButton->isEnabled());
        // One list, DFU devices first: the DFU device picked opens; the
        // running node picked is the one the switch switches, and it opens.
        QCOMPARE(w.deviceBox->count(), 2);
        QVERIFY2(!w.deviceBox->itemText(0).contains(QStringLiteral("running")), qPrintable(w.deviceBox->itemText(0)));
        QVERIFY2(w.deviceBox->itemText(1).contains(QStringLiteral(", running)")), qPrintable(w.deviceBox->itemText(1)));
        w.deviceBox->setCurrentIndex(0);
        w.onDeviceChosen(0);
        QVERIFY(w.updateButton->isEnabled() && !w.switchButton->isVisible());
        w.deviceBox->setCurrentIndex(1);
        w.onDeviceChosen(1);
        QVERIFY(w.switchButton->isVisible() && w.switchButton->isEnabled());
        QVERIFY(!w.updateButton->isEnabled() && !w.eraseButton->isEnabled());
        const std::string running = w.offeredNodes.front().serial;
        w.switchButton->click();
        QCOMPARE(answerer.boxes.size(), 0);
        QCOMPARE(w.firmware.devices().size(), 2);
        QCOMPARE(w.shownNode.serial.toStdString(), running);
        QVERIFY2(w.updateButton->isEnabled(), qPrintable(w.promptLabel->text()));
        return;
    }
    QVERIFY2(w.promptLabel->text().contains(QStringLiteral("switch"), Qt::CaseInsensitive), qPrintable(w.promptLabel->text()));
    QVERIFY(!w.updateButton->isEnabled());
    QVERIFY(!w.eraseButton->isEnabled());
    // Several are listed: only the one picked is switched, and it opens.
    const bool several = !more.isEmpty();
    QCOMPARE(w.deviceBox->isVisible(), several);
    QCOMPARE(w.switchButton->isEnabled(), !several);
    std::string picked = w.offeredNodes.front().serial;
    if (several) {
        QCOMPARE(w.deviceBox->count(), 2);
        w.deviceBox->setCurrentIndex(1);
        w.onDeviceChosen(1);
        QVERIFY(w.switchButton->isEnabled());
        picked = w.offeredNodes.at(1).serial;
    }
    w.switchButton->click();
    if (failure.isEmpty()) {
        QCOMPARE(answerer.boxes.size(), 0);
        QVERIFY(!w.switchButton->isVisible());
        QVERIFY2(w.updateButton->isEnabled() && w.eraseButton->isEnabled(), qPrintable(w.promptLabel->text()));
        QCOMPARE(w.firmware.devices().size(), 1);
        QCOMPARE(w.shownNode.serial.toStdString(), picked);
        QCOMPARE(w.runtimeNodes().size(), several ? size_t(1) : size_t(0)); // the other runs on
    } else {
        QCOMPARE(answerer.boxes.size(), 1);
        QVERIFY2(answerer.boxes.first().text.contains(failure), qPrintable(answerer.boxes.first().text));
        QVERIFY(w.switchButton->isVisible());
        QVERIFY(!w.updateButton->isEnabled());
    }
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_actions.moc"
