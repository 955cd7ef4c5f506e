#include "artnet/ArtnetDiscovery.h"

#include "artnet/ArtnetStandard.h"

#include <algorithm>

namespace artnet {

namespace {

// Larger than any datagram an Art-Net packet fills (ArtPollReply: 239 bytes);
// a longer one is read in part, which is enough to refuse it.
constexpr int DATAGRAM_BUFFER = 2048;

} // namespace

ArtnetDiscovery::ArtnetDiscovery(QObject *parent)
    : QObject(parent)
    , buffer_(DATAGRAM_BUFFER, '\0')
{
    clock_.start();
    connect(&socket_, &QUdpSocket::readyRead, this, &ArtnetDiscovery::readPending);
}

bool ArtnetDiscovery::open(QString *error)
{
    if (isOpen())
        return true;
    // ShareAddress lets consoles and visualisers on this computer keep the
    // port too (SO_REUSEADDR); where the platform delivers a unicast reply
    // to only one of the sharers, the last to bind gets it.
    if (!socket_.bind(QHostAddress::AnyIPv4, UDP_PORT,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("UDP port %1 (Art-Net) cannot be used: %2. Another program may hold "
                                    "it without sharing it; close it and try again.")
                         .arg(UDP_PORT)
                         .arg(socket_.errorString());
        return false;
    }
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, RECEIVE_BUFFER_BYTES);
    return true;
}

bool ArtnetDiscovery::isOpen() const
{
    return socket_.state() == QAbstractSocket::BoundState;
}

int ArtnetDiscovery::receiveBufferBytes() const
{
    // socketOption() is not const, though it only reads.
    auto &socket = const_cast<QUdpSocket &>(socket_);
    return isOpen() ? socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt() : 0;
}

bool ArtnetDiscovery::poll(const QList<QHostAddress> &targets, QString *error)
{
    const QByteArray datagram = encodePoll();
    bool ok = true;
    for (const QHostAddress &target : targets) {
        if (socket_.writeDatagram(datagram, target, UDP_PORT) == datagram.size())
            continue;
        if (error && ok)
            *error = QStringLiteral("The poll to %1 could not be sent: %2").arg(target.toString(), socket_.errorString());
        ok = false;
    }
    return ok;
}

void ArtnetDiscovery::readPending()
{
    bool changed = false;
    while (socket_.hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 size = socket_.readDatagram(buffer_.data(), buffer_.size(), &sender);
        if (size < 0)
            break;
        changed |= take(buffer_.constData(), size, sender);
    }
    if (changed)
        emit nodesChanged();
}

bool ArtnetDiscovery::take(const char *data, qint64 size, const QHostAddress &sender)
{
    PollReply reply;
    switch (decodePollReply(data, qsizetype(size), &reply)) {
    case ReplyVerdict::NotArtnet:
        ++ignored_.notArtnet;
        return false;
    case ReplyVerdict::OtherOpCode:
        ++ignored_.otherOpCode;
        return false;
    case ReplyVerdict::TooShort:
        ++ignored_.tooShort;
        return false;
    case ReplyVerdict::Reply:
        break;
    }
    FoundNode &node = nodes_[qMakePair(reply.ip, reply.bindIndex)];
    node.reply = std::move(reply);
    node.sender = sender;
    node.seenMs = clock_.elapsed();
    return true;
}

QList<FoundNode> ArtnetDiscovery::nodes() const
{
    const QList<FoundNode> list = nodes_.values(); // in (IP, BindIndex) order
    // A device's replies from other addresses follow its first one. A MAC of
    // zeros says nothing of the device, so it groups nothing.
    QMap<std::array<quint8, 6>, int> firstOfDevice;
    QList<int> group;
    for (int i = 0; i < list.size(); ++i) {
        const std::array<quint8, 6> &mac = list[i].reply.mac;
        const bool known = mac != std::array<quint8, 6>{};
        if (known && !firstOfDevice.contains(mac))
            firstOfDevice.insert(mac, i);
        group << (known ? firstOfDevice.value(mac) : i);
    }
    QList<int> order;
    for (int i = 0; i < list.size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return group[a] < group[b]; });
    QList<FoundNode> sorted;
    for (int i : order)
        sorted << list[i];
    return sorted;
}

void ArtnetDiscovery::clear()
{
    nodes_.clear();
    ignored_ = IgnoredCounts();
}

void ArtnetDiscovery::forgetOlderThan(qint64 ms)
{
    const qint64 now = clock_.elapsed();
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (now - it->seenMs > ms)
            it = nodes_.erase(it);
        else
            ++it;
    }
}

} // namespace artnet
