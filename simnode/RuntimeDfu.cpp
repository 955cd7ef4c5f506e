#include "simnode/RuntimeDfu.h"

#include "simnode/DfuDefinitions.h"

#include <algorithm>
#include <cstring>

namespace simnode {

RuntimeDfu::RuntimeDfu(const NodeConfig &config, const NodeClock &clock)
    : config_(config)
    , clock_(clock)
{
}

uint8_t RuntimeDfu::state()
{
    if (detaching_) {
        const bool expired = config_.realtime > 0 ? std::chrono::steady_clock::now() >= timerEnd_
                                                  : clock_.nowUs >= timerEndUs_;
        if (expired)
            detaching_ = false; // no reset came in time: back to normal operation
    }
    return detaching_ ? appDETACH : appIDLE;
}

bool RuntimeDfu::takeDetach()
{
    const bool detached = detached_;
    detached_ = false;
    return detached;
}

Result RuntimeDfu::handle(const Request &r, uint8_t *data)
{
    const bool out = r.bmRequestType == DFU_REQUEST_OUT;
    const bool in = r.bmRequestType == DFU_REQUEST_IN;
    if (r.bRequest == DFU_DETACH && out && r.wLength == 0) {
        // wValue is how long the host will take to send its reset, in ms;
        // the node waits no longer than its own wDetachTimeOut.
        const uint64_t ms = std::min<uint64_t>(r.wValue, config_.detachTimeoutMs);
        timerEndUs_ = clock_.nowUs + ms * 1000;
        timerEnd_ = std::chrono::steady_clock::now()
            + std::chrono::microseconds(uint64_t(double(ms * 1000) * config_.realtime));
        detaching_ = true;
        detached_ = true;
        return {Outcome::Ok, 0};
    }
    if ((r.bRequest == DFU_GETSTATUS || r.bRequest == DFU_GETSTATE) && in)
        return status(r, data);
    // No transition: stall, and a pending detach is dropped (appIDLE).
    detaching_ = false;
    return {Outcome::Stall, 0};
}

Result RuntimeDfu::status(const Request &r, uint8_t *data)
{
    if (config_.application.runtimeStatus == RuntimeStatus::Stall)
        return {Outcome::Stall, 0};
    const uint8_t now = state();
    if (r.bRequest == DFU_GETSTATE) {
        const int n = std::min<int>(r.wLength, 1);
        if (n > 0)
            data[0] = now;
        return {Outcome::Ok, n};
    }
    const uint8_t reply[DFU_STATUS_LENGTH] = {OK, 0, 0, 0, now, 0};
    const int n = std::min<int>(r.wLength, DFU_STATUS_LENGTH);
    if (n > 0)
        std::memcpy(data, reply, size_t(n));
    return {Outcome::Ok, n};
}

} // namespace simnode
