/*
 * Runs the flash of each node on its own thread and hands the results back through a queue guarded
 * by mutex_. start() lists the path as running and launches the thread, which ends with
 * finished(): that takes the path off the running list, queues the result and wakes collect(),
 * which joins the thread.
 */
#include "cli/NodeWorkers.h"

#include "cli/NodeBoard.h"
#include "cli/NodeFlash.h"

NodeWorkers::NodeWorkers(std::shared_ptr<usb::UsbTransport> transport, const FlashJob &job, NodeBoard &board)
    : transport_(std::move(transport))
    , job_(job)
    , board_(board)
{
}

NodeWorkers::~NodeWorkers()
{
    // Joined without holding mutex_: a worker still flashing needs that lock in finished() before
    // its thread can end.
    for (auto &[path, thread] : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void NodeWorkers::start(const DfuDeviceInfo &info)
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_[info.path] = info;
    const QString path = info.path;
    auto &slot = threads_[path];
    if (slot.joinable())
        slot.join(); // an earlier worker for this path, finished but not collected
    // The new thread cannot get through finished() while start() holds mutex_, so the slot already
    // owns the thread when collect() finds its result.
    slot = std::thread([this, path] {
        const NodeProgress progress = [this, path](const QString &phase, int done, int total) {
            board_.progress(path, phase, done, total);
        };
        finished(NodeFlash::run(transport_, path, job_, progress));
    });
}

QList<DfuDeviceInfo> NodeWorkers::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<DfuDeviceInfo> list;
    for (const auto &[path, info] : running_)
        list.append(info);
    return list;
}

void NodeWorkers::finished(NodeResult result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(result.path);
    done_.append(std::move(result));
    changed_.notify_all();
}

QList<NodeResult> NodeWorkers::collect(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A wake() made before this wait is remembered in woken_ and ends it at once; after a timeout
    // the list returned is empty.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !done_.isEmpty() || woken_; });
    woken_ = false;
    QList<NodeResult> results;
    results.swap(done_);
    for (const NodeResult &result : results) {
        auto thread = threads_.find(result.path);
        if (thread != threads_.end() && thread->second.joinable()) {
            thread->second.join(); // it has returned from finished(), or is about to
            threads_.erase(thread);
        }
    }
    return results;
}

void NodeWorkers::wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}
