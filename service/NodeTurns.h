#pragma once
// Which of the nodes listed get their turn when nodes are flashed as they
// are plugged in (artnet-dfu watch, the window's workshop mode): each node
// once while it stays plugged in, and a node flashed in this run not again
// when it comes back (its firmware may return it to DFU mode), unless again
// is set. A node that failed or was skipped gets a new turn when it is
// plugged in again, not while it stays.
//
// A node is known by its serial number, or by its path when it has none.

#include "dfu/DfuDeviceInfo.h"

#include <QList>
#include <QSet>
#include <QString>

class NodeTurns {
public:
    explicit NodeTurns(bool again = false) : again_(again) {}

    struct Next {
        QList<DfuDeviceInfo> start;          // flash these now
        QList<DfuDeviceInfo> alreadyFlashed; // passed over: flashed before in this run
    };
    // From a listing made now and the nodes being flashed now: what to do.
    Next next(const QList<DfuDeviceInfo> &listed, const QList<DfuDeviceInfo> &running);
    // A node's flash ended; flashed: it was written.
    void finished(const QString &key, bool flashed);

    // The name a node goes by: its serial number, or its path without one.
    static QString keyOf(const DfuDeviceInfo &info) { return info.serial.isEmpty() ? info.path : info.serial; }

private:
    bool again_;
    QSet<QString> handled_;     // paths listed now that have had their turn
    QSet<QString> flashedKeys_; // nodes flashed in this run
};
