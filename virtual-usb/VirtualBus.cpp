#include "virtual-usb/VirtualBus.h"

#include "simnode/NodeDescription.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vusb {

namespace {
constexpr const char *DESCRIPTION_VARIABLE = "ARTNET_VIRTUAL_USB";
// Device addresses are 7 bits wide and the first node takes address 2.
constexpr std::size_t MAX_NODES = 126;
} // namespace

VirtualBus &VirtualBus::instance()
{
    // Destroyed with the library's other statics, after the host program's
    // own, so a host that calls libusb_exit() from a destructor still finds it.
    static VirtualBus bus;
    return bus;
}

bool VirtualBus::start(std::string *error)
{
    if (!started_) {
        started_ = true;
        // A program that ends with quick_exit (threads still in requests)
        // runs no destructor and no libusb_exit: the nodes are saved here,
        // so that their files show what they hold at that end too. The
        // Windows C library has no quick_exit: a program there ends as
        // _Exit does, without this save.
#ifndef _WIN32
        std::at_quick_exit([] {
            VirtualBus &bus = instance();
            std::lock_guard<std::mutex> lock(bus.mutex_);
            bus.flush();
        });
#endif
        const char *value = std::getenv(DESCRIPTION_VARIABLE);
        if (value && *value) {
            try {
                std::vector<simnode::NodeConfig> configs = simnode::loadNodeDescriptions(value);
                if (configs.size() > MAX_NODES)
                    throw std::runtime_error("nodes: more than 126 nodes on one bus");
                std::vector<std::unique_ptr<simnode::SimulatedNode>> nodes;
                for (simnode::NodeConfig &config : configs)
                    nodes.push_back(std::make_unique<simnode::SimulatedNode>(std::move(config)));
                nodes_ = std::move(nodes);
            } catch (const std::exception &e) {
                error_ = std::string(DESCRIPTION_VARIABLE) + ": " + e.what();
            }
        }
    }
    if (!error_.empty() && error)
        *error = error_;
    return error_.empty();
}

uint8_t VirtualBus::deviceAddress(std::size_t index, uint32_t connection)
{
    constexpr uint8_t FIRST = 2, LAST = 127;
    if (addresses_.size() < nodes_.size())
        addresses_.resize(nodes_.size());
    Address &entry = addresses_[index];
    if (entry.connection == connection)
        return entry.address;
    if (connection <= 1) {
        entry = {connection, uint8_t(FIRST + index)};
        return entry.address;
    }
    if (lastAddress_ < FIRST + nodes_.size() - 1)
        lastAddress_ = uint8_t(FIRST + nodes_.size() - 1);
    // The next address after the last one given that no other node holds.
    for (int tries = 0; tries < LAST; ++tries) {
        lastAddress_ = lastAddress_ >= LAST ? FIRST : uint8_t(lastAddress_ + 1);
        bool used = false;
        for (std::size_t other = 0; other < addresses_.size(); ++other)
            used = used || (other != index && addresses_[other].address == lastAddress_);
        if (!used)
            break;
    }
    entry = {connection, lastAddress_};
    return entry.address;
}

void VirtualBus::flush()
{
    for (auto &node : nodes_) {
        try {
            node->flush();
        } catch (const std::exception &e) {
            // libusb_exit() has no way to report it; the next process would
            // silently see stale memory, so say so.
            std::fprintf(stderr, "virtual USB: %s\n", e.what());
        }
    }
}

VirtualBus::~VirtualBus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    flush();       // reports a file that cannot be written
    nodes_.clear(); // each node writes its files once more, silently
}

} // namespace vusb
