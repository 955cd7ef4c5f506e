#pragma once
// The simulated nodes that this stand-in for libusb presents as USB devices.
// One set per process, shared by every libusb context, so that a node which
// left DFU mode stays gone for the rest of the process, as a real device that
// jumped to its application would.
//
// Node k (counting from 0 in the description) sits on bus 1, port k + 1. Its
// first appearance has device address k + 2 (address 1 being the root
// hub's); each change of mode brings it back at the next free address, as a
// host numbers a device that arrives.

#include "simnode/SimulatedNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vusb {

class VirtualBus {
public:
    // The process's bus. Its nodes are flushed (state and statistics files)
    // when the process ends.
    static VirtualBus &instance();

    // Every entry point of the library holds this lock while it touches a
    // node or a libusb object, so the library may be called from any thread.
    std::mutex &mutex() { return mutex_; }

    // Loads the nodes that ARTNET_VIRTUAL_USB describes (a personality name or
    // the path of a JSON description) the first time it is called; later
    // calls repeat the first outcome. No variable, or an empty one, gives an
    // empty bus. False with *error set when the description is wrong; then
    // the bus holds no node. Caller holds mutex().
    bool start(std::string *error);

    std::size_t nodeCount() const { return nodes_.size(); }
    // The interfaces of node `index` claimed by any handle of any context in
    // this process (bit n: interface n), as the kernel tracks them per device.
    uint32_t &claims(std::size_t index)
    {
        if (claims_.size() <= index)
            claims_.resize(index + 1, 0);
        return claims_[index];
    }
    simnode::SimulatedNode &node(std::size_t index) { return *nodes_[index]; }

    static constexpr uint8_t BUS_NUMBER = 1;
    static uint8_t portNumber(std::size_t index) { return uint8_t(index + 1); }
    // The address of a node's appearance on the bus. Caller holds mutex().
    uint8_t deviceAddress(std::size_t index, uint32_t connection);

    // Writes every node's state and statistics files now. Caller holds mutex().
    void flush();

    ~VirtualBus();

private:
    VirtualBus() = default;

    std::mutex mutex_;
    bool started_ = false;
    std::string error_;
    std::vector<std::unique_ptr<simnode::SimulatedNode>> nodes_;
    std::vector<uint32_t> claims_;
    struct Address {
        uint32_t connection = 0;
        uint8_t address = 0;
    };
    std::vector<Address> addresses_; // by node: its present appearance's address
    uint8_t lastAddress_ = 0;        // the last address given to a returning node
};

} // namespace vusb
