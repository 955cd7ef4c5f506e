/*
 * Assembles DFU files in memory and pairs sample files with the text a reader must report for
 * them. dfuse() lays down a prefix, adds each target through targetBytes() and then goes back to
 * fill in the image size, while plain() starts from the bare payload. Both end in withSuffix(),
 * which must come last because its CRC covers the bytes before it. Multi-byte numbers go out low
 * byte first.
 */
#include "DfuFileMaker.h"

namespace {

constexpr int TargetNameLength = 255;
constexpr int StandardSuffixLength = 16;

void appendLe16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendLe32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// Overwrites four bytes already in out, leaving its length unchanged, so offset + 4 must not pass
// the end.
void setLe32(QByteArray &out, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// The 274-byte target prefix, then each element's header and data.
QByteArray targetBytes(const DfuFileMaker::Target &target)
{
    // Built first because their total length stands in the prefix ahead of them. It includes the
    // 8-byte element headers: one element of 1744 bytes gives 1752.
    QByteArray elements;
    for (const DfuFileMaker::Element &e : target.elements) {
        appendLe32(elements, e.address);
        appendLe32(elements, quint32(e.data.size()));
        elements.append(e.data);
    }
    QByteArray out("Target");
    out.append(char(target.alternateSetting));
    appendLe32(out, target.name.isEmpty() ? 0 : 1); // bTargetNamed
    // Cut, then zero-filled, so the field is 255 bytes whatever the name's length.
    QByteArray name = target.name.left(TargetNameLength);
    name.append(QByteArray(TargetNameLength - name.size(), '\0'));
    out.append(name);
    appendLe32(out, quint32(elements.size())); // dwTargetSize
    appendLe32(out, quint32(target.elements.size()));
    return out + elements;
}

// Appends the suffix (and the extra bytes of a long one) and its CRC.
QByteArray withSuffix(QByteArray body, const DfuFileMaker::Suffix &suffix)
{
    // Length 29 gives 13 extra bytes: "MD" and 11 of pattern. Length 16 gives none.
    const int extra = qMax(0, int(suffix.length) - StandardSuffixLength);
    if (extra > 0)
        body.append(QByteArray("MD") + DfuFileMaker::pattern(extra, suffix.length).left(extra - 2));
    appendLe16(body, suffix.bcdDevice);
    appendLe16(body, suffix.idProduct);
    appendLe16(body, suffix.idVendor);
    appendLe16(body, suffix.bcdDFU);
    body.append("UFD");
    body.append(char(suffix.length));
    // The CRC is computed before the append, so it covers the payload, any extra bytes and the
    // suffix up to its length byte, but not itself.
    appendLe32(body, DfuFileMaker::dfuCrc(body));
    return body;
}

DfuFileMaker::Element element(quint32 address, int size, int seed)
{
    return {address, DfuFileMaker::pattern(size, seed)};
}

} // namespace

QByteArray DfuFileMaker::dfuse(const QList<Target> &targets, const Suffix &suffix, ImageSize imageSize)
{
    QByteArray out("DfuSe");
    out.append(char(1)); // bVersion
    appendLe32(out, 0);  // DFUImageSize, set once the length is known
    out.append(char(targets.size()));
    for (const Target &t : targets)
        out.append(targetBytes(t));
    const int suffixLength = qMax(int(suffix.length), StandardSuffixLength);
    // Offset 6 follows the five signature bytes and the version. A single 1744-byte element gives
    // 11 + 274 + 8 + 1744 = 2037. This must precede withSuffix(), or the CRC would cover the
    // placeholder zero.
    setLe32(out, 6, quint32(out.size() + (imageSize == ImageSize::WholeFile ? suffixLength : 0)));
    return withSuffix(out, suffix);
}

QByteArray DfuFileMaker::plain(const QByteArray &payload, const Suffix &suffix)
{
    return withSuffix(payload, suffix);
}

QByteArray DfuFileMaker::pattern(int length, int seed)
{
    QByteArray out(length, '\0');
    // i * 31 alone repeats every 256 bytes; adding i >> 8 makes neighbouring blocks differ. With
    // seed 1, byte 0 is 7, byte 1 is 38 and byte 256 is 8.
    for (int i = 0; i < length; ++i)
        out[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

QByteArray DfuFileMaker::runnable(QByteArray image, quint32 address)
{
    const quint32 stackTop = 0x20020000;
    // Address 0x08005000 gives 0x08005101, stored as 01 51 00 08.
    const quint32 resetHandler = (address + 0x101) | 1;
    for (int i = 0; i < 4; ++i) {
        image[i] = char((stackTop >> (8 * i)) & 0xFF);
        image[4 + i] = char((resetHandler >> (8 * i)) & 0xFF);
    }
    return image;
}

quint32 DfuFileMaker::dfuCrc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Cast because plain char may be signed: 0xFF would widen to 0xFFFFFFFF and disturb the
        // upper bits.
        crc ^= quint8(c);
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial applies only to a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

QList<DfuFileMaker::Sample> DfuFileMaker::samples()
{
    // Suffix values run device, product, vendor, while the expected text puts vendor and product
    // first.
    const Suffix st{0x0000, 0x0000, 0x0483, 0x011A, 16};
    const Suffix any{0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 16};
    QList<Sample> out;
    out << Sample{QStringLiteral("one-element.dfu"),
                  dfuse({{0, "ST...", {element(0x08005000, 1744, 1)}}}, st),
                  QStringLiteral("alt0 \"ST...\" 1 el: 0x08005000+1744"),
                  QStringLiteral("0483:0000 0000 011a 16")};
    out << Sample{QStringLiteral("two-elements.dfu"),
                  dfuse({{0, "ST...", {element(0x08000000, 1488, 2), element(0x08004000, 4528, 3)}}},
                        Suffix{0x0000, 0xDF11, 0x0483, 0x011A, 16}),
                  QStringLiteral("alt0 \"ST...\" 2 el: 0x08000000+1488 0x08004000+4528"),
                  QStringLiteral("0483:df11 0000 011a 16")};
    out << Sample{QStringLiteral("two-targets-alt1-first.dfu"),
                  dfuse({{1, "one", {element(0x08001234, 11, 4), element(0x08005678, 11, 5)}},
                         {0, "two", {element(0x08000000, 11, 6)}}},
                        Suffix{0x8642, 0x5678, 0x1234, 0x011A, 16}),
                  QStringLiteral("alt1 \"one\" 2 el: 0x08001234+11 0x08005678+11 | "
                                 "alt0 \"two\" 1 el: 0x08000000+11"),
                  QStringLiteral("1234:5678 8642 011a 16")};
    // The explicit length 12 keeps the bytes after the zero; without it the array would end at
    // "ST...".
    out << Sample{QStringLiteral("name-bytes-after-zero.dfu"),
                  dfuse({{0, QByteArray("ST...\0\x01\x7Fjunk", 12), {element(0x0800C000, 3300, 7)}}}, st),
                  QStringLiteral("alt0 \"ST...\" 1 el: 0x0800c000+3300"),
                  QStringLiteral("0483:0000 0000 011a 16")};
    out << Sample{QStringLiteral("alternate-2-address-0.dfu"),
                  dfuse({{2, "ST", {element(0x00000000, 12, 8)}}}, Suffix{0xFFFF, 0xFFFF, 0xFFFF, 0x011A, 16}),
                  QStringLiteral("alt2 \"ST\" 1 el: 0x00000000+12"),
                  QStringLiteral("ffff:ffff ffff 011a 16")};
    // With the suffix counted, the size field is 11 + 274 + 8 + 2049 + 16 = 2358.
    out << Sample{QStringLiteral("image-size-counts-suffix.dfu"),
                  dfuse({{0, {}, {element(0x0800C000, 2049, 9)}}}, Suffix{0xFFFF, 0xDF11, 0x0483, 0x011A, 16},
                        ImageSize::WholeFile),
                  QStringLiteral("alt0 \"\" 1 el: 0x0800c000+2049"),
                  QStringLiteral("0483:df11 ffff 011a 16")};
    out << Sample{QStringLiteral("plain-suffix-16.dfu"), plain(pattern(12, 10), any), QStringLiteral("-"),
                  QStringLiteral("ffff:ffff ffff 0100 16")};
    out << Sample{QStringLiteral("plain-suffix-29.dfu"), plain(pattern(6, 11), Suffix{0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 29}),
                  QStringLiteral("-"), QStringLiteral("ffff:ffff ffff 0100 29")};
    out << Sample{QStringLiteral("plain-suffix-62.dfu"), plain(pattern(16384, 12), Suffix{0xFFFF, 0x1009, 0x273F, 0x0100, 62}),
                  QStringLiteral("-"), QStringLiteral("273f:1009 ffff 0100 62")};
    out << Sample{QStringLiteral("plain-suffix-71.dfu"), plain(pattern(6, 13), Suffix{0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 71}),
                  QStringLiteral("-"), QStringLiteral("ffff:ffff ffff 0100 71")};
    return out;
}
