#pragma once
// A claimed DFU interface of a simulated node: control transfers go straight
// to the node, in this process and on the calling thread.

#include "simnode/ControlRequest.h"
#include "usb/UsbTransport.h"

#include <memory>
#include <mutex>

namespace simnode {
class SimulatedNode;
}

// One node on the simulated bus, shared by the transport and the link that
// has claimed it, so that a link keeps its node alive. Whoever touches the
// node or the claim holds mutex; nobody holds it while a node's modelled
// time passes in real time, so listing and other nodes never wait on a
// node that is busy.
struct SimulatedPort {
    std::mutex mutex;
    std::unique_ptr<simnode::SimulatedNode> node;
    bool claimed = false; // a link holds the node's interface
    int opens = 0;        // links made so far
};

class SimulatedDeviceLink : public usb::UsbDeviceLink {
public:
    // Claims the port's interface on the node's present connection; the port
    // must not be claimed already. The caller holds the port's mutex.
    explicit SimulatedDeviceLink(std::shared_ptr<SimulatedPort> port);
    // Releases the claim; the node stays as it is.
    ~SimulatedDeviceLink() override;
    SimulatedDeviceLink(const SimulatedDeviceLink &) = delete;
    SimulatedDeviceLink &operator=(const SimulatedDeviceLink &) = delete;

    // The node keeps a virtual clock, so timeoutMs bounds nothing here; a
    // node that models a time-out answers Timeout itself. A request the node
    // would hold (real-time scale) waits outside the port's mutex first.
    usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data,
                                unsigned timeoutMs) override;
    // A standard SET_INTERFACE request to the node.
    usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    uint8_t interfaceNumber() const override { return 0; } // a node has one interface
    // The node's USB reset: NotFound when it made the node change mode (it
    // re-enumerates as another device), NoDevice when the node was gone.
    usb::UsbError resetDevice() override;

private:
    // One request to the node, under the port's mutex once the node is ready.
    simnode::Result send(const simnode::Request &request, uint8_t *data);

    std::shared_ptr<SimulatedPort> port_;
    uint32_t connection_; // the node's appearance on the bus this link was opened to
};
