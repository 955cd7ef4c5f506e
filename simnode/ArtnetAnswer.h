#pragma once
// The simulated node's Art-Net side: what it sends back for a datagram that
// reaches its UDP port. Written apart from the host's codec (it shares only
// the wire values of artnet/ArtnetStandard.h), so that a fault in one is not
// mirrored in the other. Standard C++ only; no sockets.

#include "simnode/NodeDescription.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simnode {

using Datagram = std::vector<uint8_t>;

// Whether the bytes are an ArtPoll a node answers: the Art-Net ID, OpCode
// 0x2000 and at least the 14 bytes older controllers send.
bool isArtPoll(const uint8_t *data, size_t size);

// The ArtPollReply datagrams of a node with this configuration and firmware
// version, with its faults applied: none when it is silent, one per
// BindIndex (1 to bindIndexes), each cut to replyLength and spoiled
// as malformed says. (When to send them, delaySeconds, is the sender's.)
std::vector<Datagram> artPollReplies(const ArtnetConfig &config, uint16_t firmwareVersion);

} // namespace simnode
