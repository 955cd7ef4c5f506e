// The Scan action in the window against simulated nodes: which text the
// prompt shows and how, and what the buttons do.

#include "NodeApplication.h"
#include "ui/ArtnetUpdater.h"

#include "ModalAnswerer.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString initialPrompt = QStringLiteral("Insert Zemvar Artnet node\nand press scan");
const QString standardBootloader = QStringLiteral("Standart DFU Bootloader");
const QString nothingFound = QStringLiteral("No DFU device found.\nConnect a node in DFU mode and press scan.");

// Points the window's backend at the nodes of a description while it lives;
// a window must be created while it does.
class Simulation {
public:
    explicit Simulation(const QByteArray &nodes)
    {
        path_ = dir_.filePath(QStringLiteral("nodes.json"));
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly))
            file.write("{\"nodes\": [" + nodes + "]}");
        file.close();
        qputenv("ARTNET_DFU_SIMULATE", path_.toLocal8Bit());
    }
    ~Simulation() { qunsetenv("ARTNET_DFU_SIMULATE"); }

private:
    QTemporaryDir dir_;
    QString path_;
};

QByteArray zemvarWithIdentity(const QByteArray &identity)
{
    return "{\"personality\": \"zemvar-node\", \"identity\": \"" + identity + "\"}";
}

bool inIdentityStyle(const QLabel *label)
{
    const QFont font = label->font();
    const QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (palette.brush(group, QPalette::WindowText) != QBrush(Qt::blue))
            return false;
    }
    return font.family() == QLatin1String("Arial") && font.pointSize() == 10 && font.weight() == QFont::Bold
        && !font.italic();
}

} // namespace

class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private:
    static void scan(ArtnetUpdater &w) { w.scanButton->click(); }
    static void checkButtons(ArtnetUpdater &w, bool enabled)
    {
        QVERIFY(w.scanButton->isEnabled());
        QCOMPARE(w.updateButton->isEnabled(), enabled);
        QCOMPARE(w.eraseButton->isEnabled(), enabled);
    }

private slots:
    void showsWhichBootloaderAnswered_data();
    void showsWhichBootloaderAnswered();
    void secondScanOfAnotherBootloaderKeepsTheStyle();
    void failedIdentityReadNamesNoBootloader_data();
    void failedIdentityReadNamesNoBootloader();
    void scanAfterTheNodeLeftClearsTheIdentity();
    void failedOpenIsSaidInThePrompt();
    void severalDevicesArePickedFromTheDropDown();
};

void ArtnetUpdaterTest::showsWhichBootloaderAnswered_data()
{
    QTest::addColumn<QByteArray>("node");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("styled");

    const QByteArray long200 = "Zemvar " + QByteArray(193, 'n');
    QTest::newRow("zemvar node") << QByteArray("{\"personality\": \"zemvar-node\"}")
                                 << QStringLiteral("Zemvar Artnet Node bootloader 2.3") << true;
    QTest::newRow("stm32f4 rom") << QByteArray("{\"personality\": \"stm32f4-rom\"}") << standardBootloader << false;
    QTest::newRow("marker in capitals, text shown whole")
        << zemvarWithIdentity("NODE 7 BY ZEMVAR LIGHTING") << QStringLiteral("NODE 7 BY ZEMVAR LIGHTING") << true;
    QTest::newRow("identity that looks like markup")
        << zemvarWithIdentity("<b>zemvar</b> <font color=red>node</font> &amp; <img src=x>")
        << QStringLiteral("<b>zemvar</b> <font color=red>node</font> &amp; <img src=x>") << true;
    QTest::newRow("no zero byte in the 184 read") << zemvarWithIdentity(long200) << QString::fromLatin1(long200.left(184))
                                                  << true;
    QTest::newRow("marker absent") << zemvarWithIdentity("Artnet Node bootloader") << standardBootloader << false;
}

void ArtnetUpdaterTest::showsWhichBootloaderAnswered()
{
    QFETCH(QByteArray, node);
    QFETCH(QString, prompt);
    QFETCH(bool, styled);

    Simulation simulation(node);
    ArtnetUpdater w;
    const QFont plainFont = w.promptLabel->font();
    scan(w);
    // A word too long for the line may break anywhere (zero-width spaces), nothing else changes.
    QCOMPARE(w.promptLabel->text().remove(QChar(0x200B)), prompt);
    QVERIFY(!w.deviceBox->isVisible());
    // Text from the device is never taken for markup.
    QCOMPARE(w.promptLabel->textFormat(), Qt::PlainText);
    QCOMPARE(inIdentityStyle(w.promptLabel), styled);
    if (!styled)
        QCOMPARE(w.promptLabel->font(), plainFont);
    checkButtons(w, true);

    // Scanning again reopens the same node: same answer.
    scan(w);
    QCOMPARE(w.promptLabel->text().remove(QChar(0x200B)), prompt);
    QCOMPARE(w.device.closed, 0);
    checkButtons(w, true);
}

void ArtnetUpdaterTest::secondScanOfAnotherBootloaderKeepsTheStyle()
{
    // Two nodes; once the first has left DFU mode (into an application with
    // no USB function), the ROM is the only one listed.
    Simulation simulation("{\"personality\": \"zemvar-node\", \"application\": {\"usb\": false}}, "
                          "{\"personality\": \"stm32f4-rom\"}");
    ArtnetUpdater w;
    scan(w);
    QTest::keyClick(w.deviceBox, Qt::Key_Down); // picks the first
    QVERIFY(inIdentityStyle(w.promptLabel));
    QVERIFY(NodeApplication::install(w.firmware.backend(), 0, 0x0800C000));
    QVERIFY(w.firmware.LeaveDfu(w.device, 0x0800C000));
    scan(w);
    QCOMPARE(w.promptLabel->text(), standardBootloader);
    QVERIFY(inIdentityStyle(w.promptLabel));
    checkButtons(w, true);
}

void ArtnetUpdaterTest::scanAfterTheNodeLeftClearsTheIdentity()
{
    // Its application shows no USB device: the node is gone from the bus.
    Simulation simulation("{\"personality\": \"zemvar-node\", \"application\": {\"usb\": false}}");
    ArtnetUpdater w;
    scan(w);
    QVERIFY(inIdentityStyle(w.promptLabel));
    QVERIFY(NodeApplication::install(w.firmware.backend(), 0, 0x0800C000));
    QVERIFY(w.firmware.LeaveDfu(w.device, 0x0800C000));
    scan(w);
    QCOMPARE(w.promptLabel->text(), nothingFound);
    QVERIFY(!inIdentityStyle(w.promptLabel));
    QCOMPARE(w.promptLabel->font(), w.font());
    QCOMPARE(w.device.closed, 1);
    checkButtons(w, false);
}

void ArtnetUpdaterTest::failedOpenIsSaidInThePrompt()
{
    // The node is listed but gone by the first request of the open.
    Simulation simulation("{\"personality\": \"zemvar-node\", \"faults\": [{\"unplug\": 1}]}");
    ArtnetUpdater w;
    ModalAnswerer answerer;
    scan(w);
    // A short line in the prompt, the reason in a box.
    QCOMPARE(w.promptLabel->text(), QStringLiteral("The node could not be opened."));
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Warning);
    const QString reason = answerer.boxes.at(0).text;
    QVERIFY2(reason.contains(QStringLiteral("STDFU_NODEVICE")) || reason.contains(QStringLiteral("gone")),
             qPrintable(reason));
    QVERIFY(!reason.contains(QStringLiteral("DFU mode and can be updated again")));
    checkButtons(w, true);
}

void ArtnetUpdaterTest::severalDevicesArePickedFromTheDropDown()
{
    Simulation simulation("{\"personality\": \"zemvar-node\", \"serial\": \"3276384A3034\"},"
                          "{\"personality\": \"stm32f4-rom\", \"serial\": \"205F32775748\"}");
    ArtnetUpdater w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    scan(w);
    // Nothing is chosen for the user: the list shows, nothing is open yet.
    QVERIFY(w.deviceBox->isVisible());
    QCOMPARE(w.deviceBox->count(), 2);
    QCOMPARE(w.deviceBox->currentIndex(), -1);
    QVERIFY2(w.deviceBox->itemText(0).endsWith(QStringLiteral("(3276384A3034)")), qPrintable(w.deviceBox->itemText(0)));
    QVERIFY2(w.deviceBox->itemText(1).startsWith(QStringLiteral("STM32")), qPrintable(w.deviceBox->itemText(1)));
    QCOMPARE(w.promptLabel->text(), QStringLiteral("2 DFU devices found:\npick one below."));
    QCOMPARE(w.device.closed, 1);
    checkButtons(w, false);

    QTest::keyClick(w.deviceBox, Qt::Key_Down);
    QTest::keyClick(w.deviceBox, Qt::Key_Down); // the second: the ROM
    QCOMPARE(w.deviceBox->currentIndex(), 1);
    QCOMPARE(w.device.closed, 0);
    QCOMPARE(w.device.deviceIndex, 1);
    QCOMPARE(w.promptLabel->text(), standardBootloader);
    checkButtons(w, true);

    QTest::keyClick(w.deviceBox, Qt::Key_Up); // back to the Zemvar node
    QCOMPARE(w.device.deviceIndex, 0);
    QCOMPARE(w.promptLabel->text(), QStringLiteral("Zemvar Artnet Node bootloader 2.3"));
    QVERIFY(inIdentityStyle(w.promptLabel));
    checkButtons(w, true);
}

void ArtnetUpdaterTest::failedIdentityReadNamesNoBootloader_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("stall") << "stall";
    QTest::newRow("unplug") << "unplug";
}

// A Zemvar node that stalls or leaves at any request of the scan: the prompt
// says the open or the identity read failed, or shows the identity; it never
// names the standard bootloader.
void ArtnetUpdaterTest::failedIdentityReadNamesNoBootloader()
{
    QFETCH(QString, fault);
    int identityFailures = 0;
    for (int k = 1; k <= 40; ++k) {
        Simulation simulation(QStringLiteral(R"({"personality": "zemvar-node", "faults": [{"%1": %2}]})")
                                  .arg(fault)
                                  .arg(k)
                                  .toUtf8());
        ArtnetUpdater w;
        ModalAnswerer answerer;
        scan(w);
        const QString prompt = w.promptLabel->text();
        const QString where = QStringLiteral("request %1: %2").arg(k).arg(prompt);
        QVERIFY2(prompt != standardBootloader, qPrintable(where));
        if (prompt == QStringLiteral("The node's identity could not be read.")) {
            ++identityFailures;
            // and why, in a box
            QCOMPARE(answerer.boxes.size(), 1);
            QVERIFY2(answerer.boxes.at(0).text.size() > 20, qPrintable(answerer.boxes.at(0).text));
        } else if (prompt == QStringLiteral("The node could not be opened.")) {
            QCOMPARE(answerer.boxes.size(), 1);
        } else {
            QVERIFY2(prompt.contains(QStringLiteral("Zemvar")), qPrintable(where));
            QVERIFY(answerer.boxes.isEmpty());
        }
    }
    QVERIFY(identityFailures > 0);
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_scan.moc"
