/*
 * Reads a layout text from left to right with one shared offset, pos, that the helpers advance
 * past what they accept. parse takes the name and loops over the runs, parseRun reads an address
 * and chains segments behind it, and parseSegment checks one segment completely before it fills it
 * in. The first mismatch goes to fail, whose false return travels up and ends the parse.
 */
#include "simnode/NodeLayout.h"

namespace simnode {

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t(1) << 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isTypeLetter(char c) { return c >= 'a' && c <= 'g'; }

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits at pos; false when there are none or the value passes `limit`.
bool readDecimal(const std::string &text, size_t &pos, uint64_t limit, uint64_t *value)
{
    const size_t start = pos;
    uint64_t v = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        v = v * 10 + uint64_t(text[pos] - '0');
        // Checking after each digit keeps v small enough that the next multiplication by ten
        // cannot overflow, however many digits follow.
        if (v > limit)
            return false;
        ++pos;
    }
    *value = v;
    return pos > start;
}

std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

} // namespace

NodeLayout NodeLayout::parse(const std::string &text)
{
    NodeLayout layout;
    if (text.empty() || text[0] != '@') {
        layout.name_ = trimmed(text);
        return layout;
    }
    size_t pos = text.find('/', 1);
    layout.name_ = trimmed(text.substr(1, pos == std::string::npos ? std::string::npos : pos - 1));
    if (pos == std::string::npos)
        return layout;
    while (pos < text.size()) {
        // A run ends at the first character after a segment that is not a comma, so anything but
        // '/' here is left-over text, such as a second type letter.
        if (text[pos] != '/') {
            layout.fail("expected '/' before an address", pos);
            break;
        }
        ++pos;
        if (!layout.parseRun(text, pos))
            break;
    }
    return layout;
}

// One "0xADDR/seg,seg,..." run; pos starts after its leading '/'.
bool NodeLayout::parseRun(const std::string &text, size_t &pos)
{
    // compare accepts a pos equal to the text's length, so a text that ends in '/' fails here
    // instead of throwing.
    if (text.compare(pos, 2, "0x") != 0 && text.compare(pos, 2, "0X") != 0)
        return fail("expected an address starting with 0x", pos);
    pos += 2;
    uint64_t address = 0;
    int digits = 0;
    for (; pos < text.size() && hexValue(text[pos]) >= 0; ++pos, ++digits)
        address = address * 16 + uint64_t(hexValue(text[pos]));
    // More than 16 digits would have wrapped address, but the digit count rejects them before the
    // value is used.
    if (digits == 0 || digits > 8)
        return fail("expected 1 to 8 hexadecimal address digits", pos);
    if (pos >= text.size() || text[pos] != '/')
        return fail("expected '/' after the address", pos);
    ++pos;
    for (;;) {
        MemorySegment segment;
        if (!parseSegment(text, pos, address, &segment))
            return false;
        segments_.push_back(segment);
        // Each segment starts where the one before it ended: after 04*016Kg at 0x08000000 the next
        // one starts at 0x08010000.
        address = segment.end();
        if (pos >= text.size() || text[pos] != ',')
            return true;
        ++pos;
    }
}

// "count*size[multiplier]type" at pos, placed at address.
bool NodeLayout::parseSegment(const std::string &text, size_t &pos, uint64_t address,
                              MemorySegment *out)
{
    uint64_t count = 0;
    uint64_t size = 0;
    if (!readDecimal(text, pos, MAX_SECTORS, &count))
        return fail("expected a sector count", pos);
    if (pos >= text.size() || text[pos] != '*')
        return fail("expected '*' after the sector count", pos);
    ++pos;
    if (!readDecimal(text, pos, ADDRESS_SPACE, &size))
        return fail("expected a sector size", pos);
    uint64_t multiplier = 1;
    if (pos < text.size() && !isTypeLetter(text[pos])) {
        const char m = text[pos];
        if (m == 'K')
            multiplier = 1024;
        else if (m == 'M')
            multiplier = 1024 * 1024;
        else if (m != 'B' && m != ' ')
            return fail("expected a multiplier (B, K, M or a space)", pos);
        ++pos;
    }
    if (pos >= text.size() || !isTypeLetter(text[pos]))
        return fail("expected a type letter a to g", pos);
    // 'a' gives 1 (read), 'e' gives 5 (read and write) and 'g' gives 7 (all three rights).
    const uint8_t access = uint8_t((text[pos] - 'a' + 1) & 0x07);
    ++pos;
    size *= multiplier;
    // count is at most 65536 and size is below 4 GiB once the second test has passed, so the
    // product fits 64 bits. A segment may end exactly at 4 GiB.
    if (size == 0 || size >= ADDRESS_SPACE || address + count * size > ADDRESS_SPACE)
        return fail("the segment does not fit the 32-bit address space", pos);
    // The limit holds for the whole layout, as sectors_ adds up over all its runs.
    if (sectors_ + count > MAX_SECTORS)
        return fail("too many sectors", pos);
    sectors_ += uint32_t(count);
    out->address = uint32_t(address);
    out->count = uint32_t(count);
    out->sectorSize = uint32_t(size);
    out->access = access;
    return true;
}

bool NodeLayout::fail(const std::string &what, size_t pos)
{
    problem_ = what + " at offset " + std::to_string(pos);
    return false;
}

bool NodeLayout::hasMemory() const
{
    for (const MemorySegment &segment : segments_) {
        if (segment.count > 0)
            return true;
    }
    return false;
}

uint32_t NodeLayout::sectorCount() const
{
    return sectors_;
}

} // namespace simnode
