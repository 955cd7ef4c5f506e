#pragma once
// The readable part of a device's memory map, as address ranges, so that a
// read outside it is refused with the ranges the device does offer.

#include "dfu/MemoryRanges.h"

#include <QString>

class ReadableMemory {
public:
    explicit ReadableMemory(const QList<MemorySector> &sectors);

    // Why [address, address + length) cannot be read in one piece (it leaves
    // the readable sectors); empty when it can.
    QString problem(quint32 address, quint32 length) const;

    // A stretch of a read that one alternate setting serves.
    struct Piece {
        quint8 alternate = 0;
        quint32 address = 0;
        quint32 length = 0;
    };
    // [address, address + length) cut where the alternate setting that
    // announces the memory changes (the first readable sector in map order
    // that holds a byte decides), in address order. Only for a range that
    // problem() accepts.
    QList<Piece> pieces(quint32 address, quint32 length) const;

private:
    QList<MemorySector> sectors_;
    MemoryRanges readable_;
};
