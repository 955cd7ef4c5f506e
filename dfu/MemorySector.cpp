/*
 * Maps a region name from a device's layout text to a memory kind, and a kind to its fixed name.
 */
#include "dfu/MemorySector.h"

MemoryKind memoryKindFromName(const QString &regionName)
{
    static const struct {
        const char *name;
        MemoryKind kind;
    } names[] = {
        {"Internal Flash", MemoryKind::InternalFlash},
        {"Option Bytes", MemoryKind::OptionBytes},
        {"OTP Memory", MemoryKind::OtpMemory},
        {"Device Feature", MemoryKind::DeviceFeature},
    };
    for (const auto &entry : names) {
        // The whole name must match apart from case, and nothing is trimmed here;
        // MemoryLayout::parse trims before it calls.
        if (regionName.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    // An unknown name is not an error, so its sectors are still listed.
    return MemoryKind::OtherMemory;
}

QString memoryKindName(MemoryKind kind)
{
    // These names have no blanks, so they do not convert back: memoryKindFromName("InternalFlash")
    // gives OtherMemory.
    switch (kind) {
    case MemoryKind::InternalFlash:
        return QStringLiteral("InternalFlash");
    case MemoryKind::OptionBytes:
        return QStringLiteral("OptionBytes");
    case MemoryKind::OtpMemory:
        return QStringLiteral("OtpMemory");
    case MemoryKind::DeviceFeature:
        return QStringLiteral("DeviceFeature");
    case MemoryKind::OtherMemory:
        break;
    }
    return QStringLiteral("OtherMemory");
}
