#include "service/NodeTurns.h"

NodeTurns::Next NodeTurns::next(const QList<DfuDeviceInfo> &listed, const QList<DfuDeviceInfo> &running)
{
    Next next;
    QSet<QString> present;
    for (const DfuDeviceInfo &info : listed) {
        present.insert(info.path);
        if (handled_.contains(info.path))
            continue;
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
        if (!present.contains(*it) && !inFlight.contains(*it))
            it = handled_.erase(it);
        else
            ++it;
    }
    return next;
}

void NodeTurns::finished(const QString &key, bool flashed)
{
    if (flashed)
        flashedKeys_.insert(key);
}
