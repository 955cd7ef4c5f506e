// Any bytes as the host receives them from a device: as a configuration
// descriptor set, the interface and DFU functional descriptors it finds must
// lie inside the bytes; as a string descriptor or language table, the text
// must stay inside bLength and the bytes received; the UTF-16 and UTF-8
// conversions must agree once a text has been made valid.

#include "usb/UsbStandard.h"

#include <algorithm>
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

bool inside(const std::vector<uint8_t> &bytes, const uint8_t *p, size_t length)
{
    return p >= bytes.data() && size_t(p - bytes.data()) + length <= bytes.size();
}

void checkConfiguration(const std::vector<uint8_t> &configuration, uint8_t number, uint8_t alternate)
{
    const uint8_t *interface = usb::findInterfaceDescriptor(configuration, number, alternate);
    if (interface) {
        require(inside(configuration, interface, usb::USB_INTERFACE_DESCRIPTOR_LENGTH),
                "an interface descriptor inside the bytes");
        require(interface[1] == usb::USB_DT_INTERFACE && interface[usb::USB_INTERFACE_NUMBER_OFFSET] == number
                    && interface[usb::USB_INTERFACE_ALTERNATE_OFFSET] == alternate,
                "the interface asked for");
        require(usb::countAlternateSettings(configuration, number) > 0, "a found setting is counted");
    }
    size_t length = 0;
    const uint8_t *functional = usb::findDfuFunctionalDescriptor(configuration, number, &length);
    if (functional) {
        require(length >= 2 && inside(configuration, functional, length), "a functional descriptor inside the bytes");
        require(functional[1] == usb::USB_DT_DFU_FUNCTIONAL, "a DFU functional descriptor");
    }
}

void checkString(const uint8_t *data, size_t size)
{
    const std::u16string text = usb::stringDescriptorText(data, size);
    const size_t limit = size >= 1 ? std::min<size_t>(size, data[0]) : 0;
    require(text.size() * 2 + 2 <= std::max<size_t>(limit, 2), "the text inside bLength and the bytes");
    usb::firstLanguage(data, size);
    const std::string utf8 = usb::utf16ToUtf8(text);
    require(usb::utf16ToUtf8(usb::utf8ToUtf16(utf8)) == utf8, "UTF-8 from UTF-16 reads back the same");
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string cleaned = usb::utf16ToUtf8(usb::utf8ToUtf16(raw));
    require(usb::utf16ToUtf8(usb::utf8ToUtf16(cleaned)) == cleaned, "cleaned UTF-8 reads back the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first two bytes choose the interface and alternate setting looked
    // for; the rest is the configuration, exactly as long as received.
    const uint8_t number = size > 0 ? data[0] : 0;
    const uint8_t alternate = size > 1 ? data[1] : 0;
    const std::vector<uint8_t> configuration(data + std::min<size_t>(size, 2), data + size);
    checkConfiguration(configuration, number, alternate);
    checkString(data, size);
    return 0;
}
