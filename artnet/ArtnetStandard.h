#pragma once
// Wire values of Art-Net 4 (Artistic Licence) that discovery needs: the
// packet ID, the OpCodes, the port, the lengths of ArtPoll and ArtPollReply
// and where ArtPollReply keeps its fields. Their one home: the host's codec
// and the simulated nodes both use them. Standard C++ only.

#include <cstddef>
#include <cstdint>

namespace artnet {

// Every Art-Net packet starts with these 8 bytes ("Art-Net" and a NUL).
constexpr char PACKET_ID[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
constexpr size_t PACKET_ID_LENGTH = sizeof PACKET_ID;
// The OpCode follows the ID, low byte first (unlike most Art-Net fields).
constexpr size_t OPCODE_OFFSET = 8;
constexpr size_t HEADER_LENGTH = 10; // ID and OpCode

// UDP port of both directions: polls and replies alike.
constexpr uint16_t UDP_PORT = 6454;

constexpr uint16_t OP_POLL = 0x2000;
constexpr uint16_t OP_POLL_REPLY = 0x2100;

// ArtPoll protocol version 14, high byte first.
constexpr uint8_t PROTOCOL_VERSION_HI = 0;
constexpr uint8_t PROTOCOL_VERSION_LO = 14;

// ArtPoll: ID, OpCode, ProtVerHi/Lo, Flags, DiagPriority, then (Art-Net 4)
// the target Port-Address range, EstaMan and Oem, 22 bytes in all. Older
// controllers send only the first 14, which a node must accept.
constexpr size_t POLL_LENGTH = 22;
constexpr size_t POLL_MIN_LENGTH = 14;
constexpr size_t POLL_FLAGS_OFFSET = 12;
// Flags bit 1: send ArtPollReply whenever the node's state changes.
constexpr uint8_t POLL_FLAG_REPLY_ON_CHANGE = 0x02;

// ArtPollReply: 239 bytes; a receiver takes 207 or more (the fields up to
// and including the MAC), reading the missing ones as 0.
constexpr size_t POLL_REPLY_LENGTH = 239;
constexpr size_t POLL_REPLY_MIN_LENGTH = 207;

// ArtPollReply fields: offset and size. Multi-byte fields are high byte
// first except Port and EstaMan, which are low byte first.
constexpr size_t REPLY_IP = 10;          // 4: the node's IPv4 address
constexpr size_t REPLY_PORT = 14;        // 2: 0x1936, low byte first
constexpr size_t REPLY_VERSION = 16;     // 2: VersInfoH, VersInfoL: the firmware revision
constexpr size_t REPLY_NET_SWITCH = 18;  // 1
constexpr size_t REPLY_SUB_SWITCH = 19;  // 1
constexpr size_t REPLY_OEM = 20;         // 2: OemHi, OemLo
constexpr size_t REPLY_UBEA = 22;        // 1
constexpr size_t REPLY_STATUS1 = 23;     // 1
constexpr size_t REPLY_ESTA = 24;        // 2: EstaManLo, EstaManHi
constexpr size_t REPLY_SHORT_NAME = 26;  // SHORT_NAME_SIZE
constexpr size_t REPLY_LONG_NAME = 44;   // LONG_NAME_SIZE
constexpr size_t REPLY_NODE_REPORT = 108; // NODE_REPORT_SIZE
constexpr size_t REPLY_NUM_PORTS = 172;  // 2
constexpr size_t REPLY_STYLE = 200;      // 1
constexpr size_t REPLY_MAC = 201;        // 6, high byte first
constexpr size_t REPLY_BIND_IP = 207;    // 4
constexpr size_t REPLY_BIND_INDEX = 211; // 1
constexpr size_t REPLY_STATUS2 = 212;    // 1

// Text fields: NUL-terminated within their fixed size (a full field may
// lack the NUL).
constexpr size_t SHORT_NAME_SIZE = 18;
constexpr size_t LONG_NAME_SIZE = 64;
constexpr size_t NODE_REPORT_SIZE = 64;
constexpr size_t MAC_SIZE = 6;

// Status1 bit 2: the node booted from its ROM (fallback) image.
constexpr uint8_t STATUS1_ROM_BOOT = 0x04;
// Status1 bits 7-6 = 11: indicators normal.
constexpr uint8_t STATUS1_INDICATORS_NORMAL = 0xC0;

// Style: the kind of equipment.
constexpr uint8_t STYLE_NODE = 0x00;

// NodeReport status codes ("#xxxx [yyyy] text").
constexpr uint16_t RC_POWER_OK = 0x0001;
constexpr uint16_t RC_FIRMWARE_FAIL = 0x000E;

// The address ranges Art-Net nodes are configured in: 2.0.0.0/8 and 10.0.0.0/8.
constexpr bool isArtnetRange(uint32_t ipv4)
{
    return (ipv4 >> 24) == 2 || (ipv4 >> 24) == 10;
}

} // namespace artnet
