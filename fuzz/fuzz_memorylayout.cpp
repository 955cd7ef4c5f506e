// Any text given to the memory-layout reader: it either reads sectors that
// keep their promises or refuses with DfuError; nothing else may happen.

#include "dfu/DfuError.h"
#include "dfu/MemoryLayout.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns the input into a text and an alternate setting, parses them twice and compares the
// outcomes. Sectors from the first parse go through checkSectors(), which tests each one alone and
// against its predecessor. Only DfuError counts as a refusal; another exception escapes and ends
// the process as a finding.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkSectors(const QList<MemorySector> &sectors, quint8 alternate)
{
    require(sectors.size() <= MemoryLayout::MAX_SECTORS, "at most MAX_SECTORS sectors");
    for (int i = 0; i < sectors.size(); ++i) {
        const MemorySector &s = sectors.at(i);
        // An end of exactly 2^32 is allowed: a sector of 0x400 bytes at 0xFFFFFC00 ends there,
        // which 32 bits could not hold.
        require(s.end() <= (quint64(1) << 32), "every sector inside the 32-bit address space");
        require(s.alternate == alternate, "sectors carry their alternate setting");
        require(s.index >= 0, "indices count from 0");
        require(s.name == sectors.first().name && s.kind == sectors.first().kind, "one region per text");
        // Index 0 starts a new group, which may lie anywhere and have another sector size, so only
        // later indices are compared with the sector before.
        if (s.index > 0) {
            const MemorySector &previous = sectors.at(i - 1);
            require(s.index == previous.index + 1, "indices rise by one within a group");
            require(s.address == previous.end() && s.size == previous.size,
                    "a group's sectors are alike and follow one another");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(INT_MAX))
        return 0;
    // As the device reader hands it over: the bytes up to the first zero, as UTF-8.
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString text = QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(size))));
    // The first byte serves twice, as alternate setting and as start of the text; empty input
    // gives 0.
    const quint8 alternate = size > 0 ? data[0] : 0;
    QList<MemorySector> first;
    bool refused = false;
    try {
        first = MemoryLayout::parse(text, alternate);
    } catch (const DfuError &) {
        refused = true;
    }
    // After a refusal the list is still empty, so this passes without checking anything.
    checkSectors(first, alternate);
    QList<MemorySector> second;
    bool refusedAgain = false;
    try {
        second = MemoryLayout::parse(text, alternate);
    } catch (const DfuError &) {
        refusedAgain = true;
    }
    require(refused == refusedAgain && first == second, "the same text reads the same");
    return 0;
}
