#include "artnet/simulated/SimulatedArtnetNodes.h"

#include "artnet/ArtnetStandard.h"
#include "simnode/ArtnetAnswer.h"
#include "simnode/SimulatedNode.h"
#include "usb/CuttableTransport.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QTimer>
#include <QUdpSocket>

namespace {

// Polls are 14 to 22 bytes; anything longer is read in part and refused.
constexpr int POLL_BUFFER = 512;

QString ipText(quint32 ip)
{
    return QHostAddress(ip).toString();
}

} // namespace

SimulatedArtnetNodes::SimulatedArtnetNodes(std::shared_ptr<SimulatedTransport> nodes, QObject *parent)
    : QObject(parent)
    , nodes_(std::move(nodes))
{
    QList<quint32> broadcasts;
    for (int i = 0; i < nodes_->nodeCount(); ++i) {
        const simnode::ArtnetConfig &config = nodes_->node(i)->config().artnet;
        if (!config.enabled)
            continue;
        bindNode(i);
        const quint32 broadcast = config.ip | 0x00FFFFFFu;
        if (artnet::isArtnetRange(config.ip) && !broadcasts.contains(broadcast))
            broadcasts << broadcast;
    }
    for (quint32 broadcast : broadcasts)
        bindBroadcast(broadcast);
}

SimulatedArtnetNodes::~SimulatedArtnetNodes() = default;

std::unique_ptr<SimulatedArtnetNodes> SimulatedArtnetNodes::startFor(const std::shared_ptr<usb::UsbTransport> &transport,
                                                                     QObject *parent)
{
    // The tool wraps its transport so that a second stop can cut it off.
    const auto cuttable = std::dynamic_pointer_cast<usb::CuttableTransport>(transport);
    auto simulated = std::dynamic_pointer_cast<SimulatedTransport>(cuttable ? cuttable->inner() : transport);
    if (!simulated)
        return nullptr;
    for (int i = 0; i < simulated->nodeCount(); ++i) {
        if (simulated->node(i)->config().artnet.enabled)
            return std::make_unique<SimulatedArtnetNodes>(simulated, parent);
    }
    return nullptr;
}

void SimulatedArtnetNodes::bindNode(int index)
{
    const quint32 ip = nodes_->node(index)->config().artnet.ip;
    auto *socket = new QUdpSocket(this);
    // Shared, so that a controller on this computer can hold the port on
    // every address at the same time.
    if (!socket->bind(QHostAddress(ip), artnet::UDP_PORT, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        problems_ << QStringLiteral("simulated node %1: %2:%3 cannot be bound (%4); it does not answer")
                         .arg(index)
                         .arg(ipText(ip))
                         .arg(artnet::UDP_PORT)
                         .arg(socket->errorString());
        delete socket;
        return;
    }
    const int side = int(sides_.size());
    sides_ << Side{index, ip, socket};
    connect(socket, &QUdpSocket::readyRead, this, [this, socket, side] { readPolls(socket, {side}); });
}

void SimulatedArtnetNodes::bindBroadcast(quint32 broadcast)
{
    QList<int> inNetwork;
    for (int i = 0; i < sides_.size(); ++i) {
        if ((sides_[i].ip | 0x00FFFFFFu) == broadcast)
            inNetwork << i;
    }
    if (inNetwork.isEmpty())
        return;
    auto *socket = new QUdpSocket(this);
    // Only where an adapter has this broadcast address; elsewhere the nodes
    // are polled by unicast and no problem is worth reporting.
    if (!socket->bind(QHostAddress(broadcast), artnet::UDP_PORT, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        delete socket;
        return;
    }
    connect(socket, &QUdpSocket::readyRead, this, [this, socket, inNetwork] { readPolls(socket, inNetwork); });
}

void SimulatedArtnetNodes::readPolls(QUdpSocket *socket, const QList<int> &nodes)
{
    QByteArray buffer(POLL_BUFFER, '\0');
    while (socket->hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 size = socket->readDatagram(buffer.data(), buffer.size(), &sender);
        if (size < 0)
            break;
        if (!simnode::isArtPoll(reinterpret_cast<const uint8_t *>(buffer.constData()), size_t(size)))
            continue;
        for (int side : nodes)
            answer(sides_[side], sender);
    }
}

void SimulatedArtnetNodes::answer(const Side &side, const QHostAddress &poller)
{
    std::vector<simnode::Datagram> replies;
    double delay = 0;
    nodes_->withNode(side.node, [&](simnode::SimulatedNode &node) {
        // Only its application is on the network: a node in DFU mode runs
        // its bootloader, which does not speak Art-Net, and an unplugged one
        // is off.
        if (!node.present() || node.mode() != simnode::NodeMode::Application)
            return;
        replies = simnode::artPollReplies(node.config().artnet, node.artnetVersion());
        delay = node.config().artnet.delaySeconds;
    });
    QUdpSocket *socket = side.socket;
    auto send = [socket, poller, replies] {
        for (const simnode::Datagram &reply : replies)
            socket->writeDatagram(reinterpret_cast<const char *>(reply.data()), qint64(reply.size()), poller,
                                  artnet::UDP_PORT);
    };
    if (delay <= 0)
        send();
    else
        QTimer::singleShot(int(delay * 1000), socket, send);
}
