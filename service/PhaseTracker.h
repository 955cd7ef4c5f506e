#pragma once
// Follows one node's update (DfuFirmware's signals) for the multi-node run
// and the single flash alike: times its phases by the messages that start
// them, passes its ticks on as steps done of a total, and keeps the node's
// record (NodeResult) up to date with what the node may hold, noting it in a
// NodeControl each time that changes, so that a node cut off in a request
// that does not end in time is recorded from what it was last sent. Lives
// on the thread that runs the update; its signals are connected directly.

#include "service/NodeControl.h"
#include "service/NodeFlash.h"
#include "service/NodeResult.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class DfuFirmware;
struct NodeWork;

class PhaseTracker {
public:
    // result: the node's record, filled in as the update goes (phase times,
    // sectors erased, blocks written, what the node may hold); progress (may
    // be empty) gets the steps; control (may be null) gets the record each
    // time what the node holds changes. All three must outlive the tracker.
    PhaseTracker(NodeResult &result, const NodeProgress &progress, NodeControl *control);
    // Disconnects from the firmware it follows, which may outlive it.
    ~PhaseTracker();
    PhaseTracker(const PhaseTracker &) = delete;
    PhaseTracker &operator=(const PhaseTracker &) = delete;

    // Connects to firmware's update signals.
    void follow(DfuFirmware &firmware);
    // Ends the phase that runs, if any.
    void end() { begin(QString()); }
    // The last phase that began ("Writing firmware..."); empty before the first.
    QString lastPhase() const { return lastPhase_; }

private:
    bool erasing() const { return phase_.startsWith(QLatin1String("Erasing")); }
    void begin(const QString &message);
    void report(int done);
    void note(const NodeWork &work);

    NodeResult &result_;
    const NodeProgress &progress_;
    NodeControl *const control_;
    QString phase_;
    QString lastPhase_;
    int total_ = 0;
    QElapsedTimer clock_;
    QList<QMetaObject::Connection> connections_;
};
