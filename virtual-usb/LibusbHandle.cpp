// libusb entry points on an open device: open and close, interfaces and
// alternate settings, control transfers, strings and the kernel-driver calls.

#include "virtual-usb/DescriptorParser.h"
#include "virtual-usb/VirtualBus.h"
#include "virtual-usb/VirtualObjects.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

using vusb::VirtualBus;

namespace {

constexpr int MAX_INTERFACES = 32;         // one bit each in the claim masks
constexpr unsigned STRING_TIMEOUT_MS = 1000;
constexpr uint16_t STRING_BUFFER = 255;    // the longest string descriptor (bLength is 8 bits)

bool present(const libusb_device_handle *handle)
{
    return vusb::present(handle->device);
}

// Whether the node's configuration has this interface (any alternate
// setting when alt is negative).
bool hasInterface(libusb_device *device, int interfaceNumber, int alt)
{
    libusb_config_descriptor *config = nullptr;
    if (vusb::DescriptorParser::parseConfig(vusb::nodeOf(device).configDescriptor(), &config) != LIBUSB_SUCCESS)
        return false;
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &intf = config->interface[i];
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor &desc = intf.altsetting[a];
            if (desc.bInterfaceNumber == interfaceNumber && (alt < 0 || desc.bAlternateSetting == alt))
                found = true;
        }
    }
    std::free(config);
    return found;
}

int standardRequest(libusb_device_handle *handle, uint8_t bmRequestType, uint8_t bRequest,
                    uint16_t wValue, uint16_t wIndex)
{
    const simnode::Request request{bmRequestType, bRequest, wValue, wIndex, 0};
    const int status = vusb::transfer(handle, request, nullptr, STRING_TIMEOUT_MS);
    return status < 0 ? status : LIBUSB_SUCCESS;
}

// GET_DESCRIPTOR(STRING) into a 255-byte buffer: the bytes received, or an error.
int getString(libusb_device_handle *handle, uint8_t index, uint16_t language, uint8_t *buffer)
{
    const simnode::Request request{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   uint16_t((LIBUSB_DT_STRING << 8) | index), language, STRING_BUFFER};
    return vusb::transfer(handle, request, buffer, STRING_TIMEOUT_MS);
}

// Drops interfaces (a bit mask) from node's claims; once none is left the
// node is free for other processes again. Caller holds the bus mutex.
void releaseClaims(std::size_t node, uint32_t interfaces)
{
    uint32_t &claims = VirtualBus::instance().claims(node);
    const bool held = claims != 0;
    claims &= ~interfaces;
    if (held && claims == 0)
        VirtualBus::instance().node(node).release();
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    if (!vusb::present(device))
        return LIBUSB_ERROR_NO_DEVICE;
    auto *opened = new (std::nothrow) libusb_device_handle;
    if (!opened)
        return LIBUSB_ERROR_NO_MEM;
    opened->device = device;
    ++device->references;
    *handle = opened;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    releaseClaims(handle->device->node, handle->claimedInterfaces);
    vusb::releaseDevice(handle->device);
    delete handle;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *handle)
{
    return handle->device;
}

libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *context,
                                                                  uint16_t vendorId, uint16_t productId)
{
    libusb_device **list = nullptr;
    if (libusb_get_device_list(context, &list) < 0)
        return nullptr;
    libusb_device_handle *handle = nullptr;
    for (libusb_device **device = list; *device && !handle; ++device) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(*device, &desc) == LIBUSB_SUCCESS && desc.idVendor == vendorId
            && desc.idProduct == productId && libusb_open(*device, &handle) != LIBUSB_SUCCESS)
            handle = nullptr;
    }
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *handle, int *configuration)
{
    libusb_config_descriptor *config = nullptr;
    {
        std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
        if (!present(handle))
            return LIBUSB_ERROR_NO_DEVICE;
    }
    const int status = libusb_get_active_config_descriptor(handle->device, &config);
    if (status != LIBUSB_SUCCESS)
        return status;
    *configuration = config->bConfigurationValue;
    std::free(config);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *handle, int configuration)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    if (VirtualBus::instance().claims(handle->device->node) != 0)
        return LIBUSB_ERROR_BUSY;
    // -1 asks for the unconfigured state, configuration value 0.
    return standardRequest(handle, LIBUSB_RECIPIENT_DEVICE, LIBUSB_REQUEST_SET_CONFIGURATION,
                           uint16_t(configuration < 0 ? 0 : configuration), 0);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int interfaceNumber)
{
    if (interfaceNumber < 0 || interfaceNumber >= MAX_INTERFACES)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    const uint32_t bit = 1u << interfaceNumber;
    if (!present(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    if (handle->claimedInterfaces & bit)
        return LIBUSB_SUCCESS;
    if (!hasInterface(handle->device, interfaceNumber, -1))
        return LIBUSB_ERROR_NOT_FOUND;
    if (VirtualBus::instance().claims(handle->device->node) & bit)
        return LIBUSB_ERROR_BUSY; // another handle in this process holds it
    std::string held;
    if (VirtualBus::instance().claims(handle->device->node) == 0
        && !VirtualBus::instance().node(handle->device->node).acquire(&held))
        return LIBUSB_ERROR_BUSY; // another process holds it
    handle->claimedInterfaces |= bit;
    VirtualBus::instance().claims(handle->device->node) |= bit;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *handle, int interfaceNumber)
{
    if (interfaceNumber < 0 || interfaceNumber >= MAX_INTERFACES)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    const uint32_t bit = 1u << interfaceNumber;
    if (!(handle->claimedInterfaces & bit))
        return LIBUSB_ERROR_NOT_FOUND;
    handle->claimedInterfaces &= ~bit;
    releaseClaims(handle->device->node, bit);
    return present(handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle *handle, int interfaceNumber,
                                                 int alternateSetting)
{
    if (interfaceNumber < 0 || interfaceNumber >= MAX_INTERFACES || alternateSetting < 0
        || alternateSetting > 0xFF)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    if (!present(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    // As on Linux, the setting must be claimed and exist before the request is sent.
    if (!(handle->claimedInterfaces & (1u << interfaceNumber))
        || !hasInterface(handle->device, interfaceNumber, alternateSetting))
        return LIBUSB_ERROR_NOT_FOUND;
    return standardRequest(handle, LIBUSB_RECIPIENT_INTERFACE, LIBUSB_REQUEST_SET_INTERFACE,
                           uint16_t(alternateSetting), uint16_t(interfaceNumber));
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t bmRequestType,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int timeout)
{
    if (!handle || (wLength > 0 && !data))
        return LIBUSB_ERROR_INVALID_PARAM;
    std::unique_lock<std::mutex> lock(VirtualBus::instance().mutex());
    const simnode::Request request{bmRequestType, bRequest, wValue, wIndex, wLength};
    // A request that the node holds until its erase or write ends (at a
    // real-time scale) waits with the bus free, so that other threads reach
    // their own nodes meanwhile.
    for (;;) {
        const auto until = vusb::nodeOf(handle->device).heldUntil();
        if (until == std::chrono::steady_clock::time_point())
            break;
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
    }
    return vusb::transfer(handle, request, data, timeout);
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index,
                                                   unsigned char *data, int length)
{
    if (!handle || index == 0 || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    uint8_t buffer[STRING_BUFFER];
    // String 0 lists the languages (USB 2.0, 9.6.7); ask in the first one.
    int received = getString(handle, 0, 0, buffer);
    if (received < 0)
        return received;
    if (received < 4)
        return LIBUSB_ERROR_IO;
    const uint16_t language = uint16_t(buffer[2] | (buffer[3] << 8));
    received = getString(handle, index, language, buffer);
    if (received < 0)
        return received;
    if (received < 2 || buffer[0] < 2 || buffer[1] != LIBUSB_DT_STRING || buffer[0] > received)
        return LIBUSB_ERROR_IO;
    // UTF-16LE code units after the two header bytes; anything outside ASCII becomes '?'.
    const int units = std::min((buffer[0] - 2) / 2, length - 1);
    for (int i = 0; i < units; ++i) {
        const unsigned unit = buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8);
        data[i] = unit < 0x80 ? static_cast<unsigned char>(unit) : '?';
    }
    data[units] = 0;
    return units;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle *handle, unsigned char)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // DFU interfaces have no endpoints besides endpoint 0.
    return present(handle) ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle *handle)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // A device that comes back from the port reset as it was keeps its
    // handle; one that re-enumerates as another (a node that changes mode)
    // or left cannot be found again.
    if (!present(handle) || !vusb::nodeOf(handle->device).usbReset())
        return LIBUSB_ERROR_NOT_FOUND;
    return present(handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *handle, int interfaceNumber)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    if (!present(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    return hasInterface(handle->device, interfaceNumber, -1) ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *handle, int)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    // No kernel driver ever binds a virtual node.
    return present(handle) ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *handle, int)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    return present(handle) ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *handle, int enable)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    handle->autoDetachKernelDriver = enable != 0;
    return LIBUSB_SUCCESS;
}

} // extern "C"
