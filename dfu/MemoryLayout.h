#pragma once
// The DfuSe memory-layout text that each alternate setting of a DfuSe
// device names in its iInterface string (UM0290, AN3156), e.g.
//   "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
// read into the sectors it announces.
//
// Grammar as read here:
// - The character at position 0 (normally '@') is skipped whatever it is;
//   the region name runs from position 1 up to the first '/', trimmed, and
//   chooses the region kind (memoryKindFromName).
// - Then one or more runs "/0xADDR/groups": the start address in
//   hexadecimal, an unsigned 32-bit number ("0x" prefix allowed; 0 when it
//   does not convert), then groups separated by ','. A further
//   "/0xADDR/groups" starts a new run at that address.
// - A group is COUNT*SIZE followed by a multiplier and a type letter. COUNT
//   is decimal and taken as 16 bits; a COUNT whose first character is not a
//   digit loses that character ("x4" counts 4). SIZE is decimal. The
//   multiplier is 'B', a blank or none (bytes), 'K' (1024) or 'M' (1024 *
//   1024); any other letter also counts bytes. The type letter a..g minus
//   'a' plus 1 is a mask: bit 0 readable, bit 1 erasable, bit 2 writable;
//   any other type character grants nothing. Conversions that fail give 0,
//   and a count of 0 gives no sectors.
// - Sectors of a run follow one another from its start address; the index
//   counts from 0 in every group.
//
// parse() throws DfuError when a group's last two characters are a
// lower-case 'k' preceded by anything but 'k' (" k", "Kk": a unit it does not
// know), when the text names more than MAX_SECTORS sectors, or when a sector
// would reach past the 32-bit address space.

#include "dfu/MemorySector.h"

#include <QList>
#include <QString>

class MemoryLayout {
public:
    // More sectors than any real device has (an STM32H5 has 256); a bound
    // that keeps a hostile text from filling memory.
    static constexpr int MAX_SECTORS = 65536;

    // The sectors of text, each marked with alternate.
    static QList<MemorySector> parse(const QString &text, quint8 alternate);

private:
    struct Region {
        MemoryKind kind;
        QString name;
        quint8 alternate;
    };
    // Appends the sectors of one group from *address on and advances it.
    static void parseGroup(const QString &group, const Region &region, quint64 *address,
                           QList<MemorySector> &sectors);
};
