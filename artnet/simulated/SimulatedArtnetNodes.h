#pragma once
// The Art-Net side of the simulated nodes in this process: each node whose
// description has an "artnet" object answers ArtPoll on UDP port 6454 of its
// own address, by unicast to the poller's address and port 6454, as a real
// node does. What it answers is the node's (simnode::artPollReplies); this
// class only moves datagrams and waits out a node's delay.
//
// A node in 2.0.0.0/8 or 10.0.0.0/8 also hears polls to its network's
// directed broadcast (2.255.255.255, 10.255.255.255) where this computer has
// that broadcast address (a test network with such an adapter); elsewhere it
// is reached by unicast only. Runs on the thread that owns it.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class QUdpSocket;
class SimulatedTransport;

namespace usb {
class UsbTransport;
}

class SimulatedArtnetNodes : public QObject {
    Q_OBJECT

public:
    // Binds the port of every node with an Art-Net side. A node whose address
    // cannot be bound (not an address of this computer) stays silent, and
    // problems() says why.
    SimulatedArtnetNodes(std::shared_ptr<SimulatedTransport> nodes, QObject *parent = nullptr);
    ~SimulatedArtnetNodes() override;

    // For a transport of simulated nodes of which at least one has an Art-Net
    // side: their Art-Net side, started; null for any other transport.
    static std::unique_ptr<SimulatedArtnetNodes> startFor(const std::shared_ptr<usb::UsbTransport> &transport,
                                                          QObject *parent = nullptr);

    int listening() const { return int(sides_.size()); } // nodes whose port is bound
    const QStringList &problems() const { return problems_; }

private:
    struct Side {
        int node;           // index in the transport
        quint32 ip;
        QUdpSocket *socket; // bound to ip:6454; replies leave from it
    };

    void bindNode(int index);
    void bindBroadcast(quint32 broadcast);
    // Reads every datagram waiting on socket; polls are answered by the nodes
    // in `nodes` (indexes into sides_).
    void readPolls(QUdpSocket *socket, const QList<int> &nodes);
    void answer(const Side &side, const QHostAddress &poller);

    std::shared_ptr<SimulatedTransport> nodes_;
    QList<Side> sides_;
    QStringList problems_;
};
