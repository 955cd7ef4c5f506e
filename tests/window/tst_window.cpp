// The main window: texts, states, layout, size and the wiring of the
// service object's progress signals to the progress bar.

#include "dfu/NodeIdentity.h"
#include "ui/ArtnetUpdater.h"
#include "ui/FailureText.h"

#include "ModalAnswerer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

// Builds a fresh window in each test that needs one, moves it on with clicks, keys, direct calls
// or the service object's signals, then reads its widgets back. The data functions supply rows
// that the test of the same name fetches, and in the layout test reach() sets the state which
// checkTextsFit() then measures. The failure box test needs no window: it builds failures by hand
// and compares the resulting texts. What the tests share is process-wide, namely the simulation
// variable, the application font and the style sheet, so a test that changes one has to put it
// back. The simulation variable must be set before a window is constructed and is cleared right
// after.
class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private:
    static QProgressBar *bar(ArtnetUpdater &w) { return w.progressBar; }
    static DfuFirmware &service(ArtnetUpdater &w) { return w.firmware; }

    // The window's states, each reached through the window's own code.
    enum class State { Start, Identity, LongWordIdentity, LongIdentity, Standard, NothingFound, NotOpened,
                       SeveralFound, LongFileName, Writing };

    // Takes a newly made window to one state and leaves it there. It doesn't wait for the layout:
    // the caller has to process events before it measures anything. The two scanning states depend
    // on how the window was constructed, since the scan finds only what was simulated at that
    // time.
    static void reach(ArtnetUpdater &w, State state)
    {
        NodeIdentity identity;
        identity.zemvar = true;
        identity.readOk = true;
        switch (state) {
        case State::Start:
            break;
        case State::Identity:
            identity.text = QStringLiteral("Zemvar Artnet Node bootloader 2.3");
            w.showIdentity(identity);
            break;
        case State::LongWordIdentity: // all 184 bytes, no blank to break at
            // "Zemvar" has 6 characters and the 178 letters after it bring the text to 184.
            // Without a blank, word wrap alone can't fit it into the label, so this is the hardest
            // identity to show.
            identity.text = QStringLiteral("Zemvar") + QString(178, QLatin1Char('W'));
            w.showIdentity(identity);
            break;
        case State::LongIdentity:
            identity.text = QStringLiteral("Zemvar Artnet Node 4-port DMX/RDM bootloader 2.3.17 (build 2026-11-30, "
                                           "flash 512 KiB, serial 3276384A3034, hardware revision C, made in EU)");
            w.showIdentity(identity);
            break;
        case State::Standard:
            // With zemvar false and readOk still true the text stays empty, so the window has to
            // word this state without help from the node.
            identity.zemvar = false;
            w.showIdentity(identity);
            break;
        case State::NothingFound:
            w.scanButton->click(); // nothing is present without a simulation
            break;
        case State::NotOpened:
            w.showPromptMessage(QStringLiteral("The node could not be opened."));
            break;
        case State::SeveralFound: // the window was made with two simulated nodes
            w.scanButton->click();
            QTest::keyClick(w.deviceBox, Qt::Key_Down);
            // Down stops at the last entry, so the second press does no harm if the first one
            // already got there.
            QTest::keyClick(w.deviceBox, Qt::Key_Down); // the ROM, the longer entry
            break;
        case State::LongFileName:
            w.showFileName(QStringLiteral("/home/technician/firmware/zemvar-artnet-node-application-"
                                          "rev-c-2026-12-01-release-candidate-3.signed.dfu"));
            break;
        case State::Writing:
            // The value has to come first or at least be there: a bar without a value has an empty
            // text, and the width check would then measure nothing.
            w.progressBar->setValue(40);
            w.onUpdateMessage(QStringLiteral("Writing firmware..."));
            break;
        }
    }

    // Every text shown fits its widget's rectangle, wrapped where the widget wraps.
    static void checkTextsFit(ArtnetUpdater &w)
    {
        // Hidden and empty labels are left out because their rectangles say nothing about what a
        // user sees.
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            const QRect room = label->contentsRect();
            // The wrap flag is passed only for labels that wrap. Measured without it, a long line
            // in a label that doesn't wrap comes out wider than the room, which is the failure
            // wanted here.
            const int flags = int(label->alignment() & Qt::AlignHorizontal_Mask)
                | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
            // The text is laid out at the label's real width with a height of 100000, so height
            // never limits it and the result is the height really needed. A single word wider than
            // the room still gives a rectangle that is too wide. If a label 230 wide wraps its
            // text to three lines but has the height of two, the height comparison fails.
            const QRect need =
                label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
            // A failing check in this helper marks the row as failed and leaves the helper, not
            // the test function that called it.
            QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
                     qPrintable(QStringLiteral("\"%1\" needs %2x%3, has %4x%5")
                                    .arg(label->text())
                                    .arg(need.width())
                                    .arg(need.height())
                                    .arg(room.width())
                                    .arg(room.height())));
        }
        // A push button's size hint covers its caption and the style's padding around it, so a
        // narrower button would cut into the caption.
        for (QPushButton *button : w.findChildren<QPushButton *>())
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        if (w.deviceBox->isVisible()) {
            QStyleOptionComboBox option;
            option.initFrom(w.deviceBox);
            // The style is asked for the part of the box left for text once frame and arrow are
            // taken off. Comparing with the whole width of the box would let a text run under the
            // arrow.
            const QRect field = w.deviceBox->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                     QStyle::SC_ComboBoxEditField, w.deviceBox);
            QVERIFY2(w.deviceBox->fontMetrics().horizontalAdvance(w.deviceBox->currentText()) <= field.width(),
                     qPrintable(w.deviceBox->currentText()));
        }
        const QGroupBox *group = w.findChild<QGroupBox *>();
        QVERIFY(group->fontMetrics().horizontalAdvance(group->title()) < group->width());
        // In the states where the bar has no value its text is empty, measures 0 and passes. The
        // Writing state is the one that sets a message together with a value.
        QVERIFY(bar(w)->fontMetrics().horizontalAdvance(bar(w)->text()) < bar(w)->contentsRect().width());
    }

private slots:
    void initTestCase()
    {
        // Discovery must find nothing real here, whatever the environment says.
        qunsetenv("ARTNET_DFU_SIMULATE");
    }

    void startsWithItsTextsAndOnlyScanEnabled()
    {
        ArtnetUpdater w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Zemvar Artnet Firmware Updater v 1.1"));
        QVERIFY(w.windowFlags().testFlag(Qt::Dialog));
        QVERIFY(w.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        auto *group = w.findChild<QGroupBox *>();
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("ZEMVAR Service Utility"));
        QCOMPARE(w.promptLabel->text(), QStringLiteral("Insert Zemvar Artnet node\nand press scan"));
        // The prompt's width is fixed before the window is ever shown. The layout test checks the
        // same 230 again after the texts have changed.
        QCOMPARE(w.promptLabel->width(), 230);
        QCOMPARE(w.statusLabel->text(), QString());
        QCOMPARE(w.statusLabel->alignment(), Qt::Alignment(Qt::AlignLeft));
        // The captions with their Alt shortcuts marked.
        QCOMPARE(w.scanButton->text(), QStringLiteral("&Scan"));
        QCOMPARE(w.updateButton->text(), QStringLiteral("&Update Firmware"));
        QCOMPARE(w.eraseButton->text(), QStringLiteral("&Erase Device"));
        QVERIFY(w.deviceBox->isHidden());
        QVERIFY(w.scanButton->isEnabled());
        QVERIFY(!w.updateButton->isEnabled());
        QVERIFY(!w.eraseButton->isEnabled());
        QCOMPARE(bar(w)->format(), QString());
        QCOMPARE(bar(w)->text(), QString());
        QCOMPARE(bar(w)->alignment(), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(bar(w)->minimum(), 0);
        QCOMPARE(bar(w)->maximum(), 100);
        // A progress bar that has been reset holds a value one below its minimum, here -1 for the
        // range 0 to 100. That is what "no progress yet" means, and it keeps the bar's text empty
        // whatever its format is.
        QVERIFY(bar(w)->value() < bar(w)->minimum());
        QVERIFY(!w.device.handle);
        // A window that has opened no node reports its device as closed, with neither a handle nor
        // sectors.
        QCOMPARE(w.device.closed, 1);
        QVERIFY(w.device.sectors.isEmpty());
    }

    void gridPlacesEveryWidget_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("rowSpan");
        QTest::addColumn<int>("columnSpan");
        // The grid has four columns: the prompt takes 0 to 2 and the scan button takes 3. Each
        // widget below has a row to itself and therefore spans 4.
        QTest::newRow("prompt") << "prompt" << 0 << 0 << 1 << 3;
        QTest::newRow("scan") << "scan" << 0 << 3 << 1 << 1;
        QTest::newRow("status") << "status" << 1 << 0 << 1 << 4;
        QTest::newRow("progress") << "progress" << 2 << 0 << 1 << 4;
        QTest::newRow("devices, above the actions") << "devices" << 3 << 0 << 1 << 4;
        QTest::newRow("switch, below the list it picks from") << "switch" << 4 << 0 << 1 << 4;
        QTest::newRow("update") << "update" << 5 << 0 << 1 << 4;
        QTest::newRow("erase, on its own row below update") << "erase" << 6 << 0 << 1 << 4;
    }

    void gridPlacesEveryWidget()
    {
        QFETCH(QString, widget);
        ArtnetUpdater w;
        const QHash<QString, QWidget *> widgets = {
            {"prompt", w.promptLabel}, {"scan", w.scanButton},     {"status", w.statusLabel},
            {"progress", w.progressBar}, {"update", w.updateButton}, {"erase", w.eraseButton},
            {"devices", w.deviceBox}, {"switch", w.switchButton}};
        auto *grid = qobject_cast<QGridLayout *>(w.findChild<QGroupBox *>()->layout());
        QVERIFY(grid);
        QCOMPARE(grid->horizontalSpacing(), 10);
        QCOMPARE(grid->verticalSpacing(), 10);
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        // Positions are asked of the group box's grid, not read from geometry, so the window
        // needn't be shown and neither font nor style affects the result.
        grid->getItemPosition(grid->indexOf(widgets.value(widget)), &row, &column, &rowSpan, &columnSpan);
        QTEST(row, "row");
        QTEST(column, "column");
        QTEST(rowSpan, "rowSpan");
        QTEST(columnSpan, "columnSpan");
    }

    // A wide bar stands for a style whose progress bar asks for more width than
    // the prompt and the scan button take (Windows' own styles do): the prompt's
    // columns are then wider than the prompt.
    void textsFitInEveryState_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("wideBar");
        // The ten states run at two font sizes and once more with the wide bar, which makes 30
        // rows. A state added to the enum is tested only once it is listed here and handled in
        // reach(). It travels through the table as an int and is cast back in the test.
        const QList<QPair<const char *, State>> states{
            {"start", State::Start},
            {"identity", State::Identity},
            {"identity of one long word", State::LongWordIdentity},
            {"long identity", State::LongIdentity},
            {"standard bootloader", State::Standard},
            {"nothing found", State::NothingFound},
            {"not opened", State::NotOpened},
            {"several found", State::SeveralFound},
            {"long file name", State::LongFileName},
            {"writing", State::Writing}};
        for (qreal scale : {1.0, 1.5}) {
            for (const auto &state : states)
                QTest::addRow("%s, font x%.1f", state.first, scale) << scale << int(state.second) << false;
        }
        for (const auto &state : states)
            QTest::addRow("%s, wide bar", state.first) << 1.0 << int(state.second) << true;
    }

    void textsFitInEveryState()
    {
        QFETCH(qreal, scale);
        QFETCH(int, state);
        QFETCH(bool, wideBar);
        const QFont defaultFont = QApplication::font();
        // A failing row leaves the next ones the default font and style.
        const auto restore = qScopeGuard([defaultFont] {
            QApplication::setFont(defaultFont);
            qApp->setStyleSheet(QString());
        });
        QFont font = defaultFont;
        font.setPointSizeF(font.pointSizeF() * scale);
        // Font and style sheet are set before the window is made, so its constructor and first
        // layout already work with them. At scale 1.5 a 10 point font becomes 15 points.
        QApplication::setFont(font);
        if (wideBar)
            qApp->setStyleSheet(QStringLiteral("QProgressBar { min-width: 400px; }"));
        // Declared outside the window's block, so the directory and the node file in it outlive
        // the window and are deleted when the test function ends.
        QTemporaryDir dir;
        const QString nodes = dir.filePath(QStringLiteral("nodes.json"));
        if (State(state) == State::SeveralFound) {
            QFile file(nodes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"nodes": [{"personality": "zemvar-node"}, {"personality": "stm32f4-rom"}]})");
            // Closing flushes the text to disk before the file's path is handed to the window.
            file.close();
            qputenv("ARTNET_DFU_SIMULATE", nodes.toLocal8Bit());
        }
        {
            ArtnetUpdater w;
            // The variable matters only while the window is constructed: the scan in reach() comes
            // later and still finds both nodes. Clearing it before the first check keeps a failing
            // row from passing the simulation on to the next ones.
            qunsetenv("ARTNET_DFU_SIMULATE");
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Taken once the window is exposed but before the state changes, so the comparison
            // below shows whether a new text made the window wider.
            const int width = w.width();
            reach(w, State(state));
            // New texts only post layout requests. Processing them here gives labels and window
            // their final sizes; without it the old geometry would be measured against the new
            // texts.
            QCoreApplication::processEvents();
            checkTextsFit(w);
            // The window keeps its width and its fixed size, and grows in height alone.
            QCOMPARE(w.width(), width);
            // A minimum and a maximum equal to the current size mean that the user can't resize
            // the window. Both have to follow when a longer text makes it taller.
            QCOMPARE(w.minimumSize(), w.size());
            QCOMPARE(w.maximumSize(), w.size());
            QCOMPARE(w.promptLabel->width(), 230);
        }
    }

    void longFileNameLosesItsMiddle()
    {
        ArtnetUpdater w;
        const QString path = QStringLiteral("/media/usb/zemvar-artnet-node-application-rev-c-2026-12-01-release-"
                                            "candidate-3.signed.dfu");
        w.showFileName(path);
        const QString text = w.statusLabel->text();
        // The folder is dropped and only the file name is shortened. Its start tells which
        // firmware it is and its end keeps the extension, with the ellipsis character U+2026
        // between them.
        QVERIFY2(text.startsWith(QStringLiteral("File: zemvar")) && text.endsWith(QStringLiteral("signed.dfu"))
                     && text.contains(QChar(0x2026)),
                 qPrintable(text));
        // The tool tip keeps the whole path, with the platform's separators: backslashes on
        // Windows.
        QCOMPARE(w.statusLabel->toolTip(), QDir::toNativeSeparators(path));
    }

    // The bar's text is painted whole, first letters included: the columns in
    // which the bar with its text differs from the bar without it span the text.
    void progressTextIsWhole_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // Four values and four texts make 16 rows, with the text drawn over an empty, a partly
        // filled and a full bar.
        for (int value : {0, 5, 50, 100}) {
            for (const char *text : {"Done", "Erasing...", "Writing firmware...", "Update failed"})
                QTest::addRow("%s at %d %%", text, value) << value << QString::fromLatin1(text);
        }
    }

    void progressTextIsWhole()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        ArtnetUpdater w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The value is set before both pictures are taken. It makes the text visible at all, and
        // because the filled part is then the same in both, only the text can differ.
        bar(w)->setValue(value);
        w.onUpdateMessage(QString());
        const QImage without = bar(w)->grab().toImage();
        w.onUpdateMessage(text);
        const QImage with = bar(w)->grab().toImage();
        // These start values fail the check below if no pixel differs: the left edge lies past the
        // picture and the right edge before it.
        int left = with.width();
        int right = -1;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
            }
        }
        const int advance = bar(w)->fontMetrics().horizontalAdvance(text);
        const int start = (with.width() - advance) / 2;
        // Letters don't fill their advance to the last pixel, so the painted edges may miss the
        // computed ones by about half a character. For a picture 300 wide, an advance of 100 and
        // an average character of 7, start is 100 and slack 4: the text must begin at 104 or
        // before and reach 196 or beyond. A missing first letter would move the left edge past
        // 104.
        const int slack = bar(w)->fontMetrics().averageCharWidth() / 2 + 1;
        QVERIFY2(left <= start + slack && right >= start + advance - slack,
                 qPrintable(QStringLiteral("text painted from %1 to %2, expected from %3 to %4")
                                .arg(left)
                                .arg(right)
                                .arg(start)
                                .arg(start + advance)));
    }

    void altShortcutsPressTheButtons()
    {
        ArtnetUpdater w;
        w.show();
        // Shortcuts go to the active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy scans(w.scanButton, &QPushButton::clicked);
        QSignalSpy updates(w.updateButton, &QPushButton::clicked);
        // A button pressed by its shortcut clicks once its press has been shown.
        QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(scans.count(), 1);
        // The scan found no node and left this button disabled, and a disabled button ignores its
        // shortcut. Enabling it by hand tests the shortcut without a node.
        w.updateButton->setEnabled(true);
        ModalAnswerer answerer; // cancels the file dialog
        // The window asks for a file through this replaceable function. It must be in place before
        // the key is pressed, as the click opens the dialog.
        w.askForFile = answerer.fileDialog();
        QTest::keyClick(&w, Qt::Key_U, Qt::AltModifier);
        QTRY_COMPARE(updates.count(), 1);
        QCOMPARE(answerer.dialogs.size(), 1);
        QSignalSpy erases(w.eraseButton, &QPushButton::clicked);
        QTest::keyClick(&w, Qt::Key_E, Qt::AltModifier); // disabled: nothing
        // A click that must not come can't be polled for, so the test waits long enough for a
        // delayed one to arrive before it counts.
        QTest::qWait(300);
        QCOMPARE(erases.count(), 0);
    }

    void progressSignalsDriveTheBar()
    {
        ArtnetUpdater w;
        // The signals are emitted on the window's own service object, so no node is needed. Each
        // check follows at once without an event loop in between, which means the connections have
        // to deliver directly.
        emit service(w).SetMaxBlocks(7);
        QCOMPARE(bar(w)->maximum(), 7);
        emit service(w).SetUpdateTick(3);
        QCOMPARE(bar(w)->value(), 3);
        emit service(w).UpdateMessage(QStringLiteral("Writing firmware..."));
        QCOMPARE(bar(w)->format(), QStringLiteral("Writing firmware..."));
        QCOMPARE(bar(w)->text(), QStringLiteral("Writing firmware..."));
    }

    void messageShowsOnlyWhileTheBarHoldsAValue()
    {
        ArtnetUpdater w;
        // Right after start-up the bar has no value: the message waits for a tick.
        emit service(w).UpdateMessage(QStringLiteral("Erasing..."));
        QCOMPARE(bar(w)->text(), QString());
        emit service(w).SetUpdateTick(1);
        QCOMPARE(bar(w)->text(), QStringLiteral("Erasing..."));
        // A maximum below the value clears the value, hiding the message.
        emit service(w).SetUpdateTick(5);
        // The value 5 lies outside the new range 0 to 2, so the bar resets itself to below its
        // minimum. The message stays stored as the format and comes back with the next valid tick,
        // even with 0, because the minimum counts as a value.
        emit service(w).SetMaxBlocks(2);
        QCOMPARE(bar(w)->text(), QString());
        emit service(w).SetUpdateTick(0);
        QCOMPARE(bar(w)->text(), QStringLiteral("Erasing..."));
        // An empty message leaves the bar without text.
        emit service(w).UpdateMessage(QString());
        QCOMPARE(bar(w)->text(), QString());
    }

    // A failure box says what happened, what the node holds now and what to
    // do, in words; the device layer's words and codes are in its details.
    void failureBoxes_data()
    {
        QTest::addColumn<QString>("action"); // "update", "erase" or "file"
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // the device layer's or the reader's
        QTest::addColumn<int>("status");      // the device's bStatus; -1: none
        QTest::addColumn<QList<int>>("work"); // eraseSent, sectorsErased, blocksWritten, imageWritten
        QTest::addColumn<QString>("doing");
        QTest::addColumn<bool>("stillInDfu");
        QTest::addColumn<QString>("text");

        // 305397792 is the decimal form of 0x12340020, the code the test gives to each failure it
        // builds.
        const QString lost = QStringLiteral("STDFU_Dnload returned 305397792 (STDFU_NODEVICE): the device is gone");
        const QString again = QStringLiteral("The node is still in DFU mode: press Update Firmware to write it again now.");
        const QString replug = QStringLiteral("Unplug the node and plug it in again held in its bootloader (BOOT0), then "
                                              "press Scan and update it again.");
        // The third number in the work list is the count of blocks written. With the total of 5
        // that the test passes, 2 becomes "2 of 5 blocks" in the text.
        QTest::newRow("unplugged while writing: partly written, replug held in the bootloader")
            << "update" << int(DfuFailureKind::Lost) << lost << -1 << QList<int>{1, 1, 2, 0} << "writing firmware" << false
            << "The node stopped answering while writing firmware at 0x0800C800 (unplugged, reset, or a bad USB "
               "connection).\n\nThe node is now partly written (2 of 5 blocks) and will not start properly until it is "
               "flashed again.\n\n" + replug;
        QTest::newRow("a refused write: partly written, update again now")
            << "update" << int(DfuFailureKind::Refused) << "dfuERROR after DNLOAD: errWRITE" << 3
            << QList<int>{1, 1, 2, 0} << "writing firmware" << true
            << "The node refused to go on while writing firmware at 0x0800C800: the device could not write the "
               "memory.\n\nThe node is now partly written (2 of 5 blocks) and will not start properly until it is "
               "flashed again.\n\n" + again;
        // The erase was sent but no sector was confirmed, so the text may only say that the
        // firmware may be damaged. With a confirmed sector or a written block the wording is
        // definite.
        QTest::newRow("hung while erasing: erased, replug")
            << "update" << int(DfuFailureKind::Stuck) << "the node stayed in dfuDNBUSY for 3000 ms" << -1
            << QList<int>{1, 0, 0, 0} << "erasing" << false
            << "The node stayed busy while erasing at 0x0800C800 and did not finish: it has hung.\n\nIts erase had "
               "begun, so the node's firmware may be damaged: it may not start until it is flashed again.\n\n" + replug;
        QTest::newRow("held by another program: nothing written")
            << "update" << int(DfuFailureKind::Busy) << "STDFU_Open returned 0x12340006 (STDFU_BUSY)" << -1
            << QList<int>{0, 0, 0, 0} << "" << false
            << "Another program holds the node (the Artnet Updater window, dfu-util or another artnet-dfu).\n\n"
               "Nothing was erased or written: the node keeps the firmware it had.\n\nClose that program, then press "
               "Scan and update the node again.";
        QTest::newRow("lost while reading back: written but unchecked")
            << "update" << int(DfuFailureKind::Lost) << lost << -1 << QList<int>{1, 1, 5, 1} << "verifying" << false
            << "The node stopped answering while verifying at 0x0800C800 (unplugged, reset, or a bad USB "
               "connection).\n\nEvery block was written, but the image was not checked.\n\n" + replug;
        // Here the message itself opens the box, since it is already in plain words. It must still
        // appear in the details as well.
        QTest::newRow("verify mismatch")
            << "update" << int(DfuFailureKind::VerifyMismatch) << "The read-back differs from the image at 0x0800C800"
            << -1 << QList<int>{1, 1, 5, 1} << "verifying" << true
            << "The read-back differs from the image at 0x0800C800.\n\nEvery block was written, but what the node "
               "holds differs from the file: it may not start properly.\n\n" + again;
        // Nothing was erased, so the node can be updated again but doesn't have to be. Compare the
        // refused write above, where the user is told to write it again now.
        QTest::newRow("refused before anything was erased: can be updated again")
            << "update" << int(DfuFailureKind::Refused) << "dfuERROR after the address pointer: errADDRESS" << 8
            << QList<int>{0, 0, 0, 0} << "erasing" << true
            << "The node refused to go on while erasing at 0x0800C800: the address is out of range.\n\nNothing was "
               "erased or written: the node keeps the firmware it had.\n\nThe node is still in DFU mode and can be "
               "updated again.";
        QTest::newRow("erase refused at its second sector")
            << "erase" << int(DfuFailureKind::Refused) << "dfuERROR after ERASE: errERASE" << 4
            << QList<int>{1, 1, 0, 0} << "" << true
            << "The node refused to go on while erasing at 0x0800C800: the memory erase failed.\n\n1 sector was "
               "erased before it stopped: the node's firmware is damaged and it will not start until it is "
               "updated.\n\n" + again;
        QTest::newRow("erase lost before any sector")
            << "erase" << int(DfuFailureKind::Lost) << lost << -1 << QList<int>{0, 0, 0, 0} << "" << false
            << "The node stopped answering while erasing at 0x0800C800 (unplugged, reset, or a bad USB "
               "connection).\n\nNothing was erased: the node keeps the firmware it had.\n\nCheck the cable and plug "
               "the node in again in DFU mode, then press Scan and try again.";
        QTest::newRow("a .bin renamed to .dfu")
            << "file" << int(DfuFailureKind::FileRefused) << "Could not load config file" << -1 << QList<int>{0, 0, 0, 0}
            << "" << true
            << "node.dfu cannot be written.\n\nThis is not a DfuSe .dfu file: a raw .bin image, a .hex file or an "
               "empty file cannot be written. Pack the image for its address into a .dfu file first, e.g. dfuse-pack "
               "-b 0x0800C000:app.bin app.dfu.\n\nNothing was sent to the node: it keeps the firmware it had.";
        QTest::newRow("a download cut short")
            << "file" << int(DfuFailureKind::FileRefused) << "File suffix error" << -1 << QList<int>{0, 0, 0, 0} << ""
            << true
            << "node.dfu cannot be written.\n\nThe file is cut short or damaged (a download that stopped early?): get "
               "it again.\n\nNothing was sent to the node: it keeps the firmware it had.";
    }

    void failureBoxes()
    {
        QFETCH(QString, action);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(QList<int>, work);
        QFETCH(QString, doing);
        QFETCH(bool, stillInDfu);

        // The code and the address are the same in every row, which is why the texts that name an
        // address all say 0x0800C800. What varies is the kind, the message, the device status and
        // the work done.
        DfuFailure failure(DfuFailureKind(kind), message, 0x12340020, 0x0800C800);
        failure.deviceStatus = status;
        NodeWork done;
        done.eraseSent = work.at(0) != 0;
        done.sectorsErased = work.at(1);
        done.blocksWritten = work.at(2);
        done.imageWritten = work.at(3) != 0;
        // The action picks the function under test. A refused file never reached the node, so
        // neither the work done nor the DFU state is passed on for it; only an update takes the
        // step it was doing and the total of blocks.
        const FailureBox box = action == QLatin1String("file") ? FailureText::refusedFile(QStringLiteral("node.dfu"), failure)
            : action == QLatin1String("erase")                 ? FailureText::erase(failure, done, stillInDfu)
                                                               : FailureText::update(failure, done, doing, 5, stillInDfu);
        QTEST(box.text, "text");
        // The device layer's words stay out of the text and are in the details.
        QVERIFY2(box.details.contains(message), qPrintable(box.details));
        // The words are looked for in every row, not just in the one whose message holds them.
        for (const char *raw : {"STDFU", "dfuDNBUSY", "errWRITE", "Could not load config file", "File suffix error"})
            QVERIFY2(!box.text.contains(QLatin1String(raw)), qPrintable(box.text));
    }

    void scanWithNothingPresentSaysSo()
    {
        ArtnetUpdater w;
        QTest::mouseClick(w.scanButton, Qt::LeftButton);
        QCOMPARE(w.promptLabel->text(),
                 QStringLiteral("No DFU device found.\nConnect a node in DFU mode and press scan."));
        QVERIFY(!w.updateButton->isEnabled());
        QVERIFY(!w.eraseButton->isEnabled());
    }

    void scanSaysWhenTheSimulationCannotStart()
    {
        qputenv("ARTNET_DFU_SIMULATE", "no-such-personality");
        // Construction succeeds even with a personality that doesn't exist. The error is reported
        // when the user scans, not at start-up.
        ArtnetUpdater w;
        qunsetenv("ARTNET_DFU_SIMULATE");
        // The answerer has to exist before the click: the box is modal, and without something to
        // answer it the click would not return.
        ModalAnswerer answerer;
        QTest::mouseClick(w.scanButton, Qt::LeftButton);
        QCOMPARE(w.promptLabel->text(), QStringLiteral("No node can be found."));
        QCOMPARE(answerer.boxes.size(), 1);
        QVERIFY2(answerer.boxes.at(0).text.contains(QStringLiteral("no-such-personality")),
                 qPrintable(answerer.boxes.at(0).text));
        // As plain text, a message holding characters such as < is shown as it stands and not read
        // as markup.
        QCOMPARE(w.promptLabel->textFormat(), Qt::PlainText);
        QVERIFY(!w.updateButton->isEnabled());
    }
};

// Supplies main() with an application object and runs the private slots as tests. The class with
// Q_OBJECT is defined in a .cpp file, so moc's output has to be included after it.
QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_window.moc"
