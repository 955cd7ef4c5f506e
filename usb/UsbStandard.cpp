/*
 * Picks interfaces and DFU descriptors out of a raw configuration descriptor, and turns string
 * descriptors and UTF-8 or UTF-16 text into each other's forms. The configuration lookups each
 * hand a lambda to walkDescriptors, which does the bounds checks for them and stops early when the
 * lambda returns false. Pointers they return point into the caller's vector, so they last only as
 * long as its contents stay unchanged. No state is kept between calls.
 */
#include "usb/UsbStandard.h"

#include <algorithm>

namespace usb {

namespace {

// Calls visit(descriptor, bLength) for each descriptor of a configuration, in
// order, until visit returns false. A descriptor whose bLength is below 2 or
// runs past the end stops the walk: nothing after it can be trusted.
template<typename Visit>
void walkDescriptors(const std::vector<uint8_t> &configuration, Visit visit)
{
    size_t pos = 0;
    // Two bytes must remain because bLength and the type byte are both read; visitors may
    // therefore read d[1] without a check of their own.
    while (pos + 2 <= configuration.size()) {
        const size_t length = configuration[pos];
        // A bLength of 0 would leave pos where it is and loop forever.
        if (length < 2 || pos + length > configuration.size())
            return;
        if (!visit(configuration.data() + pos, length))
            return;
        pos += length;
    }
}

bool isInterface(const uint8_t *descriptor, size_t length)
{
    // The length test lets callers read every interface field, up to offset 8, without checking
    // again.
    return descriptor[1] == USB_DT_INTERFACE && length >= USB_INTERFACE_DESCRIPTOR_LENGTH;
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// Writes one to four bytes by the size of c: U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogate values are not filtered here, so callers replace them first.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        // What is left after the subtraction fits 20 bits, ten for each half: U+1F600 becomes
        // 0xF600, which gives D83D and DE00.
        c -= 0x10000;
        out += char16_t(0xD800 | (c >> 10));
        out += char16_t(0xDC00 | (c & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[pos], advancing pos; REPLACEMENT for a
// malformed, overlong or surrogate sequence (pos then moves by one byte).
char32_t decodeUtf8(const std::string &text, size_t &pos)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this sequence length. C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    // The last continuation byte sits at pos + extra and must lie inside the text. A three-byte
    // lead at index 4 of 6 bytes would need index 6, so it counts as malformed.
    if (pos + size_t(extra) >= text.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: E2 41 42 gives U+FFFD, then "A" and "B".
            ++pos;
            return REPLACEMENT;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += size_t(extra) + 1;
    return c;
}

} // namespace

const uint8_t *findInterfaceDescriptor(const std::vector<uint8_t> &configuration, uint8_t number,
                                       uint8_t alternate)
{
    const uint8_t *found = nullptr;
    walkDescriptors(configuration, [&](const uint8_t *d, size_t length) {
        if (isInterface(d, length) && d[USB_INTERFACE_NUMBER_OFFSET] == number
            && d[USB_INTERFACE_ALTERNATE_OFFSET] == alternate)
            found = d;
        // Ends the walk at the first match, so a later duplicate cannot replace it.
        return found == nullptr;
    });
    return found;
}

namespace {

std::vector<uint8_t> dfuInterfacesOf(const std::vector<uint8_t> &configuration, uint8_t protocol)
{
    std::vector<uint8_t> numbers;
    // An interface has one descriptor per alternate setting, all with the same number; the
    // std::find test keeps that number from being listed again.
    walkDescriptors(configuration, [&](const uint8_t *d, size_t length) {
        if (isInterface(d, length) && d[USB_INTERFACE_CLASS_OFFSET] == USB_CLASS_APPLICATION_SPECIFIC
            && d[USB_INTERFACE_SUBCLASS_OFFSET] == USB_SUBCLASS_DFU && d[USB_INTERFACE_PROTOCOL_OFFSET] == protocol
            && std::find(numbers.begin(), numbers.end(), d[USB_INTERFACE_NUMBER_OFFSET]) == numbers.end())
            numbers.push_back(d[USB_INTERFACE_NUMBER_OFFSET]);
        return true;
    });
    return numbers;
}

} // namespace

std::vector<uint8_t> dfuModeInterfaces(const std::vector<uint8_t> &configuration)
{
    return dfuInterfacesOf(configuration, USB_PROTOCOL_DFU_MODE);
}

std::vector<uint8_t> dfuRuntimeInterfaces(const std::vector<uint8_t> &configuration)
{
    return dfuInterfacesOf(configuration, USB_PROTOCOL_DFU_RUNTIME);
}

unsigned countAlternateSettings(const std::vector<uint8_t> &configuration, uint8_t number)
{
    unsigned count = 0;
    walkDescriptors(configuration, [&](const uint8_t *d, size_t length) {
        if (isInterface(d, length) && d[USB_INTERFACE_NUMBER_OFFSET] == number)
            ++count;
        return true;
    });
    return count;
}

const uint8_t *findDfuFunctionalDescriptor(const std::vector<uint8_t> &configuration,
                                           uint8_t number, size_t *length)
{
    const uint8_t *found = nullptr;
    bool inside = false; // the last interface descriptor seen was one of `number`
    walkDescriptors(configuration, [&](const uint8_t *d, size_t bLength) {
        if (isInterface(d, bLength)) {
            // Every interface descriptor sets this anew, so a functional descriptor that follows
            // another interface is passed over. When none matches, *length is left as the caller
            // had it.
            inside = d[USB_INTERFACE_NUMBER_OFFSET] == number;
        } else if (inside && d[1] == USB_DT_DFU_FUNCTIONAL) {
            found = d;
            if (length)
                *length = bLength;
        }
        return found == nullptr;
    });
    return found;
}

std::u16string stringDescriptorText(const uint8_t *descriptor, size_t received)
{
    std::u16string text;
    if (!descriptor || received < 2 || descriptor[1] != USB_DT_STRING)
        return text;
    // The smaller of the two sizes wins, so neither a short read nor an overlong bLength leads
    // past the received bytes. An odd last byte is dropped: with length 5 only the unit at offset
    // 2 is read.
    size_t length = descriptor[0] < received ? descriptor[0] : received;
    for (size_t pos = 2; pos + 1 < length; pos += 2)
        text += char16_t(descriptor[pos] | (descriptor[pos + 1] << 8));
    return text;
}

uint16_t firstLanguage(const uint8_t *descriptor, size_t received)
{
    // A language table has the layout of a string descriptor with LANGIDs in place of characters,
    // so the same parser reads it.
    const std::u16string table = stringDescriptorText(descriptor, received);
    return table.empty() || table[0] == 0 ? USB_LANGID_EN_US : uint16_t(table[0]);
}

std::string utf16ToUtf8(const std::u16string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // Joins a high and a low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // extra ++i then steps over the low half, which would otherwise be read again as
            // unpaired.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, REPLACEMENT);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string &text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t pos = 0;
    // Ends for any input, since decodeUtf8 moves pos on by at least one byte per call.
    while (pos < text.size())
        appendUtf16(out, decodeUtf8(text, pos));
    return out;
}

} // namespace usb
