#pragma once
// One USB control transfer as the simulated device sees it, and its outcome.

#include <cstdint>

namespace simnode {

struct Request { // the SETUP packet
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

enum class Outcome {
    Ok,       // the request completed; Result::transferred bytes moved in the data stage
    Stall,    // the device stalled the control pipe
    Timeout,  // the device did not answer in time
    NoDevice, // the device is gone (it left DFU mode, or it was unplugged)
};

struct Result {
    Outcome outcome = Outcome::Ok;
    int transferred = 0;
};

} // namespace simnode
