// Any datagram on the Art-Net port given to the reply reader: it either reads
// a reply or says why not, and a reply keeps the packet's promises.

#include "artnet/ArtnetCodec.h"
#include "artnet/ArtnetStandard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Works out the expected verdict from the raw bytes, by ID, then OpCode, then length, and holds
// decodePollReply() to it. A refused datagram ends the run early, so the checks on field contents
// see accepted replies only. A second decode into a fresh PollReply then has to match the first. A
// broken rule goes to stderr and aborts, which libFuzzer reports as a crash.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    artnet::PollReply reply;
    const artnet::ReplyVerdict verdict = artnet::decodePollReply(bytes, qsizetype(size), &reply);
    // The size test comes first and short-circuits, so a short input reaches neither memcmp nor,
    // through artnetId, the reads at 8 and 9.
    const bool artnetId = size >= artnet::HEADER_LENGTH && std::memcmp(data, artnet::PACKET_ID, 8) == 0;
    // The OpCode is stored low byte first: 0x00, 0x21 is 0x2100.
    const bool replyOpCode = artnetId && data[8] == 0x00 && data[9] == 0x21;
    require((verdict == artnet::ReplyVerdict::NotArtnet) == !artnetId, "NotArtnet exactly without the ID");
    require((verdict == artnet::ReplyVerdict::OtherOpCode) == (artnetId && !replyOpCode),
            "OtherOpCode exactly for other OpCodes");
    // With the right ID and OpCode but too few bytes, the verdict must be none of these three.
    require((verdict == artnet::ReplyVerdict::Reply) == (replyOpCode && size >= artnet::POLL_REPLY_MIN_LENGTH),
            "a reply exactly from 207 bytes on");
    if (verdict != artnet::ReplyVerdict::Reply) {
        require(reply.shortName.isEmpty() && reply.ip == 0, "nothing read from a refused datagram");
        return 0;
    }
    require(reply.shortName.size() <= int(artnet::SHORT_NAME_SIZE), "short name within its field");
    require(reply.longName.size() <= int(artnet::LONG_NAME_SIZE), "long name within its field");
    require(reply.nodeReport.size() <= int(artnet::NODE_REPORT_SIZE), "report within its field");
    require(!reply.shortName.contains(QChar(0)) && !reply.longName.contains(QChar(0))
                && !reply.nodeReport.contains(QChar(0)),
            "texts end at their NUL");
    // Twelve hex digits and five separators make 17.
    require(reply.macText().size() == 17, "a MAC of six bytes");
    if (size < artnet::REPLY_BIND_INDEX + 1)
        require(reply.bindIndex == 0, "missing fields read as 0");
    artnet::PollReply again;
    require(artnet::decodePollReply(bytes, qsizetype(size), &again) == verdict && again.longName == reply.longName
                && again.firmwareVersion == reply.firmwareVersion && again.mac == reply.mac,
            "the same datagram reads the same");
    return 0;
}
