#pragma once
// Which of the nodes listed get their turn when nodes are flashed as they
// are plugged in (artnet-dfu watch, the window's workshop mode): each node
// once while it stays plugged in, and a node flashed in this run not again
// when it comes back (its firmware may return it to DFU mode), unless again
// is set. A node that failed or was skipped gets a new turn when it is
// plugged in again, not while it stays.
//
// A node is known by its serial number, or by its path when it has none.
//
// A node that runs its application (a DFU run-time interface) is switched
// into DFU mode and flashed once while it stays plugged in, and never when
// it was flashed in this run, again or not: it comes back running the new
// firmware, and switching it once more would flash it without end. Its
// application may call itself anything, so where the bus tells ports, a
// running node that appears at the port of a node flashed in this run is
// that node's return for as long as the run lasts (NodeReturn's rule: the
// port decides).

#include "dfu/DfuDeviceInfo.h"
#include "usb/UsbTransport.h"

#include <QList>
#include <QSet>
#include <QString>
#include <vector>

class NodeTurns {
public:
    explicit NodeTurns(bool again = false) : again_(again) {}

    struct Next {
        QList<DfuDeviceInfo> start;          // flash these now
        QList<DfuDeviceInfo> alreadyFlashed; // passed over: flashed before in this run
    };
    // From a listing made now and the nodes being flashed now: what to do.
    // deferred: paths passed over this time without taking their turn (a
    // node being switched or restarted may be changing mode there).
    Next next(const QList<DfuDeviceInfo> &listed, const QList<DfuDeviceInfo> &running,
              const QSet<QString> &deferred = QSet<QString>());
    // From the run-time nodes listed now: those to switch and flash now.
    // Nodes at busyPorts wait (the node there may be one being flashed,
    // changing mode).
    // returned, when given, gets the nodes passed over this time as the
    // return of a node flashed at their port.
    QList<usb::UsbDeviceInfo> nextRuntime(const std::vector<usb::UsbDeviceInfo> &listed, const QSet<QString> &busyPorts,
                                          QList<usb::UsbDeviceInfo> *returned = nullptr);
    // The node at path (in either mode) has had its turn while it stays
    // there: the mode a node was switched or restarted into.
    void taken(const QString &path);
    // A node's flash ended; flashed: it was written; port: where it is
    // plugged in (NodeResult::port), empty when unknown.
    void finished(const QString &key, bool flashed, const QString &port = QString());

    // The name a node goes by: its serial number, or its path without one.
    static QString keyOf(const DfuDeviceInfo &info) { return info.serial.isEmpty() ? info.path : info.serial; }

private:
    bool again_;
    QSet<QString> handled_;     // paths listed now that have had their turn
    QSet<QString> flashedKeys_; // nodes flashed in this run
    QSet<QString> runtimeHandled_; // run-time interface paths listed now that have had their turn
    QSet<QString> flashedPorts_;   // ports of the nodes flashed in this run
};
