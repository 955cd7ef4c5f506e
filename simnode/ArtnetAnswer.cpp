#include "simnode/ArtnetAnswer.h"

#include "artnet/ArtnetStandard.h"

#include <algorithm>
#include <cstring>

namespace simnode {

namespace {

// Appends the reply's fields in the order the packet lays them out.
class ReplyWriter {
public:
    void bytes(const void *data, size_t size)
    {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void byte(uint8_t value) { out_.push_back(value); }
    void highFirst(uint16_t value)
    {
        byte(uint8_t(value >> 8));
        byte(uint8_t(value));
    }
    void lowFirst(uint16_t value)
    {
        byte(uint8_t(value));
        byte(uint8_t(value >> 8));
    }
    void ipv4(uint32_t ip)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            byte(uint8_t(ip >> shift));
    }
    void zeros(size_t count) { out_.insert(out_.end(), count, 0); }
    // The text padded with NULs to its field; the description keeps it at
    // least one byte shorter than the field.
    void text(const std::string &value, size_t fieldSize)
    {
        const size_t length = std::min(value.size(), fieldSize - 1);
        bytes(value.data(), length);
        zeros(fieldSize - length);
    }
    Datagram take() { return std::move(out_); }

private:
    Datagram out_;
};

Datagram reply(const ArtnetConfig &c, uint16_t version, uint8_t bindIndex)
{
    ReplyWriter w;
    w.bytes(artnet::PACKET_ID, artnet::PACKET_ID_LENGTH);
    w.lowFirst(artnet::OP_POLL_REPLY);
    w.ipv4(c.ip);
    w.lowFirst(artnet::UDP_PORT);
    w.highFirst(version);                      // VersInfoH, VersInfoL
    w.byte(0);                                 // NetSwitch
    w.byte(0);                                 // SubSwitch
    w.highFirst(c.oem);                        // OemHi, OemLo
    w.byte(0);                                 // UbeaVersion
    w.byte(uint8_t(artnet::STATUS1_INDICATORS_NORMAL | (c.bootedFromRom ? artnet::STATUS1_ROM_BOOT : 0)));
    w.lowFirst(c.esta);                        // EstaManLo, EstaManHi
    w.text(c.shortName, artnet::SHORT_NAME_SIZE);
    w.text(c.longName, artnet::LONG_NAME_SIZE);
    w.text(c.nodeReport, artnet::NODE_REPORT_SIZE);
    w.highFirst(1);                            // NumPorts: one DMX output
    w.bytes("\x80\0\0\0", 4);                  // PortTypes: port 1 outputs DMX512
    w.zeros(4);                                // GoodInput
    w.zeros(4);                                // GoodOutputA
    w.zeros(4 + 4);                            // SwIn, SwOut
    w.zeros(3);                                // AcnPriority, SwMacro, SwRemote
    w.zeros(3);                                // spare
    w.byte(artnet::STYLE_NODE);
    w.bytes(c.mac.data(), c.mac.size());
    w.ipv4(c.ip);                              // BindIp: the node is its own root device
    w.byte(bindIndex);
    w.byte(0x0E);                              // Status2: DHCP capable, 15-bit Port-Address, no web page
    w.zeros(4);                                // GoodOutputB
    w.byte(0);                                 // Status3
    w.zeros(6);                                // DefaultRespUID
    w.zeros(2);                                // UserHi, UserLo
    w.highFirst(44);                           // RefreshRate: DMX512's most, in Hz
    w.byte(0);                                 // BackgroundQueuePolicy
    w.zeros(10);                               // filler
    Datagram out = w.take();
    out.resize(std::min(out.size(), c.replyLength));
    if (c.malformed == ArtnetMalformation::Id && !out.empty())
        out[0] = 'X';
    if (c.malformed == ArtnetMalformation::OpCode && out.size() > artnet::OPCODE_OFFSET + 1)
        out[artnet::OPCODE_OFFSET + 1] = 0x22; // 0x2200
    return out;
}

} // namespace

bool isArtPoll(const uint8_t *data, size_t size)
{
    return size >= artnet::POLL_MIN_LENGTH && std::memcmp(data, artnet::PACKET_ID, artnet::PACKET_ID_LENGTH) == 0
        && (data[artnet::OPCODE_OFFSET] | data[artnet::OPCODE_OFFSET + 1] << 8) == artnet::OP_POLL;
}

std::vector<Datagram> artPollReplies(const ArtnetConfig &config, uint16_t firmwareVersion)
{
    std::vector<Datagram> replies;
    if (!config.enabled || config.silent)
        return replies;
    for (unsigned index = 1; index <= config.bindIndexes; ++index)
        replies.push_back(reply(config, firmwareVersion, uint8_t(index)));
    return replies;
}

} // namespace simnode
