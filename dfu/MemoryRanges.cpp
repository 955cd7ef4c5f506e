/*
 * Reduces the picked sectors to sorted, disjoint address ranges once, in the constructor; the fit
 * test and the text then only read them.
 */
#include "dfu/MemoryRanges.h"

#include "dfu/DfuProtocol.h"

#include <QStringList>
#include <algorithm>

MemoryRanges::MemoryRanges(const QList<MemorySector> &sectors,
                           const std::function<bool(const MemorySector &)> &pick)
{
    QList<QPair<quint64, quint64>> spans;
    for (const MemorySector &sector : sectors) {
        // An empty sector covers no address and would only add an empty range.
        if (sector.size > 0 && pick(sector))
            spans.append({sector.address, sector.end()});
    }
    // Merging looks only at the last range, so spans must come in order of start address.
    std::sort(spans.begin(), spans.end());
    for (const auto &span : spans) {
        // <= joins touching spans as well: [0x08000000, 0x08004000) and [0x08004000, 0x08008000)
        // become one range. qMax keeps the longer end when a span lies inside the previous one.
        if (!ranges_.isEmpty() && span.first <= ranges_.last().second)
            ranges_.last().second = qMax(ranges_.last().second, span.second);
        else
            ranges_.append(span);
    }
}

bool MemoryRanges::contains(quint64 start, quint64 end) const
{
    // Testing one range at a time is enough because neighbours are already merged; a request
    // across a gap fails.
    return std::any_of(ranges_.cbegin(), ranges_.cend(),
                       [&](const QPair<quint64, quint64> &r) { return start >= r.first && end <= r.second; });
}

QString MemoryRanges::text() const
{
    if (ranges_.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (const auto &range : ranges_)
        parts << rangeText(range.first, range.second);
    return parts.join(QStringLiteral(", "));
}

QString MemoryRanges::rangeText(quint64 start, quint64 end)
{
    // The end is exclusive inside but printed inclusive, so end must be above start.
    return QStringLiteral("%1..%2").arg(dfu::addressText(start), dfu::addressText(end - 1));
}
