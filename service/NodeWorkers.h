#pragma once
// One worker thread per node being flashed. Each runs NodeFlash over the
// shared transport, so the nodes erase and program in parallel; their results
// come back to the thread that owns the workers, in the order they finish.

#include "dfu/DfuDeviceInfo.h"
#include "service/FlashJob.h"
#include "service/NodeFlash.h"
#include "service/NodeResult.h"

#include <QList>
#include <QSet>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace usb {
class UsbTransport;
struct UsbDeviceInfo;
}

class NodeWorkers {
public:
    // Where a node's update stands: its path as discovery listed it, then as
    // NodeProgress. Called on the node's worker thread.
    using Progress = std::function<void(const QString &path, const QString &phase, int done, int total)>;

    // progress may be empty; what it reaches must outlive the workers.
    // vendor: the platform's second way to nodes (DfuBackend::vendor; the
    // chip maker's STDFU.dll on Windows), null where there is none: a node
    // listed with that way's path is flashed through it (NodeFlash).
    NodeWorkers(std::shared_ptr<usb::UsbTransport> transport, std::shared_ptr<const FlashJob> job, Progress progress,
                std::shared_ptr<VendorDriverPath> vendor = nullptr);
    // Waits for every worker still running.
    ~NodeWorkers();
    NodeWorkers(const NodeWorkers &) = delete;
    NodeWorkers &operator=(const NodeWorkers &) = delete;

    // The job of the nodes started from now on; those running keep theirs.
    void setJob(std::shared_ptr<const FlashJob> job);
    // Starts flashing the node that discovery listed as info; port: the
    // port it is plugged into, when known (usb::UsbDeviceInfo::port).
    void start(const DfuDeviceInfo &info, const QString &port = QString());
    // Starts switching node, which runs its application, into DFU mode and
    // then flashing it (NodeFlash::runFromApplication). Its result's
    // switchedFrom is node's interface path, by which running() lists it.
    void startFromApplication(const usb::UsbDeviceInfo &node);
    // The ports of the nodes started whose result has not been collected: a
    // device that appears there may be such a node changing mode.
    QSet<QString> busyPorts() const;
    // The nodes being flashed now, as discovery listed them.
    QList<DfuDeviceInfo> running() const;
    // Whether every worker started has been collected: none runs, and no
    // result waits for collect().
    bool empty() const;
    // Asks every worker, running or started later, to stop: waits end
    // within a second, a node switched from its application is not erased
    // from now on, and the nodes being written are finished (NodeFlash).
    // Callable from any thread.
    void stop();
    // The records of the nodes still running, as each stood when asked
    // (NodeControl): what each node may hold now. For a node cut off that
    // cannot end in time.
    QList<NodeResult> unfinished() const;

    // The results of the workers that finished, waiting up to timeoutMs for
    // the first one unless wake() is called meanwhile.
    QList<NodeResult> collect(int timeoutMs);
    // Ends a collect() that waits; callable from any thread.
    void wake();

private:
    struct Worker {
        DfuDeviceInfo info;
        QString port;
        std::shared_ptr<NodeControl> control;
        std::thread thread;
        bool done = false; // its result is in done_; the thread is ending
    };
    void finished(Worker *worker, NodeResult result);
    // Adds a worker for info and starts it on work(job, progress).
    using Work = std::function<NodeResult(const FlashJob &, const NodeProgress &, NodeControl *)>;
    void launch(const DfuDeviceInfo &info, const QString &port, Work work);

    const std::shared_ptr<usb::UsbTransport> transport_;
    const std::shared_ptr<VendorDriverPath> vendor_;
    const Progress progress_;
    // Shared with the workers' controls, which may be asked after a worker ended.
    const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex mutex_;
    std::shared_ptr<const FlashJob> job_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::list<Worker> workers_; // started and not yet joined, in start order
    QList<NodeResult> done_;    // finished, not yet collected
};
