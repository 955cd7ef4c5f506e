// The main window: texts, states, layout, size and the wiring of the
// service object's progress signals to the progress bar.

#include "ui/ArtnetUpdater.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private:
    static QProgressBar *bar(ArtnetUpdater &w) { return w.progressBar; }
    static DfuFirmware &service(ArtnetUpdater &w) { return w.firmware; }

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
        QCOMPARE(w.promptLabel->width(), 230);
        QCOMPARE(w.statusLabel->text(), QString());
        QCOMPARE(w.statusLabel->alignment(), Qt::Alignment(Qt::AlignLeft));
        QCOMPARE(w.scanButton->text(), QStringLiteral("Scan"));
        QCOMPARE(w.updateButton->text(), QStringLiteral("Update Firmware"));
        QCOMPARE(w.eraseButton->text(), QStringLiteral("Erase Device"));
        QVERIFY(w.scanButton->isEnabled());
        QVERIFY(!w.updateButton->isEnabled());
        QVERIFY(!w.eraseButton->isEnabled());
        QCOMPARE(bar(w)->format(), QString());
        QCOMPARE(bar(w)->text(), QString());
        QCOMPARE(bar(w)->styleSheet(), QStringLiteral("QProgressBar{text-align: center;}"));
        QCOMPARE(bar(w)->minimum(), 0);
        QCOMPARE(bar(w)->maximum(), 100);
        QVERIFY(bar(w)->value() < bar(w)->minimum());
        QVERIFY(!w.device.handle);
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
        QTest::newRow("prompt") << "prompt" << 0 << 0 << 1 << 3;
        QTest::newRow("scan") << "scan" << 0 << 3 << 1 << 1;
        QTest::newRow("status") << "status" << 1 << 0 << 1 << 4;
        QTest::newRow("progress") << "progress" << 2 << 0 << 1 << 4;
        QTest::newRow("update") << "update" << 3 << 0 << 1 << 4;
        QTest::newRow("erase, on its own row below update") << "erase" << 4 << 0 << 1 << 4;
    }

    void gridPlacesEveryWidget()
    {
        QFETCH(QString, widget);
        ArtnetUpdater w;
        const QHash<QString, QWidget *> widgets = {
            {"prompt", w.promptLabel}, {"scan", w.scanButton},     {"status", w.statusLabel},
            {"progress", w.progressBar}, {"update", w.updateButton}, {"erase", w.eraseButton}};
        auto *grid = qobject_cast<QGridLayout *>(w.findChild<QGroupBox *>()->layout());
        QVERIFY(grid);
        QCOMPARE(grid->horizontalSpacing(), 10);
        QCOMPARE(grid->verticalSpacing(), 10);
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        grid->getItemPosition(grid->indexOf(widgets.value(widget)), &row, &column, &rowSpan, &columnSpan);
        QTEST(row, "row");
        QTEST(column, "column");
        QTEST(rowSpan, "rowSpan");
        QTEST(columnSpan, "columnSpan");
    }

    void sizeStaysFixedWhateverTheLabelsSay()
    {
        ArtnetUpdater w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize size = w.size();
        QCOMPARE(w.minimumSize(), size);
        QCOMPARE(w.maximumSize(), size);
        w.promptLabel->setText(QString(300, QLatin1Char('W')));
        w.statusLabel->setText(QStringLiteral("File: a-very-long-firmware-file-name-for-a-node.dfu"));
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), size);
        QCOMPARE(w.promptLabel->width(), 230);
    }

    void progressSignalsDriveTheBar()
    {
        ArtnetUpdater w;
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
        emit service(w).SetMaxBlocks(2);
        QCOMPARE(bar(w)->text(), QString());
        emit service(w).SetUpdateTick(0);
        QCOMPARE(bar(w)->text(), QStringLiteral("Erasing..."));
        // An empty message leaves the bar without text.
        emit service(w).UpdateMessage(QString());
        QCOMPARE(bar(w)->text(), QString());
    }

    void scanWithNothingPresentChangesNothing()
    {
        ArtnetUpdater w;
        QTest::mouseClick(w.scanButton, Qt::LeftButton);
        QCOMPARE(w.promptLabel->text(), QStringLiteral("Insert Zemvar Artnet node\nand press scan"));
        QVERIFY(!w.updateButton->isEnabled());
        QVERIFY(!w.eraseButton->isEnabled());
    }

    void scanSaysWhenTheSimulationCannotStart()
    {
        qputenv("ARTNET_DFU_SIMULATE", "no-such-personality");
        ArtnetUpdater w;
        qunsetenv("ARTNET_DFU_SIMULATE");
        QTest::mouseClick(w.scanButton, Qt::LeftButton);
        QVERIFY2(w.promptLabel->text().startsWith(QStringLiteral("No node can be found:")),
                 qPrintable(w.promptLabel->text()));
        QVERIFY(w.promptLabel->text().contains(QStringLiteral("no-such-personality")));
        QCOMPARE(w.promptLabel->textFormat(), Qt::PlainText);
        QVERIFY(!w.updateButton->isEnabled());
    }
};

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_window.moc"
