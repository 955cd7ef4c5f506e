#include "cli/ReadableMemory.h"

ReadableMemory::ReadableMemory(const QList<MemorySector> &sectors)
    : readable_(sectors, [](const MemorySector &sector) { return sector.readable; })
{
}

QString ReadableMemory::problem(quint32 address, quint32 length) const
{
    const quint64 start = address;
    const quint64 end = start + length;
    if (readable_.contains(start, end))
        return QString();
    return QStringLiteral("%1 is not readable memory of this device; its readable memory is %2.")
        .arg(MemoryRanges::rangeText(start, end), readable_.text());
}
