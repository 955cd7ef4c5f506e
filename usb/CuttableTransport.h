#pragma once
// A transport over another whose traffic can be cut off at once, from any
// thread: after cut() every control transfer and SET_INTERFACE of its links
// fails with UsbError::Io without reaching the device, and opens fail with
// NotFound. For a program that must stop talking to its nodes now (a second
// Ctrl-C) and still end in order, so that the layers below close as they
// should (libusb is exited, simulated nodes save their memory). A request
// already under way when cut() is called runs to its end.

#include "usb/UsbTransport.h"

#include <atomic>
#include <memory>

namespace usb {

class CuttableTransport : public UsbTransport {
public:
    explicit CuttableTransport(std::shared_ptr<UsbTransport> inner);

    void cut() { cut_->store(true); }
    // The transport it passes traffic to (for what lives beside the devices,
    // such as simulated nodes' Art-Net side).
    const std::shared_ptr<UsbTransport> &inner() const { return inner_; }
    bool isCut() const { return cut_->load(); }

    std::unique_ptr<ArrivalWatch> watchArrivals(std::function<void()> onChange) override;
    std::vector<DfuInterfaceInfo> listDfuInterfaces() override;
    std::unique_ptr<UsbDeviceLink> open(const std::string &path, UsbError *error) override;
    std::string keepState() override;
    std::string keepDeviceState(const std::string &path) override;

private:
    std::shared_ptr<UsbTransport> inner_;
    // Shared with the links, which may outlive a moment of the transport's use.
    std::shared_ptr<std::atomic<bool>> cut_;
};

} // namespace usb
