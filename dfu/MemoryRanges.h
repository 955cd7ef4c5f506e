#pragma once
// Address ranges of a memory map: the sectors a predicate picks, with
// touching or overlapping sectors merged, in address order. Used to tell
// whether an image or a read fits a device, and to name what the device
// offers when it does not.

#include "dfu/MemorySector.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class MemoryRanges {
public:
    MemoryRanges(const QList<MemorySector> &sectors, const std::function<bool(const MemorySector &)> &pick);

    // Whether [start, end) lies wholly within one range.
    bool contains(quint64 start, quint64 end) const;
    // "0x08000000..0x0800FFFF, ..." or "none".
    QString text() const;
    // "0x08000000..0x0800FFFF" for [start, end).
    static QString rangeText(quint64 start, quint64 end);

private:
    QList<QPair<quint64, quint64>> ranges_; // [start, end)
};
