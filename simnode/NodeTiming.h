#pragma once
// The time model of a node: how long the flash takes to erase and program,
// and how long a control transfer occupies the bus. All figures are in
// microseconds of the node's virtual clock.

#include "simnode/NodeDescription.h"

#include <chrono>
#include <cstdint>

namespace simnode {

// The node's virtual clock, advanced by modelled transfer and operation times.
struct NodeClock {
    uint64_t nowUs = 0;
    uint64_t busyUntilUs = 0; // end of the operation in progress, if any
    // When the operation ends in real time, at the node's real-time scale.
    std::chrono::steady_clock::time_point realDeadline{};
};

class NodeTiming {
public:
    explicit NodeTiming(TimingModel model);

    // USB full speed: one control transfer costs REQUEST_US for its SETUP and
    // status stages (hosts schedule about one control transfer per 1 ms
    // frame) plus BYTE_US per data byte (64-byte packets with their tokens,
    // handshakes, CRCs and bit stuffing bring 12 Mbit/s to about 1 MB/s).
    uint64_t transferUs(uint32_t dataBytes) const;
    // Erasing one sector: DS8626 (STM32F405/407) typical figures at x32
    // parallelism, 250 ms for 16 KB, 550 ms for 64 KB, 1 s for 128 KB; other
    // sizes are interpolated linearly between those points (and from 0 for
    // smaller ones), larger ones extrapolated at the 64-128 KB rate.
    uint64_t eraseUs(uint32_t sectorBytes) const;
    // Mass erase: DS8626 typical, 8 s at x32.
    uint64_t massEraseUs() const;
    // Programming: DS8626 word program, 16 us per 32-bit word (a started
    // word counts whole). Option bytes, OTP and any other memory are
    // modelled at the same rate.
    uint64_t programUs(uint32_t bytes) const;
    // Manifestation before the node leaves DFU mode: 1 ms, as ST's device
    // library reports.
    uint64_t manifestUs() const;

    static constexpr uint64_t REQUEST_US = 1000;
    static constexpr uint64_t BYTE_US = 1;
    static constexpr uint64_t WORD_PROGRAM_US = 16;
    static constexpr uint64_t MASS_ERASE_US = 8000000;
    static constexpr uint64_t MANIFEST_US = 1000;

private:
    bool enabled_;
};

} // namespace simnode
