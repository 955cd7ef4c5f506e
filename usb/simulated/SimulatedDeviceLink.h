#pragma once
// A claimed DFU interface of a simulated node: control transfers go straight
// to the node, in this process and on the calling thread.

#include "usb/UsbTransport.h"

#include <memory>

namespace simnode {
class SimulatedNode;
}

// One node on the simulated bus, shared by the transport and the link that
// has claimed it, so that a link keeps its node alive.
struct SimulatedPort {
    std::unique_ptr<simnode::SimulatedNode> node;
    bool claimed = false; // a link holds the node's interface
};

class SimulatedDeviceLink : public usb::UsbDeviceLink {
public:
    // Claims the port's interface; the port must not be claimed already.
    explicit SimulatedDeviceLink(std::shared_ptr<SimulatedPort> port);
    // Releases the claim; the node stays as it is.
    ~SimulatedDeviceLink() override;
    SimulatedDeviceLink(const SimulatedDeviceLink &) = delete;
    SimulatedDeviceLink &operator=(const SimulatedDeviceLink &) = delete;

    // The node keeps a virtual clock, so timeoutMs bounds nothing here; a
    // node that models a time-out answers Timeout itself.
    usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data,
                                unsigned timeoutMs) override;
    // A standard SET_INTERFACE request to the node.
    usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    uint8_t interfaceNumber() const override { return 0; } // a node has one interface

private:
    std::shared_ptr<SimulatedPort> port_;
};
