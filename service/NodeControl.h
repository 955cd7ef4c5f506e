#pragma once
// The link between one node's flash (NodeFlash, on a worker thread) and the
// thread that owns it: the stop that the flash looks at in its waits, and
// the node's record as it stands, kept up to date by the flash as the node
// changes (each sector erased, each block written, the leave), so that a
// node cut off in a request that does not end in time is still recorded
// with what it may hold, never from a blank. Safe from any thread.

#include "service/NodeResult.h"

#include <functional>
#include <mutex>

class NodeControl {
public:
    // stopRequested: whether a stop was asked for; called from the flash's
    // thread, often (every STOP_CHECK_MS of a wait). May be empty: no stop.
    explicit NodeControl(std::function<bool()> stopRequested = {});

    bool stopRequested() const { return stopRequested_ && stopRequested_(); }
    // The stop as the waits take it.
    std::function<bool()> stopCheck() const { return stopRequested_; }

    // The flash's thread: the node's record as it stands now.
    void note(const NodeResult &sofar);
    // The last record noted; hasRecord() false when none was.
    NodeResult record() const;
    bool hasRecord() const;

private:
    const std::function<bool()> stopRequested_;
    mutable std::mutex mutex_;
    NodeResult record_;
    bool noted_ = false;
};
