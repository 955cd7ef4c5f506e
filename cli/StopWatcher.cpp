#include "cli/StopWatcher.h"

#include "cli/ConsoleControl.h"
#include "service/ExitCode.h"
#include "dfu/CuttableDfuLibrary.h"
#include "usb/CuttableTransport.h"

#include <chrono>
#include <cstdio>

namespace {
// How often the stop requests are looked at.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);
} // namespace

StopWatcher::StopWatcher(const DfuBackend &backend, QString notice)
    : backend_(backend)
    , notice_(std::move(notice))
    , thread_([this] { watch(); })
{
}

StopWatcher::~StopWatcher()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    ended_.notify_all();
    thread_.join();
}

void StopWatcher::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_ && answered_ < 2) {
        ended_.wait_for(lock, POLL_INTERVAL, [this] { return ending_; });
        const int stops = ConsoleControl::interruptCount();
        if (stops >= 1)
            noticeOnce();
        if (stops >= 2 && answered_ < 2) {
            cut_.store(true);
            cutOffDevices(backend_);
        }
        answered_ = qMax(answered_, qMin(stops, 2));
    }
    // Cut off: the work ends at its next request, unless one hangs.
    if (answered_ >= 2 && !ended_.wait_for(lock, std::chrono::milliseconds(CUT_GRACE_MS), [this] { return ending_; }))
        giveUp();
}

void StopWatcher::setCutRecord(std::function<QString()> record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cutRecord_ = std::move(record);
}

void StopWatcher::giveUp()
{
    const QString held = cutRecord_ ? cutRecord_()
                                    : QStringLiteral("interrupted by a second Ctrl-C: what the node holds is not known; "
                                                     "it stays in DFU mode");
    std::fprintf(stderr, "artnet-dfu: the node: %s\n", held.toLocal8Bit().constData());
    std::fprintf(stderr, "artnet-dfu: stopped at once; the node did not answer in time\n");
    // Simulated nodes save what they hold now, as they would at a normal end.
    const QString unkept = backend_.keepState();
    if (!unkept.isEmpty())
        std::fprintf(stderr, "artnet-dfu: %s\n", unkept.toLocal8Bit().constData());
    std::fflush(stderr);
    std::fflush(stdout);
    // The main thread is blocked in a device call: nothing is left to tidy.
    ConsoleControl::endNow(int(ExitCode::Interrupted));
}

void StopWatcher::noticeOnce()
{
    // stderr takes whole lines; the main thread's own output goes to the
    // streams it holds and is flushed line by line too.
    if (answered_ >= 1)
        return;
    std::fprintf(stderr, "artnet-dfu: %s\n", notice_.toLocal8Bit().constData());
    std::fflush(stderr);
    answered_ = 1;
}

bool StopWatcher::stopped()
{
    if (!requested())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    noticeOnce(); // before the caller says how it stopped
    return true;
}

bool StopWatcher::begin(const QString &notice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The watch prints under the same lock: a request it saw is seen here.
    if (requested()) {
        noticeOnce();
        return false;
    }
    notice_ = notice;
    return true;
}

bool StopWatcher::requested()
{
    return ConsoleControl::interruptCount() >= 1;
}

void cutOffDevices(const DfuBackend &backend)
{
    if (auto transport = std::dynamic_pointer_cast<usb::CuttableTransport>(backend.transport))
        transport->cut();
    if (auto library = std::dynamic_pointer_cast<CuttableDfuLibrary>(backend.vendor ? backend.vendor->library : nullptr))
        library->cut();
}

DfuBackend cuttable(const DfuBackend &backend)
{
    // The vendor way's library is wrapped where it lives, so that the layers
    // made from this backend later (each worker's, DfuBackend::forNode) share
    // the one that is cut. Done once, before any layers use it.
    if (backend.vendor && backend.vendor->library
        && !std::dynamic_pointer_cast<CuttableDfuLibrary>(backend.vendor->library))
        backend.vendor->library = std::make_shared<CuttableDfuLibrary>(backend.vendor->library);
    if (!backend.transport && !backend.vendor)
        return backend;
    DfuBackend cut = DfuBackend::overTransport(
        backend.transport ? std::make_shared<usb::CuttableTransport>(backend.transport) : nullptr, backend.name,
        backend.vendor);
    cut.error = backend.error;
    return cut;
}
