#include "dfu/MemoryLayout.h"

#include "dfu/DfuError.h"

namespace {

const char *const UNKNOWN_UNIT = "I dont know how to parse DFU decriptor";
constexpr quint64 ADDRESS_SPACE_END = quint64(1) << 32;
constexpr quint32 KILO = 1024;
constexpr quint32 MEGA = 1024 * 1024;

// The text before the first occurrence of c, and the text after it; when c
// does not occur, both are the whole text.
void split(const QString &text, QChar c, QString *before, QString *after)
{
    const int at = text.indexOf(c);
    *before = at < 0 ? text : text.left(at);
    *after = at < 0 ? text : text.mid(at + 1);
}

quint32 parseCount(const QString &text)
{
    const bool digitFirst = !text.isEmpty() && text.at(0).isDigit();
    // 0 when it does not convert; the count is a 16-bit number.
    return quint16((digitFirst ? text : text.mid(1)).toUInt(nullptr, 10));
}

// The access bits of a type letter: letter - 'a' + 1 for a..g.
void setAccess(QChar type, MemorySector *sector)
{
    const ushort letter = type.unicode();
    const int mask = letter >= 'a' && letter <= 'g' ? letter - 'a' + 1 : 0;
    sector->readable = mask & 1;
    sector->erasable = mask & 2;
    sector->writable = mask & 4;
}

quint32 multiplierOf(QChar letter)
{
    if (letter == QLatin1Char('K'))
        return KILO;
    if (letter == QLatin1Char('M'))
        return MEGA;
    return 1; // 'B', a blank, or a letter that names no unit
}

} // namespace

void MemoryLayout::parseGroup(const QString &group, const Region &region, quint64 *address,
                              QList<MemorySector> &sectors)
{
    QString countText;
    QString rest;
    split(group, QLatin1Char('*'), &countText, &rest);
    const quint32 count = parseCount(countText);

    const QString unit = rest.right(2);
    if (unit.indexOf(QLatin1Char('k')) == 1)
        throw DfuError(UNKNOWN_UNIT);

    // SIZE, then an optional multiplier and an optional type letter: both
    // are the characters that are not digits at the end.
    QString sizeText = rest;
    QChar type;
    quint32 multiplier = 1;
    if (!sizeText.isEmpty() && !sizeText.back().isDigit()) {
        type = sizeText.back();
        sizeText.chop(1);
        if (!sizeText.isEmpty() && !sizeText.back().isDigit()) {
            multiplier = multiplierOf(sizeText.back());
            sizeText.chop(1);
        }
    }
    // A size that does not convert is 0, and such sectors are still listed.
    const quint64 size = quint64(sizeText.toUInt(nullptr, 10)) * multiplier;
    if (count == 0)
        return;
    if (sectors.size() + qint64(count) > MAX_SECTORS)
        throw DfuError(QStringLiteral("the memory layout names more than %1 sectors")
                           .arg(MAX_SECTORS).toStdString());
    // size is checked first so that size * count cannot overflow.
    if (size >= ADDRESS_SPACE_END || *address + size * count > ADDRESS_SPACE_END)
        throw DfuError("the memory layout reaches past address 0xFFFFFFFF");

    // One allocation for the list's growth, not one per doubling: a text
    // may name tens of thousands of sectors.
    sectors.reserve(sectors.size() + int(count));
    for (quint32 i = 0; i < count; ++i) {
        MemorySector sector;
        sector.kind = region.kind;
        sector.name = region.name;
        sector.address = quint32(*address);
        sector.index = qint32(i);
        sector.size = quint32(size);
        sector.alternate = region.alternate;
        setAccess(type, &sector);
        sectors.append(sector);
        *address += size;
    }
}

QList<MemorySector> MemoryLayout::parse(const QString &text, quint8 alternate)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    Region region;
    region.name = (slash <= 0 ? text.mid(1) : text.mid(1, slash - 1)).trimmed();
    region.kind = memoryKindFromName(region.name);
    region.alternate = alternate;

    QList<MemorySector> sectors;
    QString rest = slash < 0 ? text : text.mid(slash + 1);
    for (;;) {
        QString addressText;
        QString afterAddress;
        split(rest, QLatin1Char('/'), &addressText, &afterAddress);
        // 0 when it does not convert.
        quint64 address = addressText.toUInt(nullptr, 16);

        const int runEnd = afterAddress.indexOf(QLatin1Char('/'));
        const QString groups = runEnd < 0 ? afterAddress : afterAddress.left(runEnd);
        for (const QString &group : groups.split(QLatin1Char(',')))
            parseGroup(group, region, &address, sectors);
        if (runEnd < 0)
            break;
        rest = afterAddress.mid(runEnd + 1);
    }
    return sectors;
}
