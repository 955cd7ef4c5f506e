// The window's list of Art-Net nodes, over simulated nodes on loopback
// addresses: the list always polls given addresses here (ARTNET_NODES_TARGET,
// or no adapter that can broadcast), never this machine's adapters.
#include "simnode/SimulatedNode.h"
#include "WineCheck.h"
#include "ui/ArtnetUpdater.h"
#include "ui/NetworkDialog.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// The window lets a class of this name reach its service object.
class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listRefreshedWhileOpenAndOnDemand();
    void nothingPolledWithoutAnAdapterOrAddress();

private:
    static void setVersion(ArtnetUpdater &window, int node, quint16 version);
    static QStringList column(const QTreeWidget *list, int column);

    QTemporaryDir dir_;
};

void ArtnetUpdaterTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    QFile file(dir_.filePath(QStringLiteral("rig.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int host = 61; host <= 63; ++host) {
        file.write(QStringLiteral("%1{\"serial\": \"%2\", \"mode\": \"application\", \"artnet\": {\"ip\": \"127.0.0.%2\", \"mac\": "
                                  "\"02:5a:00:00:00:%2\", \"shortName\": \"Node %2\", \"versionAt\": \"0x0800C200\"%3}}")
                       .arg(host == 61 ? QStringLiteral("{\"nodes\": [") : QStringLiteral(","))
                       .arg(host)
                       .arg(host == 63 ? QStringLiteral(", \"bootedFromRom\": true") : QString())
                       .toUtf8());
    }
    file.write("]}");
    file.close();
    qputenv("ARTNET_DFU_SIMULATE", file.fileName().toUtf8());
    qputenv("ARTNET_NODES_TARGET", "127.0.0.61,127.0.0.62,127.0.0.63");
}

void ArtnetUpdaterTest::setVersion(ArtnetUpdater &window, int node, quint16 version)
{
    auto transport = std::dynamic_pointer_cast<SimulatedTransport>(window.firmware.backend().transport);
    QVERIFY(transport);
    transport->withNode(node, [version](simnode::SimulatedNode &n) {
        n.poke(0x0800C200, {quint8(version >> 8), quint8(version)});
    });
}

QStringList ArtnetUpdaterTest::column(const QTreeWidget *list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

void ArtnetUpdaterTest::listRefreshedWhileOpenAndOnDemand()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    ArtnetUpdater window;
    window.show();
    QPushButton *network = nullptr;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("&Network..."))
            network = button;
    }
    QVERIFY(network);
    network->click();
    auto *dialog = window.findChild<NetworkDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("nodeList"));
    QTRY_COMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(column(list, NetworkDialog::Ip), (QStringList{"127.0.0.61", "127.0.0.62", "127.0.0.63"}));
    QCOMPARE(column(list, NetworkDialog::Mac).first(), QStringLiteral("02:5a:00:00:00:61"));
    QCOMPARE(column(list, NetworkDialog::ShortName).last(), QStringLiteral("Node 63"));
    QCOMPARE(column(list, NetworkDialog::Firmware).first(), QStringLiteral("65535 (0xffff)")); // erased flash
    QCOMPARE(column(list, NetworkDialog::Fallback), (QStringList{"no", "no", "yes"}));

    // While the list is open it polls again by itself.
    setVersion(window, 1, 0x0102);
    QTRY_COMPARE_WITH_TIMEOUT(column(list, NetworkDialog::Firmware).at(1), QStringLiteral("258 (0x0102)"),
                              NetworkDialog::REPOLL_MS + 3000);
    // Refresh polls at once.
    setVersion(window, 2, 0x0304);
    QTest::qWait(100);
    dialog->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(column(list, NetworkDialog::Firmware).value(2), QStringLiteral("772 (0x0304)"),
                              NetworkDialog::REPOLL_MS - 1000);
}

void ArtnetUpdaterTest::nothingPolledWithoutAnAdapterOrAddress()
{
    const QList<artnet::AdapterAddress> loopbackOnly{
        {QStringLiteral("lo"), QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(), 8}};
    NetworkDialog dialog(loopbackOnly, QStringList());
    dialog.show();
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("statusLabel"));
    QTRY_VERIFY(status->text().contains(QLatin1String("No network adapter has an address in Art-Net's ranges")));
    QVERIFY(dialog.findChild<QLineEdit *>(QStringLiteral("targetsEdit"))->isEnabled());
    QCOMPARE(dialog.findChild<QTreeWidget *>(QStringLiteral("nodeList"))->topLevelItemCount(), 0);
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_artnetwindow.moc"
