#pragma once
// One worker thread per node being flashed. Each runs NodeFlash over the
// shared transport, so the nodes erase and program in parallel; their results
// come back to the thread that owns the workers, in the order they finish.

#include "cli/FlashJob.h"
#include "cli/NodeResult.h"
#include "dfu/DfuDeviceInfo.h"

#include <QList>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class NodeBoard;

namespace usb {
class UsbTransport;
}

class NodeWorkers {
public:
    // job and board must outlive the workers.
    NodeWorkers(std::shared_ptr<usb::UsbTransport> transport, const FlashJob &job, NodeBoard &board);
    // Waits for every worker still running.
    ~NodeWorkers();
    NodeWorkers(const NodeWorkers &) = delete;
    NodeWorkers &operator=(const NodeWorkers &) = delete;

    // Starts flashing the node that discovery listed as info.
    void start(const DfuDeviceInfo &info);
    // The nodes being flashed now, as discovery listed them.
    QList<DfuDeviceInfo> running() const;
    // Whether every worker started has been collected: none runs, and no
    // result waits for collect().
    bool empty() const;

    // The results of the workers that finished, waiting up to timeoutMs for
    // the first one unless wake() is called meanwhile.
    QList<NodeResult> collect(int timeoutMs);
    // Ends a collect() that waits; callable from any thread.
    void wake();

private:
    struct Worker {
        DfuDeviceInfo info;
        std::thread thread;
        bool done = false; // its result is in done_; the thread is ending
    };
    void finished(Worker *worker, NodeResult result);

    std::shared_ptr<usb::UsbTransport> transport_;
    const FlashJob &job_;
    NodeBoard &board_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::list<Worker> workers_; // started and not yet joined, in start order
    QList<NodeResult> done_;    // finished, not yet collected
};
