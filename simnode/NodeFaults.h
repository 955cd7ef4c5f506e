#pragma once
// The faults a node description injects, prepared for quick checks on the
// request path (no allocation per request).

#include "simnode/NodeDescription.h"

#include <cstdint>
#include <vector>

namespace simnode {

class NodeFaults {
public:
    explicit NodeFaults(const std::vector<Fault> &faults);

    // Control requests and GETSTATUS requests are numbered from 1.
    bool stallsRequest(uint64_t request) const;
    bool unplugsAt(uint64_t request) const;
    bool shortensStatus(uint64_t getStatus) const;

    // The status that refuses an operation of kind op (Erase or Write) on
    // [address, address + length); 0 (OK) when no fault refuses it.
    uint8_t refusal(FaultOperation op, uint64_t address, uint64_t length) const;
    // The addresses of every refuse fault of kind op, with their statuses.
    const std::vector<Fault> &refusals() const { return refusals_; }
    // True once: for the first operation of kind op (Erase, Write, or
    // neither: pass Any) when a stuck fault covers it; the fault is spent.
    bool takeStuck(FaultOperation op);
    // Addresses whose block is stored with a flipped bit.
    const std::vector<uint32_t> &corruptions() const { return corruptions_; }
    // The application drops off the bus on DETACH before it acknowledges it.
    bool detachUnanswered() const { return detachUnanswered_; }
    // A USB reset does nothing (what WinUSB's reset does to a device).
    bool resetIgnored() const { return resetIgnored_; }

private:
    std::vector<uint64_t> stalls_;
    uint64_t unplug_ = 0; // 0: never
    std::vector<uint64_t> shortStatus_;
    std::vector<Fault> refusals_;
    std::vector<Fault> stuck_;
    std::vector<uint32_t> corruptions_;
    bool detachUnanswered_ = false;
    bool resetIgnored_ = false;
};

} // namespace simnode
