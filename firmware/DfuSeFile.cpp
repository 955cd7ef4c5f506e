#include "firmware/DfuSeFile.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace {

// Signatures of the DfuSe file format (UM0391) and of the DFU suffix (USB DFU 1.1
// Appendix B, where "DFU" is stored backwards).
constexpr char PrefixSignature[] = "DfuSe";
constexpr char TargetSignature[] = "Target";
constexpr char SuffixSignature[] = "UFD";
constexpr int PrefixSignatureLength = 5;
constexpr int TargetSignatureLength = 6;
constexpr int SuffixSignatureLength = 3;

// Target prefix fields, relative to the prefix's first byte.
constexpr int TargetAlternateField = 6;
constexpr int TargetNamedField = 7;
constexpr int TargetNameField = 11;
constexpr int TargetSizeField = 266;
constexpr int TargetElementCountField = 270;

// Suffix fields, counted back from the end of the file.
constexpr int BcdDeviceFromEnd = 16;
constexpr int IdProductFromEnd = 14;
constexpr int IdVendorFromEnd = 12;
constexpr int BcdDfuFromEnd = 10;
constexpr int SignatureFromEnd = 8;
constexpr int LengthFromEnd = 5;
constexpr int CrcFromEnd = 4;

constexpr quint8 SupportedVersion = 1;

const char *const NotDfuSeMessage = "Could not load config file";
const char *const VersionMessage = "DFU file version must be 1";
const char *const TargetCountMessage = "There should be exactly one target in the DFU file";
const char *const SuffixMessage = "File suffix error";
const char *const TargetSignatureMessage = "Target signature error";
const char *const ElementCountMessage = "We only expect one element in the target";
// The image ends where the suffix begins: an element that runs into the suffix
// or past the file is damaged, and its bytes there are no firmware.
const char *const ElementSizeMessage =
    "Element size error: the element declares %1 bytes, the file holds %2 before its suffix";

// The CRC-32 of the DfuSe suffix (UM0391), reflected polynomial 0xEDB88320,
// computed eight bytes at a time ("slicing by 8"): table k gives the CRC of a
// byte followed by k zero bytes. A whole image is checked on every load, and
// the byte-wise loop was most of the tool's own CPU time per MiB.
using CrcTables = std::array<std::array<quint32, 256>, 8>;
constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    for (quint32 i = 0; i < 256; ++i) {
        for (size_t k = 1; k < tables.size(); ++k)
            tables[k][i] = tables[0][tables[k - 1][i] & 0xFFu] ^ (tables[k - 1][i] >> 8);
    }
    return tables;
}
constexpr CrcTables CrcTable = makeCrcTables();

quint32 dfuCrc(const char *data, qint64 length)
{
    const auto *p = reinterpret_cast<const quint8 *>(data);
    const auto &t = CrcTable;
    quint32 crc = 0xFFFFFFFFu;
    for (; length >= 8; length -= 8, p += 8) {
        const quint32 low = crc ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        const quint32 high = quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24;
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24]
            ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    for (; length > 0; --length, ++p)
        crc = t[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
    return crc;
}

// The readers below take offsets the caller has checked against the size.
quint8 byteAt(const QByteArray &b, qint64 offset) { return quint8(b.at(int(offset))); }
quint16 le16(const QByteArray &b, qint64 offset)
{
    return qFromLittleEndian<quint16>(b.constData() + offset);
}
quint32 le32(const QByteArray &b, qint64 offset)
{
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

// True when the file holds exactly text at offset; false when it is too short.
bool hasText(const QByteArray &b, qint64 offset, const char *text, int length)
{
    return offset >= 0 && offset + length <= b.size()
        && std::memcmp(b.constData() + offset, text, size_t(length)) == 0;
}

void appendLe16(QByteArray &out, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    out.append(raw, 2);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    out.append(raw, 4);
}

QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Only called with at least SuffixLength bytes.
bool suffixValid(const QByteArray &b)
{
    const qint64 n = b.size();
    return hasText(b, n - SignatureFromEnd, SuffixSignature, SuffixSignatureLength)
        && byteAt(b, n - LengthFromEnd) == DfuSeFile::SuffixLength
        && byteAt(b, n - BcdDfuFromEnd) == (DfuSeFile::DfuSeBcdDfu & 0xFF)
        && byteAt(b, n - BcdDfuFromEnd + 1) == (DfuSeFile::DfuSeBcdDfu >> 8);
}

// The message of the first check the file fails, or an empty text. The length
// test right after the signature guarantees every later read lies inside the
// file: a DfuSe file shorter than MinimumFileLength cannot hold the fields.
QString firstFailure(const QByteArray &b)
{
    if (!hasText(b, 0, PrefixSignature, PrefixSignatureLength))
        return QString::fromLatin1(NotDfuSeMessage);
    if (b.size() < DfuSeFile::MinimumFileLength)
        return QStringLiteral("File too short: %1 bytes where a DfuSe file needs at least %2")
            .arg(b.size())
            .arg(DfuSeFile::MinimumFileLength);
    if (byteAt(b, DfuSeFile::VersionOffset) != SupportedVersion)
        return QString::fromLatin1(VersionMessage);
    if (byteAt(b, DfuSeFile::TargetCountOffset) != 1)
        return QString::fromLatin1(TargetCountMessage);
    if (!suffixValid(b))
        return QString::fromLatin1(SuffixMessage);
    if (!hasText(b, DfuSeFile::TargetOffset, TargetSignature, TargetSignatureLength))
        return QString::fromLatin1(TargetSignatureMessage);
    if (le32(b, DfuSeFile::ElementCountOffset) != 1)
        return QString::fromLatin1(ElementCountMessage);
    const quint32 declared = le32(b, DfuSeFile::ElementSizeOffset);
    const qint64 present = b.size() - DfuSeFile::SuffixLength - DfuSeFile::ElementDataOffset;
    if (qint64(declared) > present)
        return QString::fromLatin1(ElementSizeMessage).arg(declared).arg(present);
    // The sizes the file states must agree with each other and with the file:
    // one whose element was cut short with its CRC made anew, or that holds
    // bytes no field accounts for, is no file to write into a node.
    const quint32 targetSize = le32(b, DfuSeFile::TargetOffset + TargetSizeField);
    if (qint64(targetSize) != DfuSeFile::ElementHeaderLength + qint64(declared))
        return QStringLiteral("Target size error: dwTargetSize is %1, its element takes %2 bytes")
            .arg(targetSize)
            .arg(DfuSeFile::ElementHeaderLength + qint64(declared));
    if (qint64(declared) < present)
        return QStringLiteral("Element size error: %1 bytes lie between the element's %2 bytes and the suffix")
            .arg(present - qint64(declared))
            .arg(declared);
    // ST's tools count the bytes before the suffix, others the whole file.
    const qint64 contentEnd = b.size() - DfuSeFile::SuffixLength;
    const quint32 imageSize = le32(b, DfuSeFile::ImageSizeOffset);
    if (qint64(imageSize) != contentEnd && qint64(imageSize) != b.size())
        return QStringLiteral("Image size error: DFUImageSize is %1, neither the length before the suffix (%2) nor "
                              "the file length (%3)")
            .arg(imageSize)
            .arg(contentEnd)
            .arg(b.size());
    return {};
}

void describeSuffix(const QByteArray &b, DfuSeFile::Info &info)
{
    DfuSeFile::Suffix &s = info.suffix;
    const qint64 n = b.size();
    if (n < DfuSeFile::SuffixLength) {
        info.problems << QStringLiteral("no DFU suffix: the file is shorter than %1 bytes")
                             .arg(DfuSeFile::SuffixLength);
        return;
    }
    s.present = true;
    s.bcdDevice = le16(b, n - BcdDeviceFromEnd);
    s.idProduct = le16(b, n - IdProductFromEnd);
    s.idVendor = le16(b, n - IdVendorFromEnd);
    s.bcdDFU = le16(b, n - BcdDfuFromEnd);
    s.signature = b.mid(int(n - SignatureFromEnd), SuffixSignatureLength);
    s.length = byteAt(b, n - LengthFromEnd);
    s.storedCrc = le32(b, n - CrcFromEnd);
    s.computedCrc = DfuSeFile::suffixCrc(b);
    s.crcOk = s.storedCrc == s.computedCrc;
    if (s.signature != SuffixSignature)
        info.problems << QStringLiteral("ucDfuSignature is %1, not \"UFD\"")
                             .arg(QString::fromLatin1(s.signature.toHex(' ')));
    if (s.length != DfuSeFile::SuffixLength)
        info.problems << QStringLiteral("bLength is %1, a DfuSe suffix has %2")
                             .arg(s.length)
                             .arg(DfuSeFile::SuffixLength);
    if (s.bcdDFU != DfuSeFile::DfuSeBcdDfu)
        info.problems << QStringLiteral("bcdDFU is %1, a DfuSe suffix has %2")
                             .arg(hex(s.bcdDFU, 4), hex(DfuSeFile::DfuSeBcdDfu, 4));
    if (!s.crcOk)
        info.problems << QStringLiteral("dwCRC is %1 but the file's CRC is %2")
                             .arg(hex(s.storedCrc, 8), hex(s.computedCrc, 8));
    // 0xFFFF means any; ST's DFU mode is 0483:DF11, and its tools write 0000
    // for the product.
    const bool vendorKnown = s.idVendor == 0xFFFF || s.idVendor == DfuSeFile::StVendorId;
    const bool productKnown = s.idProduct == 0xFFFF || s.idProduct == 0x0000 || s.idProduct == DfuSeFile::StDfuProductId;
    if (s.signature == SuffixSignature && (!vendorKnown || !productKnown))
        info.notes << QStringLiteral("the suffix names USB device %1:%2, not an STM32 in DFU mode (0483:df11)")
                          .arg(s.idVendor, 4, 16, QLatin1Char('0'))
                          .arg(s.idProduct, 4, 16, QLatin1Char('0'));
}

// Returns whether the targets can be walked.
bool describePrefix(const QByteArray &b, qint64 contentEnd, DfuSeFile::Info &info)
{
    info.hasPrefix = hasText(b, 0, PrefixSignature, PrefixSignatureLength);
    if (!info.hasPrefix) {
        info.problems << QStringLiteral("no DfuSe prefix: the file does not begin with \"DfuSe\"");
        return false;
    }
    if (contentEnd < DfuSeFile::PrefixLength) {
        info.problems << QStringLiteral("the DfuSe prefix is cut short: it needs %1 bytes")
                             .arg(DfuSeFile::PrefixLength);
        return false;
    }
    info.version = byteAt(b, DfuSeFile::VersionOffset);
    info.imageSize = le32(b, DfuSeFile::ImageSizeOffset);
    info.targetCount = byteAt(b, DfuSeFile::TargetCountOffset);
    if (info.version != SupportedVersion)
        info.problems << QStringLiteral("bVersion is %1, only version 1 is supported")
                             .arg(info.version);
    if (info.targetCount != 1)
        info.problems << QStringLiteral("bTargets is %1, the updater takes exactly one target")
                             .arg(info.targetCount);
    // ST's tools count the bytes before the suffix, others the whole file.
    if (qint64(info.imageSize) != contentEnd && qint64(info.imageSize) != b.size())
        info.problems << QStringLiteral("DFUImageSize is %1, neither the length before the "
                                        "suffix (%2) nor the file length (%3)")
                             .arg(info.imageSize)
                             .arg(contentEnd)
                             .arg(b.size());
    return true;
}

// Walks the elements of t from pos, which ends after the last whole element.
// Returns false when an element runs past contentEnd.
bool describeElements(const QByteArray &b, qint64 &pos, qint64 contentEnd, int number,
                      DfuSeFile::Target &t, QStringList &problems)
{
    // Each round advances by at least a header, so the loop is bounded by the
    // file's length whatever dwNbElements claims.
    for (quint32 e = 0; e < t.elementCount; ++e) {
        if (pos + DfuSeFile::ElementHeaderLength > contentEnd) {
            problems << QStringLiteral("target %1: element %2 at offset %3 is cut short")
                            .arg(number).arg(e).arg(pos);
            return false;
        }
        DfuSeFile::Element element;
        element.address = le32(b, pos);
        element.size = le32(b, pos + 4);
        element.dataOffset = pos + DfuSeFile::ElementHeaderLength;
        t.elements << element;
        const qint64 end = element.dataOffset + qint64(element.size);
        if (end > contentEnd) {
            problems << QStringLiteral("target %1: element %2 declares %3 bytes, %4 are present")
                            .arg(number).arg(e).arg(element.size)
                            .arg(contentEnd - element.dataOffset);
            pos = contentEnd;
            return false;
        }
        pos = end;
    }
    return true;
}

// Reads the target at pos and moves pos past its elements. Returns whether
// the walk can go on to a next target.
bool describeTarget(const QByteArray &b, qint64 &pos, qint64 contentEnd, int number,
                    DfuSeFile::Info &info)
{
    if (pos + DfuSeFile::TargetPrefixLength > contentEnd) {
        info.problems << QStringLiteral("target %1 at offset %2 is cut short").arg(number).arg(pos);
        return false;
    }
    DfuSeFile::Target t;
    t.offset = pos;
    t.alternateSetting = byteAt(b, pos + TargetAlternateField);
    t.named = le32(b, pos + TargetNamedField) != 0;
    const char *name = b.constData() + pos + TargetNameField;
    t.name = QString::fromLatin1(name, int(qstrnlen(name, DfuSeFile::TargetNameLength)));
    t.size = le32(b, pos + TargetSizeField);
    t.elementCount = le32(b, pos + TargetElementCountField);
    if (!hasText(b, pos, TargetSignature, TargetSignatureLength)) {
        info.problems << QStringLiteral("target %1 at offset %2 does not begin with \"Target\"")
                             .arg(number).arg(pos);
        info.targets << t;
        return false;
    }
    if (t.elementCount != 1)
        info.problems << QStringLiteral("target %1 holds %2 elements, the updater takes one")
                             .arg(number).arg(t.elementCount);
    if (t.alternateSetting != 0)
        info.notes << QStringLiteral("target %1 is meant for alternate setting %2; the updater writes the image into "
                                     "the flash (alternate setting 0)")
                          .arg(number).arg(t.alternateSetting);
    const qint64 first = pos + DfuSeFile::TargetPrefixLength;
    pos = first;
    const bool whole = describeElements(b, pos, contentEnd, number, t, info.problems);
    if (whole && pos - first != qint64(t.size))
        info.problems << QStringLiteral("target %1: dwTargetSize is %2, its elements take %3 bytes")
                             .arg(number).arg(t.size).arg(pos - first);
    info.targets << t;
    return whole;
}

} // namespace

namespace {

// check() without the image's bytes, which its two forms take differently.
DfuSeFile::Check checkHeaders(const QByteArray &bytes)
{
    DfuSeFile::Check result;
    if (bytes.size() >= DfuSeFile::SuffixLength) {
        result.storedCrc = le32(bytes, bytes.size() - CrcFromEnd);
        result.computedCrc = DfuSeFile::suffixCrc(bytes);
        result.crcOk = result.storedCrc == result.computedCrc;
    }
    result.message = firstFailure(bytes);
    if (!result.message.isEmpty())
        return result;
    result.image.address = le32(bytes, DfuSeFile::ElementAddressOffset);
    result.image.size = le32(bytes, DfuSeFile::ElementSizeOffset);
    result.ok = true;
    return result;
}

} // namespace

DfuSeFile::Check DfuSeFile::check(const QByteArray &bytes)
{
    Check result = checkHeaders(bytes);
    if (result.ok)
        result.image.data = bytes.mid(ElementDataOffset, int(result.image.size));
    return result;
}

DfuSeFile::Check DfuSeFile::check(QByteArray &&bytes)
{
    // The image's bytes are moved down within the file's own buffer, which a
    // large file would otherwise need a second megabyte-sized copy for.
    Check result = checkHeaders(bytes);
    if (result.ok) {
        bytes.remove(0, ElementDataOffset);
        bytes.truncate(int(result.image.size));
        result.image.data = std::move(bytes);
    }
    return result;
}

DfuSeFile::Info DfuSeFile::describe(const QByteArray &bytes)
{
    Info info;
    info.fileLength = bytes.size();
    describeSuffix(bytes, info);
    const bool hasSuffix = info.suffix.present && info.suffix.signature == SuffixSignature;
    const qint64 contentEnd = hasSuffix ? bytes.size() - SuffixLength : bytes.size();
    if (!describePrefix(bytes, contentEnd, info))
        return info;
    qint64 pos = TargetOffset;
    for (int t = 0; t < info.targetCount; ++t) {
        if (!describeTarget(bytes, pos, contentEnd, t, info))
            return info;
    }
    if (pos != contentEnd)
        info.problems << QStringLiteral("%1 bytes lie between the last target and the suffix")
                             .arg(contentEnd - pos);
    return info;
}

quint32 DfuSeFile::suffixCrc(const QByteArray &bytes)
{
    return dfuCrc(bytes.constData(), qMax<qint64>(0, bytes.size() - CrcFromEnd));
}

QString DfuSeFile::explanation(const QString &message)
{
    const auto is = [&message](const char *text) { return message.startsWith(QLatin1String(text)); };
    const QString damaged = QStringLiteral("The file is cut short or damaged (a download that stopped early?): "
                                           "get it again.");
    if (message.isEmpty())
        return QString();
    if (is(NotDfuSeMessage))
        return QStringLiteral("This is not a DfuSe .dfu file: a raw .bin image, "
                              "a .hex file or an empty file cannot be written. Pack the image for its address into "
                              "a .dfu file first, e.g. dfuse-pack -b 0x0800C000:app.bin app.dfu.");
    if (is(VersionMessage))
        return QStringLiteral("The file is a DfuSe file of another version; the updater reads version 1, as ST's "
                              "DfuSe tools and dfuse-pack write it.");
    if (is(TargetCountMessage))
        return QStringLiteral("The updater writes one image per file: make one .dfu file for each image.");
    if (is(ElementCountMessage))
        return QStringLiteral("The file's image is in several pieces; the updater writes one image of one piece "
                              "per file: make one .dfu file for each piece.");
    if (is(SuffixMessage) || is(TargetSignatureMessage) || is("Element size error") || is("File too short"))
        return damaged;
    return QString();
}

QByteArray DfuSeFile::build(quint32 address, const QByteArray &image, quint16 vid, quint16 pid,
                            quint16 bcdDevice)
{
    QByteArray out;
    out.reserve(MinimumFileLength + image.size());
    out.append(PrefixSignature, PrefixSignatureLength);
    out.append(char(SupportedVersion));
    appendLe32(out, 0); // DFUImageSize, set below once the length is known
    out.append(char(1)); // bTargets
    out.append(TargetSignature, TargetSignatureLength);
    out.append(char(0));     // bAlternateSetting
    appendLe32(out, 0);      // bTargetNamed: no name
    out.append(QByteArray(TargetNameLength, '\0'));
    appendLe32(out, quint32(ElementHeaderLength + image.size())); // dwTargetSize
    appendLe32(out, 1);      // dwNbElements
    appendLe32(out, address);
    appendLe32(out, quint32(image.size()));
    out.append(image);
    qToLittleEndian(quint32(out.size()), out.data() + ImageSizeOffset);
    appendLe16(out, bcdDevice);
    appendLe16(out, pid);
    appendLe16(out, vid);
    appendLe16(out, DfuSeBcdDfu);
    out.append(SuffixSignature, SuffixSignatureLength);
    out.append(char(SuffixLength));
    appendLe32(out, dfuCrc(out.constData(), out.size()));
    return out;
}
