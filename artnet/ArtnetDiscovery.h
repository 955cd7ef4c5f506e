#pragma once
// Finds Art-Net nodes: sends ArtPoll and collects the ArtPollReply datagrams
// that come back to UDP port 6454, one record per node and BindIndex. Runs on
// the thread that owns it, from its event loop; replies are read as they
// come (readyRead), and the socket's receive buffer is enlarged so that a rig
// of hundreds of nodes answering within a second is not dropped by the
// system meanwhile.

#include "artnet/ArtnetCodec.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QUdpSocket>

#include <array>
#include <tuple>

namespace artnet {

// One node as its last reply described it.
struct FoundNode {
    PollReply reply;
    QHostAddress sender;  // where the reply came from
    qint64 seenMs = 0;    // when, on the discovery's clock (ms since it was made)
    // Another device (another MAC) answers from the same IP address: two
    // devices were given one address. Set by ArtnetDiscovery::nodes().
    bool addressConflict = false;
};

// Datagrams read on the port that were not taken as replies.
struct IgnoredCounts {
    int tooShort = 0;    // ArtPollReply with fewer than 207 bytes
    int notArtnet = 0;   // no Art-Net ID
    int otherOpCode = 0; // other Art-Net packets: polls (our own broadcast ones too), DMX data, ...
    int dropped = 0;     // replies from new ports past MAX_REPLIES, not kept
    int malformed() const { return tooShort + notArtnet; }
};

class ArtnetDiscovery : public QObject {
    Q_OBJECT

public:
    // The receive buffer asked for; the system may grant less (Linux caps it
    // at net.core.rmem_max). 4 MiB holds a few thousand replies.
    static constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
    // The replies kept at most (one per IP, BindIndex and MAC): far more
    // than any rig's ports, and a bound on what a flood of forged replies
    // can take. Past it, replies from new ports are counted as dropped.
    static constexpr int MAX_REPLIES = 4096;
    // The datagrams read in one go before the event loop runs again, so that
    // a flood cannot hold the loop (and a timer that ends the listening).
    static constexpr int READ_BATCH = 256;

    explicit ArtnetDiscovery(QObject *parent = nullptr);

    // Binds UDP port 6454 on every IPv4 address, sharing it with other
    // Art-Net programs on this computer where the platform allows. False with
    // *error saying why (naming the port) when it cannot be had.
    bool open(QString *error);
    bool isOpen() const;
    // The receive buffer the system granted, in bytes; 0 before open().
    int receiveBufferBytes() const;

    // Sends one ArtPoll to each address, port 6454. False with *error when a
    // send failed (the others are still sent).
    bool poll(const QList<QHostAddress> &targets, QString *error);

    // The nodes heard from, sorted by IP address, then BindIndex; replies of
    // one device (same MAC) at different addresses follow the first of them.
    // Replies of two devices from one address are both kept, marked
    // addressConflict.
    QList<FoundNode> nodes() const;
    const IgnoredCounts &ignored() const { return ignored_; }
    // Forgets every node and count.
    void clear();
    // Forgets the nodes last heard from more than ms ago.
    void forgetOlderThan(qint64 ms);
    qint64 elapsedMs() const { return clock_.elapsed(); }

signals:
    // New nodes or changed replies were read.
    void nodesChanged();

private:
    void readPending();
    // Takes one datagram; true when it was a reply that changed the list.
    bool take(const char *data, qint64 size, const QHostAddress &sender);

    QUdpSocket socket_;
    QElapsedTimer clock_;
    QByteArray buffer_;
    // By (IP, BindIndex, MAC): a device that answers for several ports
    // sends one reply per BindIndex from the same address; two devices on
    // one address are told apart by their MACs.
    using Key = std::tuple<quint32, quint8, std::array<quint8, 6>>;
    QMap<Key, FoundNode> nodes_;
    bool readQueued_ = false; // a read of the datagrams left pending is queued
    IgnoredCounts ignored_;
};

} // namespace artnet
