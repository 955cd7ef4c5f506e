#include "cli/ReadableMemory.h"

#include "cli/TextOutput.h"

#include <QStringList>
#include <algorithm>

ReadableMemory::ReadableMemory(const QList<MemorySector> &sectors)
{
    QList<QPair<quint64, quint64>> spans;
    for (const MemorySector &sector : sectors) {
        if (sector.readable && sector.size > 0)
            spans.append({sector.address, sector.end()});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto &span : spans) {
        if (!ranges_.isEmpty() && span.first <= ranges_.last().second)
            ranges_.last().second = qMax(ranges_.last().second, span.second);
        else
            ranges_.append(span);
    }
}

QString ReadableMemory::problem(quint32 address, quint32 length) const
{
    const quint64 start = address;
    const quint64 end = start + length;
    QStringList offered;
    for (const auto &range : ranges_) {
        if (start >= range.first && end <= range.second)
            return QString();
        offered << QStringLiteral("%1..%2").arg(TextOutput::hex32(range.first), TextOutput::hex32(range.second - 1));
    }
    return QStringLiteral("%1..%2 is not readable memory of this device; its readable memory is %3.")
        .arg(TextOutput::hex32(start), TextOutput::hex32(end - 1),
             offered.isEmpty() ? QStringLiteral("none") : offered.join(QStringLiteral(", ")));
}
