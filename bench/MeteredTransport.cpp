/*
 * Wraps a transport so that work done in an opened link is charged to the node. Opening yields a
 * link that holds the real one, and its transfers, alternate-setting changes and destruction each
 * run inside a scope object that marks allocations as the node's and adds the elapsed time to one
 * total. Transport and links share ownership of that total, so a link can still add to it after
 * the transport is gone.
 */
#include "bench/MeteredTransport.h"

#include "bench/AllocationCounter.h"

#include <ctime>

namespace {

uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

class MeteredLink : public usb::UsbDeviceLink {
public:
    MeteredLink(std::unique_ptr<usb::UsbDeviceLink> inner, std::shared_ptr<uint64_t> cpuNs)
        : inner_(std::move(inner))
        , cpuNs_(std::move(cpuNs))
    {
    }
    ~MeteredLink() override
    {
        // The inner link is reset by hand while the scope is alive; left to member destruction, it
        // would go after the scope had ended and its cost would fall to the host.
        MeteredTransport::NodeScope scope(*cpuNs_);
        inner_.reset();
    }

    usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data, unsigned timeoutMs) override
    {
        MeteredTransport::NodeScope scope(*cpuNs_);
        return inner_->control(setup, data, timeoutMs);
    }
    usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override
    {
        MeteredTransport::NodeScope scope(*cpuNs_);
        return inner_->setAltSetting(interfaceNumber, alternateSetting);
    }
    uint8_t interfaceNumber() const override { return inner_->interfaceNumber(); }

private:
    std::unique_ptr<usb::UsbDeviceLink> inner_;
    std::shared_ptr<uint64_t> cpuNs_;
};

} // namespace

MeteredTransport::NodeScope::NodeScope(uint64_t &cpuNs)
    : cpuNs_(cpuNs)
    , startNs_(monotonicNs())
    , wasNodeSide_(AllocationCounter::nodeSide())
{
    AllocationCounter::setNodeSide(true);
}

MeteredTransport::NodeScope::~NodeScope()
{
    // Puts back the earlier side instead of clearing it, so a scope inside another leaves the
    // outer one's marking intact.
    AllocationCounter::setNodeSide(wasNodeSide_);
    cpuNs_ += monotonicNs() - startNs_;
}

MeteredTransport::MeteredTransport(std::shared_ptr<usb::UsbTransport> inner)
    : inner_(std::move(inner))
    , nodeCpuNs_(std::make_shared<uint64_t>(0))
{
}

std::vector<usb::DfuInterfaceInfo> MeteredTransport::listDfuInterfaces()
{
    // Listing builds the host's own records, so it stays on the host's side.
    return inner_->listDfuInterfaces();
}

std::unique_ptr<usb::UsbDeviceLink> MeteredTransport::open(const std::string &path, usb::UsbError *error)
{
    // Opening runs outside any scope, so its cost counts as the host's.
    std::unique_ptr<usb::UsbDeviceLink> link = inner_->open(path, error);
    if (!link)
        return nullptr;
    return std::make_unique<MeteredLink>(std::move(link), nodeCpuNs_);
}
