#include "artnet/ArtnetDiscovery.h"

#include "artnet/ArtnetStandard.h"

#include <QSet>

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
    readQueued_ = false;
    bool changed = false;
    for (int read = 0; read < READ_BATCH && socket_.hasPendingDatagrams(); ++read) {
        QHostAddress sender;
        const qint64 size = socket_.readDatagram(buffer_.data(), buffer_.size(), &sender);
        if (size < 0)
            break;
        changed |= take(buffer_.constData(), size, sender);
    }
    // The rest is read once the loop has run its other events.
    if (socket_.hasPendingDatagrams() && !readQueued_) {
        readQueued_ = true;
        QMetaObject::invokeMethod(this, &ArtnetDiscovery::readPending, Qt::QueuedConnection);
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
    const Key key(reply.ip, reply.bindIndex, reply.mac);
    auto found = nodes_.find(key);
    if (found == nodes_.end()) {
        if (nodes_.size() >= MAX_REPLIES) {
            ++ignored_.dropped;
            return false;
        }
        found = nodes_.insert(key, FoundNode());
    }
    FoundNode &node = *found;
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
    // Two MACs answering from one IP address: both replies are marked.
    QMap<quint32, std::array<quint8, 6>> macOfIp;
    QSet<quint32> conflicts;
    for (const FoundNode &node : list) {
        const auto seen = macOfIp.constFind(node.reply.ip);
        if (seen == macOfIp.constEnd())
            macOfIp.insert(node.reply.ip, node.reply.mac);
        else if (*seen != node.reply.mac)
            conflicts.insert(node.reply.ip);
    }
    QList<FoundNode> sorted;
    for (int i : order) {
        sorted << list[i];
        sorted.last().addressConflict = conflicts.contains(list[i].reply.ip);
    }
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
