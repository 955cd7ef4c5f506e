/*
 * Carries USB requests from a claimed link to its simulated node and turns the node's outcomes
 * into transport errors. The link remembers the node's connection number when it is made; send and
 * resetDevice compare it under the port's mutex, so a link to an earlier appearance gets NoDevice.
 * Destroying the link gives up both the claim and the node's acquisition.
 */
#include "usb/simulated/SimulatedDeviceLink.h"

#include "simnode/SimulatedNode.h"
#include "usb/UsbStandard.h"

#include <thread>

namespace {

usb::TransferResult resultFrom(const simnode::Result &result)
{
    usb::TransferResult out;
    switch (result.outcome) {
    // Only a successful request reports a byte count; the other outcomes set just the error.
    case simnode::Outcome::Ok:
        out.transferred = result.transferred;
        break;
    case simnode::Outcome::Stall:
        out.error = usb::UsbError::Stall;
        break;
    case simnode::Outcome::Timeout:
        out.error = usb::UsbError::Timeout;
        break;
    case simnode::Outcome::NoDevice:
        out.error = usb::UsbError::NoDevice;
        break;
    }
    return out;
}

} // namespace

SimulatedDeviceLink::SimulatedDeviceLink(std::shared_ptr<SimulatedPort> port)
    : port_(std::move(port))
    , connection_(port_->node->connection())
{
    port_->claimed = true;
    ++port_->opens;
}

SimulatedDeviceLink::~SimulatedDeviceLink()
{
    // The lock is released before port_ is destroyed, so the mutex outlives it. The thread
    // destroying the link must not hold this mutex already.
    std::lock_guard<std::mutex> lock(port_->mutex);
    port_->claimed = false;
    port_->node->release(); // other processes may take the node now
}

usb::TransferResult SimulatedDeviceLink::control(const usb::ControlSetup &setup, uint8_t *data,
                                                 unsigned)
{
    const simnode::Request request{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                   setup.wLength};
    return resultFrom(send(request, data));
}

usb::UsbError SimulatedDeviceLink::setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting)
{
    const simnode::Request request{usb::USB_RECIPIENT_INTERFACE, usb::USB_REQ_SET_INTERFACE,
                                   alternateSetting, interfaceNumber, 0};
    return resultFrom(send(request, nullptr)).error;
}

usb::UsbError SimulatedDeviceLink::resetDevice()
{
    std::lock_guard<std::mutex> lock(port_->mutex);
    simnode::SimulatedNode &node = *port_->node;
    if (node.connection() != connection_ || !node.usbReset())
        return usb::UsbError::NoDevice;
    // A changed connection number means the reset made the node re-enumerate: a link made at 3
    // that finds 4 answers NotFound.
    return node.connection() == connection_ && node.present() ? usb::UsbError::None : usb::UsbError::NotFound;
}

simnode::Result SimulatedDeviceLink::send(const simnode::Request &request, uint8_t *data)
{
    std::unique_lock<std::mutex> lock(port_->mutex);
    for (;;) {
        // Checked on each pass, because the node may re-enumerate while the mutex is free during
        // the sleep.
        if (port_->node->connection() != connection_)
            return {simnode::Outcome::NoDevice, 0}; // the node re-enumerated as another device
        const auto until = port_->node->heldUntil();
        // A default time point means the node is not held, and the request runs under the same
        // lock as both checks.
        if (until == std::chrono::steady_clock::time_point())
            return port_->node->control(request, data);
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
    }
}
