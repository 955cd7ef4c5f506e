// The Scan action in the window against simulated nodes: which text the
// prompt shows and how, and what the buttons do.

#include "ui/ArtnetUpdater.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString initialPrompt = QStringLiteral("Insert Zemvar Artnet node\nand press scan");
const QString standardBootloader = QStringLiteral("Standart DFU Bootloader");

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
    void scanWithNothingPresentChangesNothing();
    void unpluggedNodeLeavesTheLastScanShown();
    void failedIdentityReadNamesNoBootloader_data();
    void failedIdentityReadNamesNoBootloader();
    void failedOpenIsSaidInThePrompt();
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
    QCOMPARE(w.promptLabel->text(), prompt);
    // Text from the device is never taken for markup.
    QCOMPARE(w.promptLabel->textFormat(), Qt::PlainText);
    QCOMPARE(inIdentityStyle(w.promptLabel), styled);
    if (!styled)
        QCOMPARE(w.promptLabel->font(), plainFont);
    checkButtons(w, true);

    // Scanning again reopens the same node: same answer.
    scan(w);
    QCOMPARE(w.promptLabel->text(), prompt);
    QCOMPARE(w.device.closed, 0);
    checkButtons(w, true);
}

void ArtnetUpdaterTest::secondScanOfAnotherBootloaderKeepsTheStyle()
{
    // Two nodes; once the first has left DFU mode, the ROM is the first listed.
    Simulation simulation("{\"personality\": \"zemvar-node\"}, {\"personality\": \"stm32f4-rom\"}");
    ArtnetUpdater w;
    scan(w);
    QVERIFY(inIdentityStyle(w.promptLabel));
    QVERIFY(w.firmware.LeaveDfu(w.device, 0x0800C000));
    scan(w);
    QCOMPARE(w.promptLabel->text(), standardBootloader);
    QVERIFY(inIdentityStyle(w.promptLabel));
    checkButtons(w, true);
}

void ArtnetUpdaterTest::scanWithNothingPresentChangesNothing()
{
    // No simulation: the libusb backend, which finds no node on this machine.
    qunsetenv("ARTNET_DFU_SIMULATE");
    ArtnetUpdater w;
    scan(w);
    QCOMPARE(w.promptLabel->text(), initialPrompt);
    QCOMPARE(w.device.closed, 1);
    checkButtons(w, false);
}

void ArtnetUpdaterTest::unpluggedNodeLeavesTheLastScanShown()
{
    Simulation simulation("{\"personality\": \"zemvar-node\"}");
    ArtnetUpdater w;
    scan(w);
    const QString shown = w.promptLabel->text();
    QVERIFY(w.firmware.LeaveDfu(w.device, 0x0800C000));
    scan(w);
    QCOMPARE(w.promptLabel->text(), shown);
    QVERIFY(inIdentityStyle(w.promptLabel));
    checkButtons(w, true);
}

void ArtnetUpdaterTest::failedOpenIsSaidInThePrompt()
{
    // The node is listed but gone by the first request of the open.
    Simulation simulation("{\"personality\": \"zemvar-node\", \"faults\": [{\"unplug\": 1}]}");
    ArtnetUpdater w;
    scan(w);
    const QString prompt = w.promptLabel->text();
    QVERIFY2(prompt.startsWith(QStringLiteral("The node could not be opened:\n")), qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("STDFU_NODEVICE")) || prompt.contains(QStringLiteral("gone")),
             qPrintable(prompt));
    QVERIFY(!prompt.contains(standardBootloader));
    QCOMPARE(w.promptLabel->textFormat(), Qt::PlainText);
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
        scan(w);
        const QString prompt = w.promptLabel->text();
        QVERIFY2(prompt != standardBootloader, qPrintable(QStringLiteral("request %1").arg(k)));
        if (prompt.startsWith(QStringLiteral("The node's identity could not be read:\n"))) {
            ++identityFailures;
            QVERIFY2(prompt.size() > 40, qPrintable(prompt)); // and why
        } else if (!prompt.startsWith(QStringLiteral("The node could not be opened:\n"))) {
            QVERIFY2(prompt.contains(QStringLiteral("Zemvar")), qPrintable(prompt));
        }
    }
    QVERIFY(identityFailures > 0);
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_scan.moc"
