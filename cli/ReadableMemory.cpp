/*
 * Judges whether a read stays inside the sectors marked readable and cuts it by alternate setting.
 * The ranges that problem() tests come from the same sector list that pieces() walks.
 */
#include "cli/ReadableMemory.h"

ReadableMemory::ReadableMemory(const QList<MemorySector> &sectors)
    : sectors_(sectors)
    , readable_(sectors, [](const MemorySector &sector) { return sector.readable; })
{
}

QString ReadableMemory::problem(quint32 address, quint32 length) const
{
    const quint64 start = address;
    // The sum is 64 bits wide, so 0xFFFFFF00 plus 0x100 gives 0x100000000 instead of wrapping to
    // 0.
    const quint64 end = start + length;
    if (readable_.contains(start, end))
        return QString();
    return QStringLiteral("%1 is not readable memory of this device; its readable memory is %2.")
        .arg(MemoryRanges::rangeText(start, end), readable_.text());
}

QList<ReadableMemory::Piece> ReadableMemory::pieces(quint32 address, quint32 length) const
{
    QList<Piece> pieces;
    const quint64 end = quint64(address) + length;
    quint64 at = address;
    // Each round ends at a sector's end or the read's end, so at moves forward; a zero length
    // gives an empty list.
    while (at < end) {
        const MemorySector *holder = nullptr;
        for (const MemorySector &sector : sectors_) {
            if (sector.readable && at >= sector.address && at < sector.end()) {
                holder = &sector;
                break;
            }
        }
        if (!holder)
            break; // not readable: problem() refuses such a range
        const quint64 stop = qMin(end, holder->end());
        // Two adjoining 0x800-byte sectors of one alternate setting become a single piece of
        // 0x1000.
        if (!pieces.isEmpty() && pieces.last().alternate == holder->alternate
            && quint64(pieces.last().address) + pieces.last().length == at)
            pieces.last().length += quint32(stop - at);
        else
            pieces.append(Piece{holder->alternate, quint32(at), quint32(stop - at)});
        at = stop;
    }
    return pieces;
}
