#pragma once
// One erasable sector of a device's memory map, as the DfuSe bootloader
// announces it in the memory-layout texts of its alternate settings.

#include <QString>
#include <QtGlobal>

// The region kinds, by the region's name compared without regard to case.
enum class MemoryKind : qint32 {
    InternalFlash = 0, // "Internal Flash"
    OptionBytes = 1,   // "Option Bytes"
    OtpMemory = 2,     // "OTP Memory"
    DeviceFeature = 3, // "Device Feature"
    OtherMemory = 4,   // any other name
};

// The kind a region name stands for.
MemoryKind memoryKindFromName(const QString &regionName);
// The enumerator's own name ("InternalFlash", ...), for tools and JSON output.
QString memoryKindName(MemoryKind kind);

struct MemorySector {
    MemoryKind kind = MemoryKind::OtherMemory;
    QString name;          // region name as the device spells it, trimmed
    quint32 address = 0;   // device address of the sector's first byte
    qint32 index = 0;      // position within its group of like sectors, from 0
    quint32 size = 0;      // length in bytes
    quint8 alternate = 0;  // alternate setting whose layout text announced it
    // The layout type letter's bits (a..g: bit 0 readable, 1 erasable, 2 writable).
    bool readable = true;
    bool erasable = true;
    bool writable = true;

    quint64 end() const { return quint64(address) + size; } // one past the last byte
    bool operator==(const MemorySector &o) const
    {
        return kind == o.kind && name == o.name && address == o.address && index == o.index
            && size == o.size && alternate == o.alternate && readable == o.readable
            && erasable == o.erasable && writable == o.writable;
    }
};
