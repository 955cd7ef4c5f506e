#pragma once
// The memory behind a node's alternate settings. Every address range that
// some layout text names is one area (ranges that touch or overlap, even
// across alternate settings, share one, as the same flash would). Memory is
// sparse: only pages that have been written are stored, and an erase drops
// the pages it covers, so a layout of gigabytes costs what is written into
// it; unwritten memory reads 0xFF.
// Erasing sets a sector to 0xFF and programming can only clear bits, as on
// STM32F4 flash (RM0090, 3.5). Not thread-safe: one thread at a time.

#include "simnode/NodeLayout.h"
#include "simnode/NodeStats.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simnode {

// One sector of one alternate setting.
struct SectorRef {
    int alternate = -1;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t statIndex = 0; // into NodeStats::sectors
};

class NodeMemory {
public:
    // Parses every layout text; stats.sectors is filled with one entry per
    // sector, and erases and writes are counted there from then on.
    NodeMemory(const std::vector<std::string> &layoutTexts, NodeStats &stats);

    size_t alternateCount() const { return alternates_.size(); }
    const NodeLayout &layout(size_t alternate) const { return layouts_[alternate]; }

    // The alternate setting whose sectors hold all of [address, address +
    // length) and allow every ACCESS_* bit of `access`; only `alternate` is
    // searched, or all of them in order when it is -1. Returns -1 when none
    // does. A length of 0 checks the byte at address.
    int coveringAlternate(uint32_t address, uint32_t length, uint8_t access, int alternate) const;
    // The sector holding address, searched like coveringAlternate().
    bool findSector(uint32_t address, uint8_t access, int alternate, SectorRef *sector) const;

    void eraseSector(const SectorRef &sector);
    // Erases every erasable sector of `alternate` (all alternates when -1);
    // returns how many sectors that was.
    uint32_t massErase(int alternate);
    // ANDs data into memory and counts a write on each sector of `alternate`
    // that the block touches. The range must be covered (see above).
    void program(uint32_t address, const uint8_t *data, uint32_t length, int alternate);
    void read(uint32_t address, uint8_t *out, uint32_t length) const;
    void flipBit(uint32_t address, uint8_t mask);

    // Plain copies in and out, for tools and tests: no access rights, no flash
    // semantics, no statistics. Throw std::out_of_range for bytes outside
    // every region.
    std::vector<uint8_t> peek(uint32_t address, uint32_t length) const;
    void poke(uint32_t address, const uint8_t *bytes, uint32_t length);

    // The size a state file of this memory can have at most (every byte of
    // every region stored); a larger file is none of this node's.
    uint64_t largestState() const;
    // The state file holds every region that has been written. load()
    // returns false with the reason when the file exists but is not a state
    // file (not a regular file, larger than largestState(), or not in the
    // format; a missing file is fine: memory stays erased); bytes at
    // addresses that the layouts no longer name are skipped.
    bool load(const std::string &path, std::string *error);
    // The contents of a state file for the memory as it is now.
    std::string stateImage() const;
    // Whether memory changed since it was loaded or last saved: a node that
    // only answered reads must not write back a state another process may
    // have changed meanwhile.
    bool dirty() const { return dirty_; }
    void markSaved() { dirty_ = false; }

private:
    struct Group { // `count` equal sectors of one alternate setting
        uint32_t address;
        uint64_t end;
        uint32_t sectorSize;
        uint8_t access;
        uint32_t statBase;
    };
    struct Area { // one contiguous range of memory
        uint32_t address;
        uint64_t end;
    };
    // Stored memory, in pages of PAGE_SIZE bytes at multiples of PAGE_SIZE.
    static constexpr uint32_t PAGE_SIZE = 4096;

    const Group *groupAt(int alternate, uint64_t address, uint8_t access) const;
    bool covers(int alternate, uint64_t address, uint64_t end, uint8_t access) const;
    Area *areaAt(uint64_t address);
    const Area *areaAt(uint64_t address) const;
    // Plain copy into stored pages; the range lies within one area.
    void copyIn(uint32_t address, const uint8_t *bytes, uint32_t length);
    // The byte at address, its page allocated (erased) first.
    uint8_t *writable(uint32_t address);
    // Calls fn(address, offset into the caller's buffer, length) for each
    // piece of [address, address + length) that lies within one page.
    template <typename Fn>
    static void forEachPage(uint32_t address, uint32_t length, Fn fn);
    void buildAreas();
    template <typename Fn>
    void forEachChunk(uint32_t address, uint32_t length, bool strict, Fn fn) const;

    std::vector<NodeLayout> layouts_;
    bool dirty_ = false;
    std::vector<std::vector<Group>> alternates_;
    std::vector<Area> areas_;
    std::map<uint32_t, std::vector<uint8_t>> pages_; // by page address
    NodeStats &stats_;
};

} // namespace simnode
