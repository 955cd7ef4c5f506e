// Any bytes as the descriptors a simulated node reports, given to the virtual
// libusb's descriptor parser: it refuses them with LIBUSB_ERROR_IO or builds
// libusb structures whose every pointer and length stays inside the one block
// it allocated (AddressSanitizer checks each byte read below).

#include "virtual-usb/DescriptorParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Reads every byte of extra, so that AddressSanitizer sees a bad range.
unsigned touch(const unsigned char *extra, int length)
{
    require(length >= 0 && (length == 0 || extra != nullptr), "extra bytes where their length says");
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += extra[i];
    return sum;
}

unsigned walk(const libusb_config_descriptor *config)
{
    unsigned sum = touch(config->extra, config->extra_length);
    require(config->bNumInterfaces == 0 || config->interface != nullptr, "interfaces where their count says");
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &intf = config->interface[i];
        require(intf.num_altsetting >= 1 && intf.altsetting != nullptr, "each interface has a setting");
        for (int a = 0; a < intf.num_altsetting; ++a) {
            const libusb_interface_descriptor &alt = intf.altsetting[a];
            sum += touch(alt.extra, alt.extra_length);
            require(alt.bNumEndpoints == 0 || alt.endpoint != nullptr, "endpoints where their count says");
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                sum += touch(alt.endpoint[e].extra, alt.endpoint[e].extra_length) + alt.endpoint[e].bEndpointAddress;
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    libusb_device_descriptor device{};
    const int deviceResult = vusb::DescriptorParser::parseDevice(bytes, &device);
    require(deviceResult == LIBUSB_SUCCESS || deviceResult == LIBUSB_ERROR_IO, "device: success or an I/O error");

    libusb_config_descriptor *config = nullptr;
    const int result = vusb::DescriptorParser::parseConfig(bytes, &config);
    require(result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_IO || result == LIBUSB_ERROR_NO_MEM,
            "configuration: success or an error");
    require((result == LIBUSB_SUCCESS) == (config != nullptr), "a structure exactly on success");
    if (config) {
        volatile unsigned sum = walk(config);
        (void)sum;
        std::free(config);
    }
    return 0;
}
