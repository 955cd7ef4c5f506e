#pragma once
// The DFU run-time interface of a node's application (USB DFU 1.1, appendix
// A.1, states appIDLE and appDETACH): DETACH starts the detach timer,
// GETSTATUS and GETSTATE answer the state (or stall, when the description
// says the application does not implement them), everything else stalls.
// What a DETACH leads to (re-enumerating by itself, or waiting for a USB
// reset) is the node's change of mode, not this interface's.

#include "simnode/ControlRequest.h"
#include "simnode/NodeDescription.h"
#include "simnode/NodeTiming.h"

#include <chrono>
#include <cstdint>

namespace simnode {

class RuntimeDfu {
public:
    RuntimeDfu(const NodeConfig &config, const NodeClock &clock);

    // One DFU class request to the run-time interface.
    Result handle(const Request &request, uint8_t *data);
    // appIDLE, or appDETACH while the detach timer runs.
    uint8_t state();
    // True once after a DETACH was accepted; the node then detaches by
    // itself (bitWillDetach) or waits for a reset.
    bool takeDetach();
    // Whether a USB reset now finds the node in appDETACH within its timer:
    // then it enters DFU mode.
    bool resetEntersDfu() { return state() == 1; }

private:
    Result status(const Request &request, uint8_t *data);

    const NodeConfig &config_;
    const NodeClock &clock_;
    bool detaching_ = false;
    bool detached_ = false; // see takeDetach()
    // When the detach timer runs out: on the virtual clock at a real-time
    // scale of 0, in real time above it.
    uint64_t timerEndUs_ = 0;
    std::chrono::steady_clock::time_point timerEnd_{};
};

} // namespace simnode
