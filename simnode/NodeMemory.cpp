/*
 * Keeps the contents of a simulated flash in sparse pages, where a missing page reads as erased.
 * The constructor turns the layout texts into groups, which know sectors and access rights per
 * alternate setting, and merges their ranges into areas, which say what addresses exist;
 * alternates that overlap therefore share bytes. Erasing, programming and reading split their
 * range at page borders, while peek, poke and load first split it at areas. None of these check
 * access rights: findSector and coveringAlternate answer that. stateImage writes the format that
 * load reads back.
 */
#include "simnode/NodeMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace simnode {

namespace {

// Erased flash has all bits set, and program can only clear them.
constexpr uint8_t ERASED = 0xFF;
// State file: this magic, a 32-bit area count, then per area its 32-bit
// address, 32-bit length and bytes; all numbers little-endian.
constexpr char STATE_MAGIC[8] = {'Z', 'S', 'I', 'M', 'N', 'O', 'D', 'E'};

void putU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// pos must not be beyond the end of in, since the unsigned subtraction would wrap. On failure
// neither pos nor *v changes.
bool getU32(const std::vector<uint8_t> &in, size_t &pos, uint32_t *v)
{
    if (in.size() - pos < 4)
        return false;
    *v = uint32_t(in[pos]) | uint32_t(in[pos + 1]) << 8 | uint32_t(in[pos + 2]) << 16
        | uint32_t(in[pos + 3]) << 24;
    pos += 4;
    return true;
}

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

NodeMemory::NodeMemory(const std::vector<std::string> &layoutTexts, NodeStats &stats)
    : stats_(stats)
{
    for (size_t alt = 0; alt < layoutTexts.size(); ++alt) {
        layouts_.push_back(NodeLayout::parse(layoutTexts[alt]));
        std::vector<Group> groups;
        for (const MemorySegment &s : layouts_.back().segments()) {
            if (s.count == 0)
                continue;
            // The last field is the index of the group's first sector in stats.sectors, so it must
            // be taken before the loop below appends to that list. With an empty list,
            // 04*016Kg,01*064Kg gives the bases 0 and 4.
            groups.push_back({s.address, s.end(), s.sectorSize, s.access, uint32_t(stats.sectors.size())});
            for (uint32_t i = 0; i < s.count; ++i) {
                SectorStats sector;
                sector.alternate = uint8_t(alt);
                sector.address = uint32_t(s.address + uint64_t(i) * s.sectorSize);
                sector.size = s.sectorSize;
                stats.sectors.push_back(sector);
            }
        }
        // Sorting moves only the groups; their statistics indexes were fixed above, so the
        // counters stay in text order.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const Group &a, const Group &b) { return a.address < b.address; });
        alternates_.push_back(std::move(groups));
    }
    // Needs the groups of all alternates, because an area may join ranges from several of them.
    buildAreas();
}

// Merges every group's range into as few areas as possible.
void NodeMemory::buildAreas()
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto &groups : alternates_) {
        for (const Group &g : groups)
            ranges.emplace_back(g.address, g.end);
    }
    // The loop compares each range with the last area only, which is enough because the ranges
    // come in order of their start.
    std::sort(ranges.begin(), ranges.end());
    for (const auto &[start, end] : ranges) {
        // Ranges that merely touch are joined too, so one access may run across their border. The
        // maximum keeps the end when a range lies wholly inside the area.
        if (!areas_.empty() && start <= areas_.back().end)
            areas_.back().end = std::max(areas_.back().end, end);
        else
            areas_.push_back({uint32_t(start), end});
    }
}

// alternate must be a valid index. A group matches only if it grants every bit of access, so
// asking for read and write skips a read-only group.
const NodeMemory::Group *NodeMemory::groupAt(int alternate, uint64_t address, uint8_t access) const
{
    for (const Group &g : alternates_[size_t(alternate)]) {
        if (address >= g.address && address < g.end && (g.access & access) == access)
            return &g;
    }
    return nullptr;
}

// Hops from the end of one group to the group that holds the next byte, so a range may span
// several groups. A gap, or a group without the rights, ends it with false.
bool NodeMemory::covers(int alternate, uint64_t address, uint64_t end, uint8_t access) const
{
    while (address < end) {
        const Group *g = groupAt(alternate, address, access);
        if (!g)
            return false;
        address = g->end;
    }
    return true;
}

int NodeMemory::coveringAlternate(uint32_t address, uint32_t length, uint8_t access, int alternate) const
{
    // A length of zero is tested as one byte, so that the address itself must still exist. The
    // 64-bit end does not wrap at 4 GiB.
    const uint64_t end = uint64_t(address) + std::max<uint32_t>(length, 1);
    if (alternate >= 0)
        return size_t(alternate) < alternates_.size() && covers(alternate, address, end, access) ? alternate : -1;
    // A negative alternate searches them all, and the lowest index that covers the whole range
    // wins.
    for (size_t alt = 0; alt < alternates_.size(); ++alt) {
        if (covers(int(alt), address, end, access))
            return int(alt);
    }
    return -1;
}

bool NodeMemory::findSector(uint32_t address, uint8_t access, int alternate, SectorRef *sector) const
{
    const int alt = coveringAlternate(address, 1, access, alternate);
    if (alt < 0)
        return false;
    const Group *g = groupAt(alt, address, access);
    // Rounds down to the sector's start: 0x08005000 in a group of 16 KiB sectors at 0x08000000
    // gives index 1 and the sector address 0x08004000.
    const uint32_t index = (address - g->address) / g->sectorSize;
    sector->alternate = alt;
    sector->address = g->address + index * g->sectorSize;
    sector->size = g->sectorSize;
    sector->statIndex = g->statBase + index;
    return true;
}

NodeMemory::Area *NodeMemory::areaAt(uint64_t address)
{
    for (Area &a : areas_) {
        if (address >= a.address && address < a.end)
            return &a;
    }
    return nullptr;
}

const NodeMemory::Area *NodeMemory::areaAt(uint64_t address) const
{
    return const_cast<NodeMemory *>(this)->areaAt(address);
}

// Calls fn(address, offset from the start, length) for each piece, none of which crosses a page
// border. Only the first and last pieces can be shorter than a page. A length of zero makes no
// call.
template <typename Fn>
void NodeMemory::forEachPage(uint32_t address, uint32_t length, Fn fn)
{
    const uint64_t end = uint64_t(address) + length;
    for (uint64_t cur = address; cur < end;) {
        const uint64_t pageEnd = (cur / PAGE_SIZE + 1) * PAGE_SIZE;
        const uint64_t n = std::min(end, pageEnd) - cur;
        fn(uint32_t(cur), size_t(cur - address), uint32_t(n));
        cur += n;
    }
}

uint8_t *NodeMemory::writable(uint32_t address)
{
    const uint32_t page = address - address % PAGE_SIZE;
    // The lookup adds an empty page when there is none; it must be filled before use so that its
    // unwritten bytes read as erased. The returned pointer is good only up to the end of this
    // page, so callers split their range with forEachPage first.
    std::vector<uint8_t> &bytes = pages_[page];
    if (bytes.empty())
        bytes.assign(PAGE_SIZE, ERASED);
    return bytes.data() + (address - page);
}

void NodeMemory::eraseSector(const SectorRef &sector)
{
    dirty_ = true;
    forEachPage(sector.address, sector.size, [&](uint32_t at, size_t, uint32_t n) {
        const uint32_t page = at - at % PAGE_SIZE;
        const auto it = pages_.find(page);
        // A missing page already reads as erased.
        if (it == pages_.end())
            return;
        if (n == PAGE_SIZE)
            pages_.erase(it); // erased memory is stored as no page at all
        else
            std::memset(it->second.data() + (at - page), ERASED, n);
    });
    // Counts the erase even when the sector was blank already.
    ++stats_.sectors[sector.statIndex].erases;
}

// A negative alternate erases all of them. Groups without the erase right are left alone, and a
// sector that two alternates describe is erased and counted for each. Returns the number of sector
// erases.
uint32_t NodeMemory::massErase(int alternate)
{
    dirty_ = true;
    uint32_t erased = 0;
    for (size_t alt = 0; alt < alternates_.size(); ++alt) {
        if (alternate >= 0 && size_t(alternate) != alt)
            continue;
        for (const Group &g : alternates_[alt]) {
            if (!(g.access & ACCESS_ERASE))
                continue;
            // The 64-bit address lets the loop end for a group that reaches 4 GiB, where a 32-bit
            // one would wrap to 0.
            for (uint64_t a = g.address, i = 0; a < g.end; a += g.sectorSize, ++i, ++erased)
                eraseSector({int(alt), uint32_t(a), g.sectorSize, g.statBase + uint32_t(i)});
        }
    }
    if (erased > 0)
        ++stats_.massErases;
    return erased;
}

// Programs as flash does, by clearing bits: 0x3C written over 0xF0 leaves 0x30, so a sector must
// be erased before it can take arbitrary data. The range must lie in one area. Only the counters
// of the given alternate go up.
void NodeMemory::program(uint32_t address, const uint8_t *data, uint32_t length, int alternate)
{
    dirty_ = true;
    const Area *area = areaAt(address);
    if (!area || address + uint64_t(length) > area->end)
        throw std::logic_error("NodeMemory::program outside a region");
    forEachPage(address, length, [&](uint32_t at, size_t offset, uint32_t n) {
        uint8_t *target = writable(at);
        for (uint32_t i = 0; i < n; ++i)
            target[i] &= data[offset + i];
    });
    const uint64_t end = uint64_t(address) + length;
    for (const Group &g : alternates_[size_t(alternate)]) {
        if (end <= g.address || address >= g.end)
            continue;
        const uint64_t first = (std::max<uint64_t>(address, g.address) - g.address) / g.sectorSize;
        // end is exclusive, hence the minus one. With 16 KiB sectors at 0x08000000, 2048 bytes at
        // 0x08003C00 count for sectors 0 and 1, but 1024 bytes there count for sector 0 only.
        const uint64_t last = (std::min(end, g.end) - 1 - g.address) / g.sectorSize;
        for (uint64_t i = first; i <= last; ++i)
            ++stats_.sectors[g.statBase + i].writes;
    }
}

void NodeMemory::read(uint32_t address, uint8_t *out, uint32_t length) const
{
    const Area *area = areaAt(address);
    if (!area || address + uint64_t(length) > area->end)
        throw std::logic_error("NodeMemory::read outside a region");
    forEachPage(address, length, [&](uint32_t at, size_t offset, uint32_t n) {
        // Looks the page up without creating it, so reading blank memory stores nothing.
        const auto it = pages_.find(at - at % PAGE_SIZE);
        if (it == pages_.end())
            std::memset(out + offset, ERASED, n);
        else
            std::memcpy(out + offset, it->second.data() + at % PAGE_SIZE, n);
    });
}

// Unlike program this can also set bits, and the same mask applied twice restores the byte. An
// address outside every area changes no contents.
void NodeMemory::flipBit(uint32_t address, uint8_t mask)
{
    dirty_ = true;
    if (areaAt(address))
        *writable(address) ^= mask;
}

// Calls fn(areaIndex, address, offset into the caller's buffer, length) for
// each piece of [address, address + length) inside an area. Strict: a byte
// outside every area throws; otherwise such bytes are skipped.
template <typename Fn>
void NodeMemory::forEachChunk(uint32_t address, uint32_t length, bool strict, Fn fn) const
{
    const uint64_t end = uint64_t(address) + length;
    uint64_t cur = address;
    while (cur < end) {
        const Area *area = areaAt(cur);
        if (!area) {
            if (strict)
                throw std::out_of_range("no node memory at " + hex(cur));
            // Jumps to the nearest area that starts after cur, or to the end of the range if there
            // is none.
            uint64_t next = end;
            for (const Area &a : areas_) {
                if (a.address > cur)
                    next = std::min<uint64_t>(next, a.address);
            }
            cur = next;
            continue;
        }
        const uint64_t chunk = std::min(end, area->end) - cur;
        fn(size_t(area - areas_.data()), uint32_t(cur), size_t(cur - address), uint32_t(chunk));
        cur += chunk;
    }
}

// Throws std::out_of_range if any byte lies outside the areas. Each chunk stays within one area,
// as read demands.
std::vector<uint8_t> NodeMemory::peek(uint32_t address, uint32_t length) const
{
    std::vector<uint8_t> out(length);
    forEachChunk(address, length, true, [&](size_t, uint32_t at, size_t offset, uint32_t n) {
        read(at, out.data() + offset, n);
    });
    return out;
}

// Stores the bytes as given, with no clearing of bits as in program and no statistics. If the
// range runs into a gap it throws, but the part before the gap is already stored.
void NodeMemory::poke(uint32_t address, const uint8_t *bytes, uint32_t length)
{
    dirty_ = true;
    forEachChunk(address, length, true, [&](size_t, uint32_t at, size_t offset, uint32_t n) {
        copyIn(at, bytes + offset, n);
    });
}

// Leaves dirty_ alone, so load can fill the memory without marking it as changed; poke sets the
// flag itself.
void NodeMemory::copyIn(uint32_t address, const uint8_t *bytes, uint32_t length)
{
    forEachPage(address, length, [&](uint32_t at, size_t offset, uint32_t n) {
        std::memcpy(writable(at), bytes + offset, n);
    });
}

uint64_t NodeMemory::largestState() const
{
    // The magic and the count, then per stored page an address, a length and
    // at most the page; a page may be cut in two at a region's edges.
    uint64_t bytes = sizeof STATE_MAGIC + 4;
    for (size_t alt = 0; alt < alternateCount(); ++alt) {
        for (const MemorySegment &segment : layout(alt).segments()) {
            // Memory that several alternates describe is counted for each of them, so the sum is
            // an upper bound and not the exact size.
            const uint64_t size = uint64_t(segment.count) * segment.sectorSize;
            bytes += size + 8 * (size / PAGE_SIZE + 2);
        }
    }
    return bytes;
}

// Returns true with the memory untouched when there is no file. Entries are copied in as they are
// read, so a file that proves truncated leaves its earlier entries in memory.
bool NodeMemory::load(const std::string &path, std::string *error)
{
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // reading /dev/zero never ends.
    std::error_code why;
    const std::filesystem::file_status status = std::filesystem::status(path, why);
    if (status.type() == std::filesystem::file_type::not_found)
        return true; // no state yet: the node starts erased
    if (status.type() != std::filesystem::file_type::regular) {
        *error = path + ": not a node state file (not a regular file)";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, why);
    // Bounds what is read into memory below.
    if (why || size > largestState()) {
        *error = path + ": not a node state file (" + std::to_string(size) + " bytes, more than this node's memory needs)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true; // gone meanwhile: the node starts erased
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = sizeof STATE_MAGIC;
    uint32_t count = 0;
    if (data.size() < pos || std::memcmp(data.data(), STATE_MAGIC, pos) != 0 || !getU32(data, pos, &count)) {
        *error = path + ": not a node state file";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t address = 0, length = 0;
        // Comparing length with the bytes left avoids the sum pos + length, which could wrap where
        // size_t has 32 bits.
        if (!getU32(data, pos, &address) || !getU32(data, pos, &length) || data.size() - pos < length) {
            *error = path + ": truncated node state file";
            return false;
        }
        const uint8_t *bytes = data.data() + pos;
        // Not strict: bytes for addresses this node lacks are skipped, so a state saved with
        // another layout restores the part both have in common.
        forEachChunk(address, length, false, [&](size_t, uint32_t at, size_t offset, uint32_t n) {
            copyIn(at, bytes + offset, n);
        });
        pos += length;
    }
    return true;
}

// One entry per stored page, cut to the areas it overlaps (a page may
// straddle the start or end of a region).
std::string NodeMemory::stateImage() const
{
    std::string entries;
    uint32_t count = 0;
    for (const auto &[page, bytes] : pages_) {
        const uint64_t pageEnd = uint64_t(page) + PAGE_SIZE;
        for (const Area &a : areas_) {
            const uint64_t from = std::max<uint64_t>(page, a.address);
            const uint64_t to = std::min(pageEnd, a.end);
            // The page and this area do not overlap.
            if (from >= to)
                continue;
            putU32(entries, uint32_t(from));
            putU32(entries, uint32_t(to - from));
            entries.append(reinterpret_cast<const char *>(bytes.data() + (from - page)), size_t(to - from));
            ++count;
        }
    }
    // The count precedes the entries in the file but is known only after the loop, which is why
    // the entries are collected separately.
    std::string out(STATE_MAGIC, sizeof STATE_MAGIC);
    putU32(out, count);
    return out + entries;
}

} // namespace simnode
