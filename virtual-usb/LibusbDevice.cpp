// libusb entry points: the device list, descriptors and bus topology. Like
// libusb on Linux, descriptors come from the device's cached copy and cause
// no traffic on the bus.

#include "virtual-usb/DescriptorParser.h"
#include "virtual-usb/VirtualBus.h"
#include "virtual-usb/VirtualObjects.h"

#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <mutex>
#include <new>

using vusb::VirtualBus;

namespace {

// The context's device object for a node's present appearance, made on
// first use. The context keeps one reference of its own; that of an earlier
// appearance is dropped (handles to it keep theirs).
libusb_device *deviceFor(libusb_context *context, std::size_t node)
{
    // The vector grows on demand and is indexed by node number. It must grow before the reference
    // below is taken, because resizing can move the elements.
    if (context->devices.size() <= node)
        context->devices.resize(node + 1, nullptr);
    libusb_device *&device = context->devices[node];
    const uint32_t connection = VirtualBus::instance().node(node).connection();
    // A differing connection number means the node has re-enumerated since this object was made.
    // While it stays the same, repeated listings return the same pointer, so callers can compare
    // devices by address.
    if (device && device->connection != connection) {
        vusb::releaseDevice(device);
        device = nullptr;
    }
    if (!device) {
        device = new libusb_device;
        device->context = context;
        device->node = node;
        device->connection = connection;
        device->address = VirtualBus::instance().deviceAddress(node, connection);
        // This one is the context's own. The first listing raises it to 2, and freeing that list
        // with unreferencing brings it back to 1, so the object stays cached.
        device->references = 1;
    }
    return device;
}

// Parses the cached bytes anew on each call, so every caller gets its own block and must free it.
// The caller holds the bus mutex.
int configOf(libusb_device *device, libusb_config_descriptor **config)
{
    return vusb::DescriptorParser::parseConfig(vusb::nodeOf(device).configDescriptor(), config);
}

// Searches the active configuration for an endpoint: its wMaxPacketSize, or
// LIBUSB_ERROR_NOT_FOUND.
int endpointPacketSize(libusb_device *device, unsigned char endpoint)
{
    libusb_config_descriptor *config = nullptr;
    const int status = configOf(device, &config);
    if (status != LIBUSB_SUCCESS)
        return status;
    // Doubles as the result for no match. Real sizes come from a 16-bit field and cannot be
    // negative, so callers can tell an error by its sign.
    int found = LIBUSB_ERROR_NOT_FOUND;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &intf = config->interface[i];
        // Goes through all alternate settings, not just the selected one. There is no early exit,
        // so if the address occurs more than once, the last occurrence decides.
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor &alt = intf.altsetting[a];
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                if (alt.endpoint[e].bEndpointAddress == endpoint)
                    found = alt.endpoint[e].wMaxPacketSize;
            }
        }
    }
    std::free(config);
    return found;
}

} // namespace

extern "C" {

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    VirtualBus &bus = VirtualBus::instance();
    std::lock_guard<std::mutex> lock(bus.mutex());
    context = vusb::contextOf(context);
    // Checked after contextOf, so a null context is accepted as long as a default one exists.
    if (!context || !list)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The extra slot keeps the list null-terminated even when every node is present, and calloc
    // leaves the unused slots null. With three nodes and the second absent, the four slots hold
    // two devices and two nulls, and 2 is returned. An empty list is still allocated and must be
    // freed.
    auto *out = static_cast<libusb_device **>(std::calloc(bus.nodeCount() + 1, sizeof(libusb_device *)));
    if (!out)
        return LIBUSB_ERROR_NO_MEM;
    ssize_t count = 0;
    for (std::size_t node = 0; node < bus.nodeCount(); ++node) {
        if (!bus.node(node).present())
            continue; // changing mode, an application without USB, or unplugged
        libusb_device *device = deviceFor(context, node);
        // This reference belongs to the list, on top of the context's own; libusb_free_device_list
        // gives it back if asked.
        ++device->references;
        out[count++] = device;
    }
    *list = out;
    return count;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    if (!list)
        return;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // With unrefDevices 0 only the array goes, and the caller still owes one libusb_unref_device
    // for each entry.
    if (unrefDevices) {
        for (libusb_device **device = list; *device; ++device)
            vusb::releaseDevice(*device);
    }
    std::free(list);
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *device)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // Counts are changed only under the bus mutex, as they are plain numbers shared between
    // threads. The device must not be null here, unlike in libusb_unref_device.
    ++device->references;
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *device)
{
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    vusb::releaseDevice(device);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *device, struct libusb_device_descriptor *desc)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // Answers from the node's stored bytes; bytes that fail the parser's checks give
    // LIBUSB_ERROR_IO and leave *desc unchanged.
    return vusb::DescriptorParser::parseDevice(vusb::nodeOf(device).deviceDescriptor(), desc);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *device,
                                                    struct libusb_config_descriptor **config)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    return configOf(device, config);
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *device, uint8_t index,
                                             struct libusb_config_descriptor **config)
{
    // Every node has exactly one configuration.
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Takes no lock here because the called function locks the bus mutex itself, and a std::mutex
    // must not be locked twice by one thread.
    return libusb_get_active_config_descriptor(device, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device *device, uint8_t value,
                                                      struct libusb_config_descriptor **config)
{
    // A local pointer keeps *config untouched when the value does not match. The mutex is again
    // left to the called function.
    libusb_config_descriptor *found = nullptr;
    const int status = libusb_get_active_config_descriptor(device, &found);
    if (status != LIBUSB_SUCCESS)
        return status;
    if (found->bConfigurationValue != value) {
        std::free(found);
        return LIBUSB_ERROR_NOT_FOUND;
    }
    *config = found;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    // Accepts null, for which std::free does nothing.
    std::free(config); // one block, see DescriptorParser::parseConfig
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *)
{
    return VirtualBus::BUS_NUMBER;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *device)
{
    // No lock is taken: node is set when deviceFor creates the object, and the port follows from
    // it alone.
    return VirtualBus::portNumber(device->node);
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *device, uint8_t *ports, int length)
{
    // Every node hangs directly off the root hub: a path of one port.
    if (length < 1)
        return LIBUSB_ERROR_OVERFLOW;
    ports[0] = VirtualBus::portNumber(device->node);
    // The return value is the number of ports written, so only ports[0] is valid afterwards.
    return 1;
}

int LIBUSB_CALL libusb_get_port_path(libusb_context *, libusb_device *device, uint8_t *path, uint8_t length)
{
    return libusb_get_port_numbers(device, path, length);
}

libusb_device *LIBUSB_CALL libusb_get_parent(libusb_device *)
{
    return nullptr; // the root hub is not listed
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *device)
{
    return device->address;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device *)
{
    return LIBUSB_SPEED_FULL; // STM32 DFU bootloaders are full-speed devices
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device *device, unsigned char endpoint)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    const int size = endpointPacketSize(device, endpoint);
    // Errors pass through unmasked. Bits 0 to 10 hold the packet size, so 0x0040 gives 64, and the
    // higher bits are dropped.
    return size < 0 ? size : (size & 0x7FF);
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device *device, unsigned char endpoint)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    const int size = endpointPacketSize(device, endpoint);
    // Bits 11 and 12 give the additional transactions per microframe, so the size is multiplied by
    // one more than that. For 0x1400 the size is 1024 and the extra count 2, which gives 1024 * 3
    // = 3072 bytes.
    return size < 0 ? size : (size & 0x7FF) * (1 + ((size >> 11) & 3));
}

} // extern "C"
