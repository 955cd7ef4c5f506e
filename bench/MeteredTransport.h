#pragma once
// A transport that passes every call to another one (the simulated nodes)
// and books what the callee costs to the node's side: the time spent in it,
// and its heap allocations (see AllocationCounter). What remains of the
// process's cost is the updater's own, the part a real node would leave to
// the host. The time is read from CLOCK_MONOTONIC (tens of nanoseconds per
// read, where a thread CPU clock would cost a system call): at real-time
// scale 0 a node never waits, so its time is CPU time.
//
// Used from one thread at a time, like the transport it wraps.

#include "usb/UsbTransport.h"

#include <cstdint>
#include <memory>

class MeteredTransport : public usb::UsbTransport {
public:
    explicit MeteredTransport(std::shared_ptr<usb::UsbTransport> inner);

    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;

    // Time spent inside the wrapped transport's links so far, in nanoseconds.
    uint64_t nodeCpuNs() const { return *nodeCpuNs_; }

    // Books the lifetime of one object to the node's side (RAII); the
    // clock is read once at each end.
    class NodeScope {
    public:
        explicit NodeScope(uint64_t &cpuNs);
        ~NodeScope();
        NodeScope(const NodeScope &) = delete;
        NodeScope &operator=(const NodeScope &) = delete;

    private:
        uint64_t &cpuNs_;
        uint64_t startNs_;
        bool wasNodeSide_;
    };

private:
    std::shared_ptr<usb::UsbTransport> inner_;
    // Shared with the links, which may outlive a copy of the counter's owner.
    std::shared_ptr<uint64_t> nodeCpuNs_;
};
