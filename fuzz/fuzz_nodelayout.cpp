// Any text given to the simulated node's layout reader: it never fails, its
// segments keep the reader's promises, and the same text reads the same.

#include "simnode/NodeLayout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Parses the input as a layout, checks each segment while adding up the sector counts, then
// compares the sum with sectorCount(). A second parse must equal the first by same(). Nothing here
// catches exceptions, so one thrown by the reader ends the process and counts as a finding.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool same(const simnode::NodeLayout &a, const simnode::NodeLayout &b)
{
    // Comparing the segment counts first keeps the shared index below valid for both lists. The
    // problem text must match too, so complaints have to be repeatable.
    if (a.name() != b.name() || a.problem() != b.problem() || a.segments().size() != b.segments().size())
        return false;
    for (size_t i = 0; i < a.segments().size(); ++i) {
        const simnode::MemorySegment &x = a.segments()[i];
        const simnode::MemorySegment &y = b.segments()[i];
        if (x.address != y.address || x.count != y.count || x.sectorSize != y.sectorSize || x.access != y.access)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built with an explicit size, so zero bytes inside the input reach the parser.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const simnode::NodeLayout layout = simnode::NodeLayout::parse(text);
    uint64_t sectors = 0;
    for (const simnode::MemorySegment &s : layout.segments()) {
        require(s.sectorSize > 0, "sectors have a size");
        // Letters a to g map to 1 to 7, so 0, no access at all, must not appear.
        require(s.access >= 1 && s.access <= 7, "access from a type letter a..g");
        require(s.end() <= (uint64_t(1) << 32), "every segment inside the 32-bit address space");
        sectors += s.count;
    }
    require(sectors == layout.sectorCount(), "sectorCount counts every segment");
    require(layout.sectorCount() <= simnode::NodeLayout::MAX_SECTORS, "at most MAX_SECTORS sectors");
    require(layout.name().size() <= text.size(), "the name comes from the text");
    require(same(layout, simnode::NodeLayout::parse(text)), "the same text reads the same");
    return 0;
}
