/*
 * Picks the nodes to start by comparing each new listing with sets of paths, keys and ports.
 * next() and nextRuntime() mark a path when it takes its turn and forget it once a listing lacks
 * it, which is how a replugged node gets a new turn. finished() adds to the flashed keys and
 * ports, which are never emptied, and taken() marks a path for both modes. Nothing here locks, so
 * calls must not overlap.
 */
#include "service/NodeTurns.h"

NodeTurns::Next NodeTurns::next(const QList<DfuDeviceInfo> &listed, const QList<DfuDeviceInfo> &running,
                                const QSet<QString> &deferred)
{
    Next next;
    QSet<QString> present;
    for (const DfuDeviceInfo &info : listed) {
        present.insert(info.path);
        // A deferred path is not marked, so it can still take its turn from a later listing.
        if (handled_.contains(info.path) || deferred.contains(info.path))
            continue;
        // Marked before the flashed check, so a node passed over lands in alreadyFlashed once per
        // stay, not on every listing.
        handled_.insert(info.path);
        if (flashedKeys_.contains(keyOf(info)) && !again_)
            next.alreadyFlashed.append(info);
        else
            next.start.append(info);
    }
    // A path that is gone may come back with another node (or the same one,
    // after its firmware returned it to DFU mode).
    QSet<QString> inFlight;
    for (const DfuDeviceInfo &info : running)
        inFlight.insert(info.path);
    for (auto it = handled_.begin(); it != handled_.end();) {
        // A node may drop out of the listing while it is being flashed. Were its mark erased then,
        // it would be started a second time on reappearing.
        if (!present.contains(*it) && !inFlight.contains(*it))
            it = handled_.erase(it);
        else
            ++it;
    }
    return next;
}

void NodeTurns::finished(const QString &key, bool flashed, const QString &port)
{
    // A failed flash leaves no mark here. The key must have the form keyOf() gives, because next()
    // looks it up exactly.
    if (flashed)
        flashedKeys_.insert(key);
    if (flashed && !port.isEmpty())
        flashedPorts_.insert(port);
}

QList<usb::UsbDeviceInfo> NodeTurns::nextRuntime(const std::vector<usb::UsbDeviceInfo> &listed,
                                                 const QSet<QString> &busyPorts, QList<usb::UsbDeviceInfo> *returned)
{
    QList<usb::UsbDeviceInfo> start;
    QSet<QString> present;
    for (const usb::UsbDeviceInfo &node : listed) {
        const QString path = QString::fromStdString(node.interfacePath);
        present.insert(path);
        // A node at a busy port stays unmarked and is looked at again next time; one whose port is
        // unknown cannot be held back this way.
        if (runtimeHandled_.contains(path) || (!node.port.empty() && busyPorts.contains(QString::fromStdString(node.port))))
            continue;
        runtimeHandled_.insert(path);
        if (!node.port.empty() && flashedPorts_.contains(QString::fromStdString(node.port))) {
            if (returned)
                returned->append(node);
            continue;
        }
        // Its application may give its serial in another letter case.
        const QString serial = QString::fromStdString(node.serial);
        bool flashed = false;
        // A lookup in the set would be case-sensitive, hence the scan. An empty serial matches
        // nothing, so a node without one is recognised by its port alone.
        for (const QString &key : qAsConst(flashedKeys_))
            flashed = flashed || (!serial.isEmpty() && key.compare(serial, Qt::CaseInsensitive) == 0);
        if (!flashed)
            start.append(node);
    }
    for (auto it = runtimeHandled_.begin(); it != runtimeHandled_.end();) {
        if (!present.contains(*it))
            it = runtimeHandled_.erase(it);
        else
            ++it;
    }
    return start;
}

void NodeTurns::taken(const QString &path)
{
    if (path.isEmpty())
        return;
    // Paths of both modes are distinct; each listing drops those it lacks.
    handled_.insert(path);
    runtimeHandled_.insert(path);
}
