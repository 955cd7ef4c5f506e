#pragma once
// Turns the descriptor bytes a device reports into libusb's own structures,
// the way libusb lays them out for a real device: descriptors of unknown type
// (such as the DFU functional descriptor) go to the `extra` bytes of the
// configuration, alternate setting or endpoint they follow.

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <vector>

namespace vusb {

class DescriptorParser {
public:
    // The 18-byte device descriptor (USB 2.0, 9.6.1). LIBUSB_SUCCESS, or
    // LIBUSB_ERROR_IO when the bytes are not a device descriptor.
    static int parseDevice(const std::vector<uint8_t> &bytes, libusb_device_descriptor *out);

    // A full configuration (configuration, interface, endpoint and other
    // descriptors, wTotalLength bytes). On LIBUSB_SUCCESS *out is one block
    // from malloc() that std::free() releases whole; LIBUSB_ERROR_IO when a
    // descriptor is truncated or malformed, LIBUSB_ERROR_NO_MEM.
    static int parseConfig(const std::vector<uint8_t> &bytes, libusb_config_descriptor **out);
};

} // namespace vusb
