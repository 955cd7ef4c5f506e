// The window's list of Art-Net nodes, over simulated nodes on loopback
// addresses: the list always polls given addresses here (ARTNET_NODES_TARGET,
// or no adapter that can broadcast), never this machine's adapters.
#include "artnet/ArtnetDiscovery.h"
#include "artnet/ArtnetStandard.h"
#include "simnode/ArtnetAnswer.h"
#include "simnode/SimulatedNode.h"
#include "WineCheck.h"
#include "ui/ArtnetUpdater.h"
#include "ui/NetworkDialog.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTreeWidget>
#include <QtTest>

// The window lets a class of this name reach its service object.
class ArtnetUpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listRefreshedWhileOpenAndOnDemand();
    void nothingPolledWithoutAnAdapterOrAddress();
    void countsNodesAndPortsAndMarksConflicts_data();
    void countsNodesAndPortsAndMarksConflicts();
    void keepsABoundedNumberOfReplies();

private:
    // Sends the replies of a node with config to this machine's Art-Net
    // port, as if it answered a poll.
    static void answer(QUdpSocket &socket, const simnode::ArtnetConfig &config);
    static simnode::ArtnetConfig node(quint32 ip, quint8 macEnd, unsigned ports = 1);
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

simnode::ArtnetConfig ArtnetUpdaterTest::node(quint32 ip, quint8 macEnd, unsigned ports)
{
    simnode::ArtnetConfig config;
    config.enabled = true;
    config.ip = ip;
    config.mac = {0x02, 0x5a, 0x00, 0x00, 0x00, macEnd};
    config.longName = "Zemvar Art-Net Node 4-port DMX/RDM, truss over the stage, left";
    config.firmwareVersion = 0x0203;
    config.bindIndexes = ports;
    return config;
}

void ArtnetUpdaterTest::answer(QUdpSocket &socket, const simnode::ArtnetConfig &config)
{
    for (const simnode::Datagram &datagram : simnode::artPollReplies(config, config.firmwareVersion))
        socket.writeDatagram(reinterpret_cast<const char *>(datagram.data()), qint64(datagram.size()),
                             QHostAddress::LocalHost, artnet::UDP_PORT);
}

// One device with three ports and one with one are "2 nodes, 4 ports"; a
// second device on an address in use is kept beside the first, both marked.
// The list opens wide enough for every heading and value, within the screen,
// with the font at 96 dpi and at 144 dpi (half as large again).
void ArtnetUpdaterTest::countsNodesAndPortsAndMarksConflicts_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("96 dpi") << 1.0;
    QTest::newRow("144 dpi") << 1.5;
}

void ArtnetUpdaterTest::countsNodesAndPortsAndMarksConflicts()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    QFETCH(qreal, scale);
    const QFont original = QApplication::font();
    QFont font = original;
    font.setPointSizeF(original.pointSizeF() * scale);
    QApplication::setFont(font);
    NetworkDialog dialog({}, {QStringLiteral("127.0.0.1")});
    QApplication::setFont(original);
    dialog.show();
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("nodeList"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("statusLabel"));
    QTRY_VERIFY(status->text().contains(QLatin1String("polled")));
    const int opened = dialog.width();

    QUdpSocket socket;
    answer(socket, node(0x7F000047, 0x47, 3));
    answer(socket, node(0x7F000048, 0x48));
    QTRY_VERIFY2(status->text().startsWith(QLatin1String("2 nodes, 4 ports;")), qPrintable(status->text()));
    answer(socket, node(0x7F000048, 0x49));
    QTRY_VERIFY2(status->text().startsWith(QLatin1String("3 nodes, 5 ports;")), qPrintable(status->text()));
    QVERIFY2(status->text().contains(QLatin1String("Address conflict")), qPrintable(status->text()));
    QCOMPARE(column(list, NetworkDialog::Ip),
             (QStringList{"127.0.0.71", "127.0.0.71", "127.0.0.71", "127.0.0.72 (conflict)", "127.0.0.72 (conflict)"}));
    QCOMPARE(column(list, NetworkDialog::Mac).mid(3), (QStringList{"02:5a:00:00:00:48", "02:5a:00:00:00:49"}));

    // Every heading and value shows whole, unless the screen is too narrow for them.
    QVERIFY(dialog.width() >= opened);
    const int screen = dialog.screen()->availableGeometry().width();
    QVERIFY(dialog.width() <= screen);
    QHeaderView *header = list->header();
    for (int c = 0; c < NetworkDialog::ColumnCount; ++c) {
        int longest = header->fontMetrics().horizontalAdvance(list->headerItem()->text(c));
        for (const QString &text : column(list, c))
            longest = qMax(longest, list->fontMetrics().horizontalAdvance(text));
        QVERIFY2(header->sectionSize(c) >= longest, qPrintable(list->headerItem()->text(c)));
    }
    // Nothing to scroll to, unless the dialog already takes the screen's width.
    QTRY_VERIFY2(list->horizontalScrollBar()->maximum() == 0 || dialog.width() == screen,
                 qPrintable(QStringLiteral("%1 of %2 wide").arg(dialog.width()).arg(screen)));
}

// A flood of replies from ever new addresses is kept to MAX_REPLIES; the
// rest are counted as dropped, and a node already listed is still followed.
void ArtnetUpdaterTest::keepsABoundedNumberOfReplies()
{
    SKIP_IN_PROCESS_ARTNET_UNDER_WINE();
    artnet::ArtnetDiscovery discovery;
    QString error;
    QVERIFY2(discovery.open(&error), qPrintable(error));
    QUdpSocket socket;
    const int total = artnet::ArtnetDiscovery::MAX_REPLIES + 100;
    // In bursts the receive buffer holds; each one read before the next.
    for (int sent = 0; sent < total;) {
        for (int i = 0; i < 100 && sent < total; ++i, ++sent)
            answer(socket, node(0x0A000000 + quint32(sent), quint8(sent)));
        QTRY_COMPARE(discovery.nodes().size() + discovery.ignored().dropped, sent);
    }
    QCOMPARE(discovery.nodes().size(), artnet::ArtnetDiscovery::MAX_REPLIES);
    QCOMPARE(discovery.ignored().dropped, 100);
    simnode::ArtnetConfig first = node(0x0A000000, 0);
    first.firmwareVersion = 0x0304;
    answer(socket, first);
    QTRY_COMPARE(discovery.nodes().first().reply.firmwareVersion, quint16(0x0304));
    QCOMPARE(discovery.ignored().dropped, 100);
}

QTEST_MAIN(ArtnetUpdaterTest)
#include "tst_artnetwindow.moc"
