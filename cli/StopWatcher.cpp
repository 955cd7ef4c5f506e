#include "cli/StopWatcher.h"

#include "cli/ConsoleControl.h"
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
}

DfuBackend cuttable(const DfuBackend &backend)
{
    if (!backend.transport)
        return backend;
    DfuBackend cut = DfuBackend::overTransport(std::make_shared<usb::CuttableTransport>(backend.transport),
                                               backend.name, backend.vendor);
    cut.error = backend.error;
    return cut;
}
