/*
 * Works out the addresses a poll is sent to, without sending anything. adapterAddresses() takes a
 * snapshot of the machine's IPv4 addresses; the two adapter plans choose broadcast addresses from
 * such a list, and targetPlan() checks addresses given as text instead. Each plan drops duplicate
 * targets and comes back either with targets and their description or, through refuse(), with an
 * error and no targets, so a caller can tell the two apart by either field.
 */
#include "artnet/ArtnetAdapters.h"

#include "artnet/ArtnetStandard.h"

#include <QNetworkInterface>

namespace artnet {

namespace {

// The directed broadcast of ip/prefix, computed when the system gives none.
QHostAddress directedBroadcast(const QHostAddress &ip, int prefixLength)
{
    // This also keeps the shift below defined: a negative count, or one of 32 for a /32, would be
    // undefined behaviour on a 32-bit value.
    if (prefixLength <= 0 || prefixLength >= 31)
        return QHostAddress(); // no host part to set: no broadcast of its own
    const quint32 hostMask = 0xFFFFFFFFu >> prefixLength;
    return QHostAddress(ip.toIPv4Address() | hostMask);
}

bool isLimitedBroadcast(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toIPv4Address() == 0xFFFFFFFFu;
}

QString describe(const QList<AdapterAddress> &adapters)
{
    QStringList seen;
    for (const AdapterAddress &a : adapters)
        seen << QStringLiteral("%1 %2/%3").arg(a.adapter, a.ip.toString()).arg(a.prefixLength);
    return seen.isEmpty() ? QStringLiteral("none") : seen.join(QStringLiteral(", "));
}

PollPlan refuse(const QString &why)
{
    PollPlan plan;
    plan.error = why;
    return plan;
}

} // namespace

QList<AdapterAddress> adapterAddresses()
{
    QList<AdapterAddress> list;
    for (const QNetworkInterface &adapter : QNetworkInterface::allInterfaces()) {
        if (!(adapter.flags() & QNetworkInterface::IsUp))
            continue;
        // Loopback is ruled out whatever its flags say. Its addresses are still listed, with a
        // null broadcast, so that an error can name them and a lookup by name can find them.
        const bool canBroadcast = (adapter.flags() & QNetworkInterface::CanBroadcast)
            && !(adapter.flags() & QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &entry : adapter.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            AdapterAddress a;
            a.adapter = adapter.humanReadableName();
            a.ip = entry.ip();
            a.prefixLength = entry.prefixLength();
            if (canBroadcast)
                a.broadcast = entry.broadcast().isNull() ? directedBroadcast(a.ip, a.prefixLength) : entry.broadcast();
            // Clearing it makes the entry look like one that cannot broadcast, which both adapter
            // plans skip. A null address passes this test unchanged, as its protocol is not IPv4.
            if (isLimitedBroadcast(a.broadcast))
                a.broadcast = QHostAddress();
            list << a;
        }
    }
    return list;
}

PollPlan artnetAdapterPlan(const QList<AdapterAddress> &adapters)
{
    PollPlan plan;
    QStringList what;
    for (const AdapterAddress &a : adapters) {
        if (!isArtnetRange(a.ip.toIPv4Address()) || a.broadcast.isNull() || plan.targets.contains(a.broadcast))
            continue;
        plan.targets << a.broadcast;
        what << QStringLiteral("%1 (%2)").arg(a.broadcast.toString(), a.adapter);
    }
    if (plan.targets.isEmpty())
        return refuse(QStringLiteral("No network adapter has an address in Art-Net's ranges 2.0.0.0/8 or "
                                     "10.0.0.0/8 (adapters: %1); nothing was sent. Name one with --interface, "
                                     "or poll nodes by address with --target.")
                          .arg(describe(adapters)));
    plan.what = what.join(QStringLiteral(", "));
    return plan;
}

PollPlan namedAdapterPlan(const QList<AdapterAddress> &adapters, const QString &nameOrAddress)
{
    // Text that is not an address, such as "eth0", gives a null QHostAddress; the null check in
    // the loop then leaves just the comparison by name.
    const QHostAddress asAddress(nameOrAddress);
    QList<AdapterAddress> matching;
    // A name can match several entries, one for each of the adapter's addresses, whereas an
    // address picks out its own entry alone.
    for (const AdapterAddress &a : adapters) {
        if (a.adapter == nameOrAddress || (!asAddress.isNull() && a.ip.isEqual(asAddress)))
            matching << a;
    }
    if (matching.isEmpty())
        return refuse(QStringLiteral("No network adapter is named or has the address \"%1\" (adapters: %2); "
                                     "nothing was sent.")
                          .arg(nameOrAddress, describe(adapters)));
    PollPlan plan;
    QStringList what;
    for (const AdapterAddress &a : matching) {
        if (a.broadcast.isNull() || plan.targets.contains(a.broadcast))
            continue;
        plan.targets << a.broadcast;
        what << QStringLiteral("%1 (%2)").arg(a.broadcast.toString(), a.adapter);
    }
    // Something matched, but no entry had a broadcast address; this is kept apart from the unknown
    // name above because the user's remedy differs.
    if (plan.targets.isEmpty())
        return refuse(QStringLiteral("The network adapter %1 cannot broadcast (a loopback or point-to-point "
                                     "adapter); nothing was sent. Poll its nodes by address with --target.")
                          .arg(matching.first().adapter));
    plan.what = what.join(QStringLiteral(", "));
    return plan;
}

PollPlan targetPlan(const QStringList &addresses)
{
    PollPlan plan;
    for (const QString &text : addresses) {
        const QHostAddress address(text.trimmed());
        const quint32 ip = address.toIPv4Address();
        // One bad entry refuses the whole list, dropping the targets gathered so far. The protocol
        // is tested before ip is used, since the number means nothing for text that did not parse.
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            return refuse(QStringLiteral("\"%1\" is not an IPv4 address").arg(text));
        if (ip == 0 || isLimitedBroadcast(address) || address.isMulticast())
            return refuse(QStringLiteral("%1 is not a node's address (a target is polled by unicast)").arg(text));
        if (!plan.targets.contains(address))
            plan.targets << address;
    }
    // Reached only with an empty list, as each entry either adds a target, repeats one or has
    // already returned an error.
    if (plan.targets.isEmpty())
        return refuse(QStringLiteral("no address given"));
    QStringList what;
    for (const QHostAddress &a : plan.targets)
        what << a.toString();
    plan.what = what.join(QStringLiteral(", "));
    return plan;
}

} // namespace artnet
