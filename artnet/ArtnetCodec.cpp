/*
 * Builds the poll packet and reads replies out of raw datagrams. decodePollReply() sorts out
 * foreign, other and short packets first, then copies the fields through ReplyBytes, whose
 * accessors check each offset against the datagram's size. Byte order is chosen field by field, as
 * the protocol mixes both.
 */
#include "artnet/ArtnetCodec.h"

#include "artnet/ArtnetStandard.h"

#include <cstring>

namespace artnet {

namespace {

// The reply's bytes with the fields a short (207-byte) reply lacks read as 0.
class ReplyBytes {
public:
    ReplyBytes(const char *data, qsizetype size)
        : data_(reinterpret_cast<const quint8 *>(data))
        , size_(size_t(size))
    {
    }

    quint8 at(size_t offset) const { return offset < size_ ? data_[offset] : 0; }
    // Bytes 12 34 read as 0x1234 here; in littleEndian() the bytes 36 19 read as 0x1936, which is
    // port 6454.
    quint16 bigEndian(size_t offset) const { return quint16(at(offset) << 8 | at(offset + 1)); }
    quint16 littleEndian(size_t offset) const { return quint16(at(offset + 1) << 8 | at(offset)); }
    quint32 ipv4(size_t offset) const
    {
        return quint32(at(offset)) << 24 | quint32(at(offset + 1)) << 16 | quint32(at(offset + 2)) << 8
            | at(offset + 3);
    }
    // The text up to its NUL or the end of its field, whichever comes first.
    QString text(size_t offset, size_t fieldSize) const
    {
        // at() gives 0 past the end of the datagram, so the loop also stops there and the length
        // never covers bytes that were not received.
        size_t length = 0;
        while (length < fieldSize && at(offset + length) != 0)
            ++length;
        return QString::fromLatin1(reinterpret_cast<const char *>(data_ + offset), int(length));
    }

private:
    const quint8 *data_;
    size_t size_;
};

} // namespace

bool PollReply::bootedFromRom() const
{
    return (status1 & STATUS1_ROM_BOOT) != 0;
}

QString PollReply::macText() const
{
    QString text;
    // Each byte is padded to two hex digits, so 0x0A becomes "0a"; the colon goes before every
    // byte but the first.
    for (size_t i = 0; i < mac.size(); ++i)
        text += QStringLiteral("%1%2").arg(i ? QStringLiteral(":") : QString()).arg(mac[i], 2, 16, QLatin1Char('0'));
    return text;
}

QByteArray encodePoll()
{
    QByteArray poll(int(POLL_LENGTH), '\0');
    std::memcpy(poll.data(), PACKET_ID, PACKET_ID_LENGTH);
    // Low byte first: 0x2000 goes out as 00 20.
    poll[int(OPCODE_OFFSET)] = char(OP_POLL & 0xFF);
    poll[int(OPCODE_OFFSET + 1)] = char(OP_POLL >> 8);
    poll[10] = char(PROTOCOL_VERSION_HI);
    poll[11] = char(PROTOCOL_VERSION_LO);
    poll[int(POLL_FLAGS_OFFSET)] = 0; // reply now only; no diagnostics
    // DiagPriority, the target range, EstaMan and Oem stay 0: no targeted mode.
    return poll;
}

ReplyVerdict decodePollReply(const char *data, qsizetype size, PollReply *reply)
{
    // The length is tested first, so that memcmp and the OpCode read stay within the datagram.
    if (size < qsizetype(HEADER_LENGTH) || std::memcmp(data, PACKET_ID, PACKET_ID_LENGTH) != 0)
        return ReplyVerdict::NotArtnet;
    const ReplyBytes bytes(data, size);
    // Tested before the reply's minimum length, so that a 22-byte poll counts as another OpCode
    // and not as a reply that is too short.
    if (bytes.littleEndian(OPCODE_OFFSET) != OP_POLL_REPLY)
        return ReplyVerdict::OtherOpCode;
    if (size < qsizetype(POLL_REPLY_MIN_LENGTH))
        return ReplyVerdict::TooShort;
    // Filled in a local and moved out at the end, so the caller's object changes in one step.
    PollReply r;
    r.ip = bytes.ipv4(REPLY_IP);
    r.port = bytes.littleEndian(REPLY_PORT);
    r.firmwareVersion = bytes.bigEndian(REPLY_VERSION);
    r.netSwitch = bytes.at(REPLY_NET_SWITCH);
    r.subSwitch = bytes.at(REPLY_SUB_SWITCH);
    r.oem = bytes.bigEndian(REPLY_OEM);
    r.ubeaVersion = bytes.at(REPLY_UBEA);
    r.status1 = bytes.at(REPLY_STATUS1);
    r.esta = bytes.littleEndian(REPLY_ESTA);
    r.shortName = bytes.text(REPLY_SHORT_NAME, SHORT_NAME_SIZE);
    r.longName = bytes.text(REPLY_LONG_NAME, LONG_NAME_SIZE);
    r.nodeReport = bytes.text(REPLY_NODE_REPORT, NODE_REPORT_SIZE);
    r.numPorts = bytes.bigEndian(REPLY_NUM_PORTS);
    r.style = bytes.at(REPLY_STYLE);
    // The last MAC byte is at offset 206, the final one that the 207-byte minimum guarantees; the
    // fields read after it may be absent and then come out as 0.
    for (size_t i = 0; i < MAC_SIZE; ++i)
        r.mac[i] = bytes.at(REPLY_MAC + i);
    r.bindIp = bytes.ipv4(REPLY_BIND_IP);
    r.bindIndex = bytes.at(REPLY_BIND_INDEX);
    r.status2 = bytes.at(REPLY_STATUS2);
    *reply = std::move(r);
    return ReplyVerdict::Reply;
}

QString ipText(quint32 ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
}

} // namespace artnet
