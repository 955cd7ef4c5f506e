#pragma once
// The USB transport over simulated nodes in this process: each node that a
// description names is one device with one DFU interface, listed with the
// path "sim:<n>" (n counting the nodes from 0 in description order).
//
// The nodes live as long as the transport (and a link that claimed one), so
// a second scan sees the same node with the same memory. A node that runs
// its application is listed by listDevices() only, under the same path; a
// link opened before a change of mode finds the device gone. A node's interface can be claimed by one link at a time; a
// second open fails with Busy until the first link is destroyed.
//
// Thread-safe: listing and opening may run on any thread while links on
// other threads talk to their nodes (each node behind its port's mutex).

#include "usb/UsbTransport.h"
#include "simnode/NodeDescription.h"
#include "usb/simulated/SimulatedDeviceLink.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimulatedTransport : public usb::UsbTransport {
public:
    // The nodes that description names: a personality name ("zemvar-node",
    // "stm32f4-rom") or the path of a JSON description file. Null with
    // *error (when given) set to the reason when it cannot be read.
    static std::shared_ptr<SimulatedTransport> create(const std::string &description,
                                                      std::string *error);
    ~SimulatedTransport() override;

    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    // Each node present, its port being its path.
    std::vector<usb::UsbDeviceInfo> listDevices() override;
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;
    // A node that runs its application, through its run-time interface.
    std::unique_ptr<usb::UsbDeviceLink> openRuntime(const std::string &path, usb::UsbError *error) override;
    // Writes every node's state and statistics files now (a node that left
    // or was unplugged tried already; its failure is reported here).
    std::string keepState() override;
    std::string keepDeviceState(const std::string &path) override;

    // Direct access to the nodes for tests and tools: node index (from 0),
    // null past the last one. Not while a link on another thread uses it.
    simnode::SimulatedNode *node(int index) const;
    int nodeCount() const { return int(ports_.size()); }
    // How many times node index was opened, and whether a link holds it now.
    // Safe while links on other threads use the nodes.
    int opens(int index) const;
    bool claimed(int index) const;
    // Calls fn with node index under its port's lock, so that it may read
    // the node while links on other threads use it (the node's Art-Net side
    // does). Does nothing past the last node.
    void withNode(int index, const std::function<void(simnode::SimulatedNode &)> &fn) const;
    // The path under which node index is listed.
    static std::string pathOf(int index);

private:
    SimulatedTransport() = default;
    std::unique_ptr<usb::UsbDeviceLink> openIn(const std::string &path, simnode::NodeMode mode, usb::UsbError *error);

    std::vector<std::shared_ptr<SimulatedPort>> ports_;
};
