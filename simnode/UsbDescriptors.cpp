/*
 * Turns a node description into finished descriptor bytes, so that later lookups only hand out
 * stored data. The public constructor and application() each reduce their mode to a Shape, and the
 * private constructor lays out the bytes from it. Texts are kept twice under the same index: as
 * UTF-8 in texts_ and as encoded descriptors in strings_. Nothing changes after construction, so
 * the order of steps matters only inside the private constructor.
 */
#include "simnode/UsbDescriptors.h"

#include "simnode/DfuDefinitions.h"

#include <algorithm>

namespace simnode {

namespace {

constexpr uint8_t DEVICE_LENGTH = 18;
constexpr uint8_t CONFIG_LENGTH = 9;
constexpr uint8_t INTERFACE_LENGTH = 9;
constexpr uint8_t FUNCTIONAL_LENGTH = 9;
constexpr uint8_t MAX_PACKET_SIZE_0 = 64;
constexpr uint8_t CONFIG_VALUE = 1;
constexpr uint8_t CONFIG_SELF_POWERED = 0xC0; // bit 7 reserved (1), bit 6 self-powered
constexpr uint8_t MAX_POWER_2MA = 50;         // 100 mA, as STM32 ROMs report
// DFU interface class and subclass (USB DFU 1.1, 4.2.3); the protocol comes
// from the description (2 in DFU mode).
constexpr uint8_t DFU_CLASS = 0xFE;
constexpr uint8_t DFU_SUBCLASS = 0x01;
constexpr uint8_t DFU_PROTOCOL_RUNTIME = 0x01;
constexpr uint8_t VENDOR_CLASS = 0xFF;       // an application's own function
constexpr uint16_t APPLICATION_BCD_DEVICE = 0x0100;
// A descriptor's length field is one byte and counts its own two header bytes: (255 - 2) / 2 gives
// 126 units, 254 bytes in all.
constexpr size_t MAX_STRING_UNITS = (255 - 2) / 2;

// USB sends multi-byte fields low byte first: 0x0409 becomes 09 04.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

// Text beyond MAX_STRING_UNITS is cut, which keeps the length byte from wrapping. "Hi" gives
// length 6; an empty text gives a bare two-byte header.
std::vector<uint8_t> stringDescriptor(const std::u16string &text)
{
    const size_t units = std::min(text.size(), MAX_STRING_UNITS);
    std::vector<uint8_t> out{uint8_t(2 + 2 * units), USB_DT_STRING};
    for (size_t i = 0; i < units; ++i)
        put16(out, uint16_t(text[i]));
    return out;
}

// Length of the UTF-8 sequence led by c, and the lead's payload bits.
int sequenceLength(unsigned char c, char32_t *bits)
{
    if (c < 0x80) { *bits = c; return 1; }
    if ((c & 0xE0) == 0xC0) { *bits = c & 0x1F; return 2; }
    if ((c & 0xF0) == 0xE0) { *bits = c & 0x0F; return 3; }
    if ((c & 0xF8) == 0xF0) { *bits = c & 0x07; return 4; }
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot lead a sequence.
    return 0;
}

} // namespace

std::u16string UsbDescriptors::toUtf16(const std::string &utf8)
{
    // Smallest code point for each sequence length, indexed by that length. It rejects overlong
    // forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const int n = sequenceLength(static_cast<unsigned char>(utf8[i]), &cp);
        // Checked before the loop below, which would otherwise read past the end on a sequence cut
        // short.
        bool valid = n > 0 && i + size_t(n) <= utf8.size();
        for (int k = 1; valid && k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(utf8[i + size_t(k)]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid || cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Skipping one byte, not n, keeps good text after a broken sequence: E2 82 41 gives
            // two U+FFFD, then "A".
            ++i; // resynchronise on the next byte
            continue;
        }
        i += size_t(n);
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
            // lower ten bits 0x200 give DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

UsbDescriptors::UsbDescriptors(const NodeConfig &c)
    : UsbDescriptors(c, Shape{c.productId, c.bcdDevice, c.product, c.serial, DFU_CLASS, DFU_SUBCLASS,
                              c.interfaceProtocol, true, c.alternates})
{
}

UsbDescriptors UsbDescriptors::application(const NodeConfig &c)
{
    const ApplicationConfig &app = c.application;
    // The application names itself as its bootloader does, less the word
    // that says DFU mode.
    std::string product = c.product;
    const std::string suffix = " DFU";
    // The strict comparison keeps a product called just " DFU" from becoming empty. "Node DFU"
    // becomes "Node".
    if (product.size() > suffix.size() && product.compare(product.size() - suffix.size(), suffix.size(), suffix) == 0)
        product.resize(product.size() - suffix.size());
    const std::string serial = app.serial.empty() ? c.serial : app.serial;
    if (app.runtimeDfu)
        return UsbDescriptors(c, Shape{app.productId, APPLICATION_BCD_DEVICE, product, serial, DFU_CLASS, DFU_SUBCLASS,
                                       DFU_PROTOCOL_RUNTIME, true, {"DFU run-time"}});
    return UsbDescriptors(c, Shape{app.productId, APPLICATION_BCD_DEVICE, product, serial, VENDOR_CLASS, 0, 0, false,
                                   {product}});
}

UsbDescriptors::UsbDescriptors(const NodeConfig &c, const Shape &shape)
{
    device_ = {DEVICE_LENGTH, USB_DT_DEVICE};
    put16(device_, c.bcdUSB);
    device_.insert(device_.end(), {0x00, 0x00, 0x00, MAX_PACKET_SIZE_0}); // class per interface
    put16(device_, c.vendorId);
    put16(device_, shape.productId);
    put16(device_, shape.bcdDevice);
    device_.insert(device_.end(), {STRING_MANUFACTURER, STRING_PRODUCT, STRING_SERIAL, 1});

    // Built for every shape, so functional() has bytes even where the configuration leaves them
    // out. It must precede config_, which copies it.
    functional_ = {FUNCTIONAL_LENGTH, USB_DT_DFU_FUNCTIONAL, c.dfuAttributes};
    put16(functional_, c.detachTimeoutMs);
    put16(functional_, c.transferSize);
    put16(functional_, DFU_VERSION_DFUSE);

    const size_t alternates = shape.interfaceNames.size();
    // Must equal the final size of config_, since a host reads this many bytes: two alternates
    // with the functional descriptor make 9 + 18 + 9 = 36.
    const uint16_t total = uint16_t(CONFIG_LENGTH + INTERFACE_LENGTH * alternates
                                    + (shape.functional ? FUNCTIONAL_LENGTH : 0));
    config_ = {CONFIG_LENGTH, USB_DT_CONFIG};
    put16(config_, total);
    config_.insert(config_.end(), {1, CONFIG_VALUE, 0, CONFIG_SELF_POWERED, MAX_POWER_2MA});
    for (size_t alt = 0; alt < alternates; ++alt) {
        // Alternates share one interface number and differ in setting and name index. The 0 after
        // the setting is the endpoint count: only the control endpoint is used.
        config_.insert(config_.end(), {INTERFACE_LENGTH, USB_DT_INTERFACE, DFU_INTERFACE, uint8_t(alt), 0,
                                         shape.interfaceClass, shape.interfaceSubClass, shape.interfaceProtocol,
                                         uint8_t(STRING_FIRST_ALTERNATE + alt)});
    }
    if (shape.functional)
        config_.insert(config_.end(), functional_.begin(), functional_.end());

    // Positions here are the string indexes, so this order must match the STRING_ constants. The
    // empty entry holds the language table's place.
    texts_ = {std::string(), c.manufacturer, shape.product, shape.serial};
    texts_.insert(texts_.end(), shape.interfaceNames.begin(), shape.interfaceNames.end());
    strings_.push_back({4, USB_DT_STRING, uint8_t(LANGUAGE_EN_US & 0xFF), uint8_t(LANGUAGE_EN_US >> 8)});
    for (size_t i = 1; i < texts_.size(); ++i)
        strings_.push_back(stringDescriptor(toUtf16(texts_[i])));
}

// The pointer refers into strings_ and is good only as long as this object lives.
const std::vector<uint8_t> *UsbDescriptors::string(uint8_t index) const
{
    return index < strings_.size() ? &strings_[index] : nullptr;
}

std::string UsbDescriptors::text(uint8_t index) const
{
    return index < texts_.size() ? texts_[index] : std::string();
}

} // namespace simnode
