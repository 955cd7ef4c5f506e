#pragma once
// Where a poll goes: the directed broadcast address of the network adapters
// that Art-Net nodes live on, of one named adapter, or given node addresses.
// The choice is made from a list of adapter addresses, so that it can be
// checked without touching the machine's adapters; adapterAddresses() reads
// the real ones.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace artnet {

// One IPv4 address of an adapter that is up.
struct AdapterAddress {
    QString adapter;        // the adapter's name ("eth0"; on Windows its friendly name)
    QHostAddress ip;
    QHostAddress broadcast; // its directed broadcast; null when the adapter cannot broadcast
    int prefixLength = 0;
};

// The IPv4 addresses of every adapter that is up, loopback included.
QList<AdapterAddress> adapterAddresses();

struct PollPlan {
    QList<QHostAddress> targets; // where the poll goes; empty when nothing may be sent
    QString what;                // what is polled, for the user ("2.255.255.255 (eth1)")
    QString error;               // why nothing is polled; empty when targets are set
};

// The directed broadcast of every adapter with an address in 2.0.0.0/8 or
// 10.0.0.0/8; an error naming the adapters seen when none has one.
PollPlan artnetAdapterPlan(const QList<AdapterAddress> &adapters);
// The directed broadcast of the adapter named by its name or one of its
// addresses, whatever its range; an error when there is no such adapter or
// it cannot broadcast (loopback). Never the limited broadcast 255.255.255.255.
PollPlan namedAdapterPlan(const QList<AdapterAddress> &adapters, const QString &nameOrAddress);
// Unicast to each address; an error for a text that is not an IPv4 address
// or is a broadcast or multicast address.
PollPlan targetPlan(const QStringList &addresses);

} // namespace artnet
