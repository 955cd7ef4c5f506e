/*
 * Builds the text shown for device lists, a single device's report and the check of a firmware
 * file. Each function returns a finished string and prints nothing, so the caller chooses the
 * stream. Small helpers fix how hex values, counts and sizes look, which keeps the wording alike
 * across the reports. Lines for optional facts are left out when the fact is absent.
 */
#include "cli/TextOutput.h"

#include "dfu/PrintableText.h"

#include "dfu/DfuProtocol.h"

namespace {

QString hex16(quint16 value)
{
    // The prefix is added after the upper-casing, so its x stays small: 0xa1b becomes "0x0A1B".
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// The layout letters' bits as "r", "e", "w" or "-".
QString access(const MemorySector &sector)
{
    return QString(sector.readable ? QLatin1Char('r') : QLatin1Char('-'))
        + (sector.erasable ? QLatin1Char('e') : QLatin1Char('-'))
        + (sector.writable ? QLatin1Char('w') : QLatin1Char('-'));
}

QString plural(quint64 count, const char *noun)
{
    // Only a count of 1 goes without the s, so zero reads "0 bytes"; the noun must be one that
    // takes a plain s.
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun)).arg(count == 1 ? "" : "s");
}

} // namespace

QString TextOutput::hex32(quint64 value)
{
    return dfu::addressText(value);
}

QString TextOutput::size(quint64 bytes)
{
    // Only whole multiples are shortened, so no byte is rounded away: 2048 gives "2 KiB", 1536
    // stays "1536 bytes". The lower bound keeps 0 from reading "0 KiB".
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return plural(bytes, "byte");
}

QString TextOutput::deviceList(const QList<DfuDeviceInfo> &devices)
{
    QString text;
    for (int i = 0; i < devices.size(); ++i) {
        const DfuDeviceInfo &d = devices.at(i);
        // The four texts go in with one arg() call, which replaces its placeholders in a single
        // pass: a "%4" inside a serial or description stays as it is.
        text += QStringLiteral("%1  serial %2  %3  (%4)%5\n")
                    .arg(i)
                    .arg(d.serial.isEmpty() ? QStringLiteral("-") : shown(d.serial), shown(d.description), d.path,
                         d.route.isEmpty() ? QString() : QStringLiteral("  via %1").arg(d.route));
        if (!d.problem.isEmpty())
            text += QStringLiteral("   %1\n").arg(d.problem);
    }
    return text;
}

QString TextOutput::device(const DeviceReport &report)
{
    QString text = QStringLiteral("Device %1: %2\n").arg(report.index).arg(shown(report.info.description));
    text += QStringLiteral("  path:          %1\n").arg(report.info.path);
    if (!report.info.serial.isEmpty())
        text += QStringLiteral("  serial:        %1\n").arg(shown(report.info.serial));
    // The driver is named only within the route's line, so a device without a route shows neither.
    if (!report.info.route.isEmpty())
        text += QStringLiteral("  reached via:   %1%2\n")
                    .arg(report.info.route,
                         report.info.driver.isEmpty() ? QString()
                                                      : QStringLiteral(" (driver %1)").arg(report.info.driver));
    // known() is asked first: for an identity that could not be read, the error is shown and
    // zemvar is not consulted.
    text += !report.identity.known()
        ? QStringLiteral("  bootloader:    unknown: the identity could not be read: %1\n").arg(report.identity.error)
        : report.identity.zemvar ? QStringLiteral("  bootloader:    Zemvar: %1\n").arg(shown(report.identity.text))
                                 : QStringLiteral("  bootloader:    standard DFU bootloader\n");
    text += QStringLiteral("  transfer size: %1\n").arg(plural(report.transferSize, "byte"));
    text += QStringLiteral("  memory map:\n");
    // The heading's columns match the field widths of the rows below (3, 13, 17, 10, 5 and 9, two
    // spaces apart); a change to one needs the other.
    text += QStringLiteral("    alt  kind           name               address     n-grp  size       access\n");
    for (const MemorySector &s : report.sectors) {
        // Negative widths align to the left. A width pads but does not cut, so the name is cut to
        // 17 characters first to keep the later columns in place.
        text += QStringLiteral("    %1  %2  %3  %4  %5  %6  %7\n")
                    .arg(s.alternate, -3)
                    .arg(memoryKindName(s.kind), -13)
                    .arg(s.name.left(17), -17)
                    .arg(hex32(s.address), -10)
                    .arg(s.index, -5)
                    .arg(size(s.size), -9)
                    .arg(access(s));
    }
    text += QStringLiteral("    (n-grp: the sector's place among the like sectors of its group, from 0)\n");
    return text;
}

QString TextOutput::check(const QString &path, const DfuSeFile::Check &check, const DfuSeFile::Info &info,
                          const QString &refusal)
{
    QString text = QStringLiteral("File:     %1 (%2)\n").arg(path, plural(quint64(info.fileLength), "byte"));
    // The target count and image size in this line belong to the DfuSe prefix, so a file without
    // one gets no such line.
    if (info.hasPrefix)
        text += QStringLiteral("Format:   DfuSe version %1, %2 (DFUImageSize %3)\n")
                    .arg(info.version)
                    .arg(plural(info.targetCount, "target"))
                    .arg(info.imageSize);
    for (const DfuSeFile::Target &t : info.targets) {
        text += QStringLiteral("Target:   alternate setting %1, name \"%2\", %3\n")
                    .arg(t.alternateSetting)
                    .arg(t.name, plural(t.elementCount, "element"));
        for (const DfuSeFile::Element &e : t.elements)
            text += QStringLiteral("  element at %1, %2\n").arg(hex32(e.address), plural(e.size, "byte"));
    }
    const DfuSeFile::Suffix &suffix = info.suffix;
    if (suffix.present) {
        text += QStringLiteral("Suffix:   vendor %1, product %2, device %3, bcdDFU %4\n")
                    .arg(hex16(suffix.idVendor), hex16(suffix.idProduct), hex16(suffix.bcdDevice),
                         hex16(suffix.bcdDFU));
        // On a mismatch both values are shown, the stored one and the computed one.
        text += check.crcOk ? QStringLiteral("CRC:      %1, matches\n").arg(hex32(suffix.storedCrc))
                            : QStringLiteral("CRC:      does not match: the file holds %1, its bytes give %2\n")
                                  .arg(hex32(suffix.storedCrc), hex32(suffix.computedCrc));
    }
    // The filter goes by the problem's opening words, so it depends on how that message is worded.
    // Without a suffix no CRC line was printed, and the problem is then kept.
    for (const QString &problem : info.problems) {
        // The CRC line says a wrong CRC already.
        if (!(suffix.present && problem.startsWith(QLatin1String("dwCRC is"))))
            text += QStringLiteral("Problem:  %1\n").arg(problem);
    }
    for (const QString &note : info.notes)
        text += QStringLiteral("Note:     %1\n").arg(note);
    // The verdict rests on refusal alone: problems may be listed above and the file still be
    // accepted. The image's size and address are read only when there is no refusal.
    text += refusal.isEmpty() ? QStringLiteral("Accepted: yes, an image of %1 at %2\n")
                                    .arg(plural(check.image.size, "byte"), hex32(check.image.address))
                              : QStringLiteral("Accepted: no: %1\n").arg(refusal);
    return text;
}

// Serials, descriptions and the bootloader's text pass through here before they reach a report.
QString TextOutput::shown(const QString &text)
{
    return printableText(text);
}
