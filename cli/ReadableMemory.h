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

private:
    MemoryRanges readable_;
};
