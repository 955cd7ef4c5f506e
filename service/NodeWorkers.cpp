/*
 * Runs each node's flash on a thread of its own and hands the results back through one queue.
 * start() and startFromApplication() wrap the flash as a function for launch(), whose thread runs
 * it without the lock and ends in finished(). That queues the result and wakes collect(), which
 * returns the results and joins their threads. mutex_ guards the worker list, the queue, the
 * current job and the wake flag; the stop flag is atomic and needs no lock.
 */
#include "service/NodeWorkers.h"

#include "service/NodeFlash.h"
#include "usb/UsbTransport.h"

NodeWorkers::NodeWorkers(std::shared_ptr<usb::UsbTransport> transport, std::shared_ptr<const FlashJob> job,
                         Progress progress, std::shared_ptr<VendorDriverPath> vendor)
    : transport_(std::move(transport))
    , vendor_(std::move(vendor))
    , progress_(std::move(progress))
    , job_(std::move(job))
{
}

NodeWorkers::~NodeWorkers()
{
    // The lock must not be taken here: a worker still running needs it in finished(), and the join
    // would then wait forever. Nothing asks the workers to stop either, so without an earlier
    // stop() this lasts as long as their flashes do.
    for (Worker &worker : workers_) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

void NodeWorkers::setJob(std::shared_ptr<const FlashJob> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
}

void NodeWorkers::start(const DfuDeviceInfo &info, const QString &port)
{
    const std::shared_ptr<usb::UsbTransport> transport = transport_;
    const std::shared_ptr<VendorDriverPath> vendor = vendor_;
    // Built from the raw characters to get a buffer of its own, for the reason given in launch().
    const QString path(info.path.constData(), info.path.size());
    launch(info, port, [transport, vendor, path](const FlashJob &job, const NodeProgress &progress, NodeControl *control) {
        return NodeFlash::run(transport, path, job, progress, control, vendor);
    });
}

void NodeWorkers::startFromApplication(const usb::UsbDeviceInfo &node)
{
    // There is no DFU listing for this node yet, so an entry is made from its run-time interface;
    // running() and the progress calls then name it by that path.
    DfuDeviceInfo info;
    info.path = QString::fromStdString(node.interfacePath);
    info.serial = QString::fromStdString(node.serial);
    info.description = QString::fromStdU16String(node.description);
    const std::shared_ptr<usb::UsbTransport> transport = transport_;
    const std::shared_ptr<VendorDriverPath> vendor = vendor_;
    launch(info, QString::fromStdString(node.port),
           [transport, vendor, node](const FlashJob &job, const NodeProgress &progress, NodeControl *control) {
               return NodeFlash::runFromApplication(transport, node, job, progress, control, vendor);
           });
}

void NodeWorkers::launch(const DfuDeviceInfo &info, const QString &port, Work work)
{
    // Held until the thread object is stored in the worker. A flash that ends at once waits in
    // finished() until then, so collect() cannot find a worker marked done whose thread is not
    // there to join.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<std::atomic<bool>> stopped = stopped_;
    // The control holds the flag itself and not this object, so it can still be asked after the
    // workers are gone.
    auto control = std::make_shared<NodeControl>([stopped] { return stopped->load(); });
    workers_.push_back(Worker{info, port, control, std::thread(), false});
    Worker *worker = &workers_.back(); // list elements stay where they are
    // The texts that cross between the threads are copies of their own, not
    // shared data: a string's last reference may then be dropped inside Qt's
    // library, out of ThreadSanitizer's sight, and a later free on the other
    // thread would look like a race.
    const auto own = [](const QString &text) { return QString(text.constData(), text.size()); };
    // job_ is copied here under the lock, so a later setJob() does not reach this node.
    worker->thread = std::thread([this, worker, own, control, path = own(info.path), job = job_, work = std::move(work)] {
        NodeProgress progress;
        // The inner function refers to the thread's own path, which outlives the call to work().
        // progress_ is called without the lock and from several threads at once when several nodes
        // run, so it must cope with that.
        if (progress_)
            progress = [this, &path, own](const QString &phase, int done, int total) {
                progress_(own(path), own(phase), done, total);
            };
        finished(worker, work(*job, progress, control.get()));
    });
}

QSet<QString> NodeWorkers::busyPorts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QSet<QString> ports;
    for (const Worker &worker : workers_) {
        // Finished workers count too, unlike in running(): the port stays busy until collect() has
        // removed the worker.
        if (!worker.port.isEmpty())
            ports.insert(worker.port);
    }
    return ports;
}

QList<DfuDeviceInfo> NodeWorkers::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<DfuDeviceInfo> list;
    for (const Worker &worker : workers_) {
        if (!worker.done)
            list.append(worker.info);
    }
    return list;
}

bool NodeWorkers::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.empty() && done_.isEmpty();
}

void NodeWorkers::stop()
{
    // This does not wake collect(), which goes on waiting for a result, a wake() or its timeout.
    stopped_->store(true);
}

QList<NodeResult> NodeWorkers::unfinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<NodeResult> list;
    for (const Worker &worker : workers_) {
        if (worker.done)
            continue;
        NodeResult result;
        // Before the flash has noted a record, the listing's names are all there is. The other
        // fields keep their defaults, among them outcome Failed and node state "unchanged".
        if (worker.control->hasRecord()) {
            result = worker.control->record();
        } else {
            result.path = worker.info.path;
            result.serial = worker.info.serial;
            result.description = worker.info.description;
        }
        list.append(result);
    }
    return list;
}

void NodeWorkers::finished(Worker *worker, NodeResult result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock as the queued result, so collect() sees both or neither, and
    // running() drops the node at the moment its result is ready.
    worker->done = true;
    result.port = QString(worker->port.constData(), worker->port.size());
    done_.append(std::move(result));
    changed_.notify_all();
}

QList<NodeResult> NodeWorkers::collect(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before waiting, so results already queued return at once, and a
    // wake() made before this call ends it just the same. On timeout the list comes back empty.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !done_.isEmpty() || woken_; });
    // One wake() ends one collect(), even if a result arrived at the same time.
    woken_ = false;
    QList<NodeResult> results;
    results.swap(done_);
    // A finished worker needs the lock no more: joining it here cannot wait long.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            // The join has to come before the erase: destroying a thread that is still joinable
            // ends the program.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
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
