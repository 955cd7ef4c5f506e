#pragma once
// The memory-layout text a DfuSe device reports as the string of each
// alternate setting (UM0290, AN3156), e.g.
//   "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
// parsed into sectors with their access rights: the simulated node's own
// reader, which decides what memory the node has. The host reads the same
// texts with dfu/MemoryLayout, independently.

#include <cstdint>
#include <string>
#include <vector>

namespace simnode {

// The type letter a..g minus 'a' plus 1 is this bit mask.
constexpr uint8_t ACCESS_READ = 0x01;
constexpr uint8_t ACCESS_ERASE = 0x02;
constexpr uint8_t ACCESS_WRITE = 0x04;

// `count` sectors of `sectorSize` bytes each, back to back from `address`.
struct MemorySegment {
    uint32_t address = 0;
    uint32_t count = 0;
    uint32_t sectorSize = 0;
    uint8_t access = 0; // ACCESS_* bits
    uint64_t end() const { return uint64_t(address) + uint64_t(count) * sectorSize; }
};

class NodeLayout {
public:
    // Parses any text a device could report and never fails: a text without
    // the leading '@' (a plain DFU device) or without an address gives a
    // layout with a name and no memory. Parsing stops at the first segment
    // that breaks the grammar; what came before it is kept and problem()
    // says what was wrong. Accepted beyond UM0290's digit limits, because
    // real devices ignore them: any number of digits in count and size, the
    // multiplier 'B', 'K' (1024), 'M' (1024 * 1024), a space or nothing
    // (bytes), and a type letter directly after the size. Further
    // "/0xADDR/..." runs start new address ranges.
    static NodeLayout parse(const std::string &text);

    // The region name between '@' and the first '/', without padding.
    const std::string &name() const { return name_; }
    // Every segment in text order; the segments of one run are contiguous.
    const std::vector<MemorySegment> &segments() const { return segments_; }
    // Empty when the whole text followed the grammar.
    const std::string &problem() const { return problem_; }
    bool hasMemory() const;
    uint32_t sectorCount() const;

    // Upper bound on the sectors of one layout, so that a text such as
    // "99999999*1 e" cannot make the node allocate unbounded bookkeeping.
    static constexpr uint32_t MAX_SECTORS = 65536;

private:
    bool parseRun(const std::string &text, size_t &pos);
    bool parseSegment(const std::string &text, size_t &pos, uint64_t address, MemorySegment *out);
    bool fail(const std::string &what, size_t pos);

    std::string name_;
    std::vector<MemorySegment> segments_;
    std::string problem_;
    uint32_t sectors_ = 0;
};

} // namespace simnode
