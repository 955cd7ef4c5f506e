/*
 * Offers a set of simulated nodes as a USB bus, each one a port with its own mutex. create() fills
 * ports_ before handing the transport out and nothing changes the vector afterwards, so it is
 * walked without a lock, while listing, opening and saving lock one port at a time. A node's index
 * makes its path, and openIn finds the node again by comparing that text. Opening acquires the
 * node and makes a link that shares its port.
 */
#include "usb/simulated/SimulatedTransport.h"

#include "simnode/NodeDescription.h"
#include "simnode/SimulatedNode.h"
#include "usb/UsbStandard.h"

#include <exception>

std::shared_ptr<SimulatedTransport> SimulatedTransport::create(const std::string &description,
                                                               std::string *error)
{
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<SimulatedTransport> transport(new SimulatedTransport);
    try {
        for (simnode::NodeConfig &config : simnode::loadNodeDescriptions(description)) {
            auto port = std::make_shared<SimulatedPort>();
            port->node = std::make_unique<simnode::SimulatedNode>(std::move(config));
            transport->ports_.push_back(std::move(port));
        }
    } catch (const std::exception &e) {
        // Any exception from loading or building a node ends here; the nodes built so far go with
        // the local transport, so the caller gets either the complete set or null.
        if (error)
            *error = "the simulated node description \"" + description + "\" is wrong: " + e.what();
        return nullptr;
    }
    return transport;
}

SimulatedTransport::~SimulatedTransport() = default;

std::string SimulatedTransport::pathOf(int index)
{
    // The index counts absent nodes too, so paths do not shift: with node 1 unplugged, the others
    // are still "sim:0" and "sim:2".
    return "sim:" + std::to_string(index);
}

simnode::SimulatedNode *SimulatedTransport::node(int index) const
{
    // Takes no lock, and the pointer is valid only as long as the node's port lives.
    return index >= 0 && index < nodeCount() ? ports_[size_t(index)]->node.get() : nullptr;
}

int SimulatedTransport::opens(int index) const
{
    if (index < 0 || index >= nodeCount())
        return 0;
    std::lock_guard<std::mutex> lock(ports_[size_t(index)]->mutex);
    return ports_[size_t(index)]->opens;
}

bool SimulatedTransport::claimed(int index) const
{
    if (index < 0 || index >= nodeCount())
        return false;
    std::lock_guard<std::mutex> lock(ports_[size_t(index)]->mutex);
    return ports_[size_t(index)]->claimed;
}

void SimulatedTransport::withNode(int index, const std::function<void(simnode::SimulatedNode &)> &fn) const
{
    if (index < 0 || index >= nodeCount())
        return;
    std::lock_guard<std::mutex> lock(ports_[size_t(index)]->mutex);
    // The mutex is not recursive: fn must not call opens(), claimed(), a listing or anything else
    // that locks this port, or the thread blocks on itself.
    fn(*ports_[size_t(index)]->node);
}

std::vector<usb::DfuInterfaceInfo> SimulatedTransport::listDfuInterfaces()
{
    std::vector<usb::DfuInterfaceInfo> list;
    for (int i = 0; i < nodeCount(); ++i) {
        std::lock_guard<std::mutex> lock(ports_[size_t(i)]->mutex);
        simnode::SimulatedNode &node = *ports_[size_t(i)]->node;
        // A node running its application is present but has no DFU-mode interface in its
        // descriptor, so it is left out here.
        if (!node.present() || usb::dfuModeInterfaces(node.configDescriptor()).empty())
            continue;
        const std::vector<uint8_t> device = node.deviceDescriptor();
        usb::DfuInterfaceInfo info;
        info.path = pathOf(i);
        // The device descriptor holds only the indexes of the strings; the texts come from the
        // node by index.
        info.description =
            usb::utf8ToUtf16(node.stringDescriptor(device[usb::USB_DEVICE_I_PRODUCT_OFFSET]));
        info.serial = node.stringDescriptor(device[usb::USB_DEVICE_I_SERIAL_OFFSET]);
        info.vendorId = node.config().vendorId;
        info.productId = node.config().productId;
        list.push_back(std::move(info));
    }
    return list;
}

std::vector<usb::UsbDeviceInfo> SimulatedTransport::listDevices()
{
    std::vector<usb::UsbDeviceInfo> list;
    for (int i = 0; i < nodeCount(); ++i) {
        std::lock_guard<std::mutex> lock(ports_[size_t(i)]->mutex);
        simnode::SimulatedNode &node = *ports_[size_t(i)]->node;
        if (!node.present())
            continue;
        const std::vector<uint8_t> config = node.configDescriptor();
        const std::vector<uint8_t> device = node.deviceDescriptor();
        usb::UsbDeviceInfo info;
        info.port = pathOf(i);
        // The connection number lets a caller tell a node that re-enumerated from the same one
        // before, as its port text stays the same.
        info.arrival = node.connection();
        // The IDs lie in the device descriptor low byte first: 0x34 at offset 8 and 0x12 at offset
        // 9 give 0x1234.
        info.vendorId = uint16_t(device[8] | device[9] << 8);
        info.productId = uint16_t(device[10] | device[11] << 8);
        info.serial = node.stringDescriptor(device[usb::USB_DEVICE_I_SERIAL_OFFSET]);
        info.description = usb::utf8ToUtf16(node.stringDescriptor(device[usb::USB_DEVICE_I_PRODUCT_OFFSET]));
        usb::describeDfuFunction(config, info);
        if (info.dfu != usb::UsbDeviceInfo::Dfu::None)
            info.interfacePath = pathOf(i);
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<usb::UsbDeviceLink> SimulatedTransport::open(const std::string &path,
                                                             usb::UsbError *error)
{
    return openIn(path, simnode::NodeMode::Dfu, error);
}

std::unique_ptr<usb::UsbDeviceLink> SimulatedTransport::openRuntime(const std::string &path, usb::UsbError *error)
{
    return openIn(path, simnode::NodeMode::Application, error);
}

std::unique_ptr<usb::UsbDeviceLink> SimulatedTransport::openIn(const std::string &path, simnode::NodeMode mode,
                                                               usb::UsbError *error)
{
    usb::UsbError ignored = usb::UsbError::None;
    usb::UsbError &why = error ? *error : ignored;
    for (int i = 0; i < nodeCount(); ++i) {
        const std::shared_ptr<SimulatedPort> &port = ports_[size_t(i)];
        if (pathOf(i) != path)
            continue;
        std::lock_guard<std::mutex> lock(port->mutex);
        // A node in the other mode, or an application without a run-time DFU interface, counts as
        // not there. Paths are unique, so going on ends in NotFound.
        if (!port->node->present() || port->node->mode() != mode
            || (mode == simnode::NodeMode::Application && !port->node->config().application.runtimeDfu))
            continue;
        std::string held;
        // The claim flag is tested first, so acquire is not called on a node that a link already
        // holds. Both refusals are reported as Busy, and the text in held is not passed on.
        if (port->claimed || !port->node->acquire(&held)) {
            why = usb::UsbError::Busy;
            return nullptr;
        }
        // Made under the lock, as the link's constructor requires: it sets the claim and counts
        // the opening. From here the link's destructor releases the node.
        return std::make_unique<SimulatedDeviceLink>(port);
    }
    why = usb::UsbError::NotFound;
    return nullptr;
}

namespace {

// Saves one node's files now; the reason when it could not (or when its last
// automatic save failed). The caller holds the port's mutex.
std::string keepNode(simnode::SimulatedNode &node)
{
    // Read before the new save, so an earlier failure is still reported when flush() succeeds now.
    // If flush() throws, its newer reason replaces the old one.
    std::string problem = node.flushError();
    try {
        node.flush();
    } catch (const std::exception &e) {
        problem = e.what();
    }
    return problem;
}

} // namespace

std::string SimulatedTransport::keepState()
{
    std::string problems;
    for (const std::shared_ptr<SimulatedPort> &port : ports_) {
        std::lock_guard<std::mutex> lock(port->mutex);
        const std::string problem = keepNode(*port->node);
        // A node that fails does not stop the others from being saved. The reasons are joined
        // without a leading separator: "a" and "b" give "a; b".
        if (!problem.empty())
            problems += (problems.empty() ? "" : "; ") + problem;
    }
    return problems;
}

std::string SimulatedTransport::keepDeviceState(const std::string &path)
{
    for (int i = 0; i < nodeCount(); ++i) {
        if (pathOf(i) != path)
            continue;
        std::lock_guard<std::mutex> lock(ports_[size_t(i)]->mutex);
        return keepNode(*ports_[size_t(i)]->node);
    }
    // An unknown path gives the same empty text as a successful save.
    return std::string();
}
