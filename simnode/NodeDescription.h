#pragma once
// How a simulated node is described: its personality (a preset), the
// settings that override it, and the faults it injects. Descriptions come
// from a personality name or a JSON file; see simnode/README.md.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simnode {

// The environment variable that names a personality or a description file.
constexpr const char *SIMULATE_VARIABLE = "ARTNET_DFU_SIMULATE";

enum class TimingModel {
    None,      // every operation and transfer takes no time
    Stm32f405, // STM32F405 flash at 32-bit parallelism plus USB full speed (see NodeTiming)
};

// What CLRSTATUS does outside dfuERROR.
enum class ClearStatusMode {
    Error, // enter dfuERROR with errUNKNOWN, no stall (STM32 ROMs, ST's device library)
    Stall, // stall and enter dfuERROR, as for any request without a transition
};

// What a request does while the node is still busy with an erase or write.
enum class EarlyRequestMode {
    Hold,  // delay the answer until the operation ends (what the ROMs appear to do)
    Stall, // stall and enter dfuERROR (USB DFU 1.1, A.2.5)
};

// Which regions erase, write and upload addresses must lie in.
enum class AddressCheck {
    SelectedAlternate, // the regions of the alternate setting selected now
    AnyAlternate,      // the regions of any alternate setting of the device
};

// What the block number wValue counts in units of.
enum class BlockOffset {
    TransferSize,  // the device's wTransferSize (ST's device library)
    RequestLength, // the wLength of the request itself
};

enum class FaultKind { Refuse, Stall, Unplug, Stuck, ShortStatus, Corrupt };
enum class FaultOperation { Erase, Write, Any };

struct Fault {
    FaultKind kind = FaultKind::Stall;
    FaultOperation operation = FaultOperation::Any; // Refuse and Stuck
    uint32_t address = 0;                           // Refuse and Corrupt
    uint8_t status = 0x01;                          // Refuse: the DFU status (errTARGET)
    uint64_t count = 0; // Stall, Unplug: the n-th control request; ShortStatus: the n-th GETSTATUS
};

// How a reply is spoiled, to try a controller's checks.
enum class ArtnetMalformation {
    None,
    Id,     // the packet ID is not "Art-Net"
    OpCode, // the OpCode is not ArtPollReply's
};

// The node's Art-Net side: what it answers ArtPoll with, and its faults.
struct ArtnetConfig {
    bool enabled = false; // the description has an "artnet" object
    uint32_t ip = 0;      // IPv4, 2.0.0.10 = 0x0200000A; the node answers from it
    std::array<uint8_t, 6> mac{};
    std::string shortName = "Zemvar Node";         // at most 17 bytes
    std::string longName = "Zemvar Art-Net Node";  // at most 63 bytes
    std::string nodeReport = "#0001 [0000] Power On Tests successful"; // at most 63 bytes
    uint16_t oem = 0;
    uint16_t esta = 0;
    uint16_t firmwareVersion = 0; // reported when versionAt is not given
    // versionAt: the flash address whose 16-bit big-endian value is reported
    // as the firmware version, so that an update changes it.
    bool hasVersionAt = false;
    uint32_t versionAt = 0;
    bool bootedFromRom = false; // Status1 says it booted from its fallback image
    // Faults.
    bool silent = false;       // never answers
    double delaySeconds = 0.0; // answers this long after the poll
    size_t replyLength = 239;  // sends only the first replyLength bytes of each reply
    ArtnetMalformation malformed = ArtnetMalformation::None;
    unsigned bindIndexes = 1;  // one reply per BindIndex 1..bindIndexes
};

struct NodeConfig {
    std::string personality;
    uint16_t vendorId = 0x0483;
    uint16_t productId = 0xDF11;
    uint16_t bcdUSB = 0x0200;
    uint16_t bcdDevice = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    // Zero-terminated at the start of the first region of identityAlternate;
    // written whenever a node starts. identityAlternate -1: no identity area.
    std::string identity;
    int identityAlternate = -1;
    uint16_t transferSize = 1024;
    uint8_t dfuAttributes = 0x0B; // can download, can upload, will detach, not tolerant
    uint16_t detachTimeoutMs = 255;
    std::vector<std::string> alternates; // layout texts, one per alternate setting
    std::string stateFile;               // memory contents; empty: none
    std::string statsFile;               // statistics JSON; empty: none
    TimingModel timing = TimingModel::Stm32f405;
    double realtime = 0.0; // bwPollTimeout and held requests scale modelled time by this
    std::vector<Fault> faults;
    ClearStatusMode clearStatus = ClearStatusMode::Stall;
    EarlyRequestMode earlyRequest = EarlyRequestMode::Hold;
    AddressCheck addressCheck = AddressCheck::SelectedAlternate;
    BlockOffset blockOffset = BlockOffset::TransferSize;
    bool startInError = false;  // start in dfuERROR with errFIRMWARE
    bool setAddressBusy = true; // Set Address Pointer passes through dfuDNBUSY
    // bInterfaceProtocol of the DFU interface: 2 in DFU mode; 1 presents a
    // device that only offers a DFU runtime interface (USB DFU 1.1, 4.2.1).
    uint8_t interfaceProtocol = 0x02;
    // When the node is plugged in and pulled out, in seconds of real time
    // after it was set up (its host started): before arriveSeconds and from
    // leaveSeconds on it is not on the bus. leaveSeconds < 0: it stays.
    double arriveSeconds = 0.0;
    double leaveSeconds = -1.0;
    ArtnetConfig artnet;
};

// A description that cannot be read or is wrong. what() starts with the key
// at fault, as a path ("nodes[1].faults[0].status: ..."); key() is that path.
class DescriptionError : public std::runtime_error {
public:
    DescriptionError(const std::string &key, const std::string &message);
    const std::string &key() const { return key_; }
    const std::string &message() const { return message_; } // what() without the key

private:
    std::string key_;
    std::string message_;
};

// value: a personality name for one node with its defaults, or the path of a
// JSON file {"nodes": [{...}, ...]}. Relative state and stats paths are taken
// relative to that file's folder. Throws DescriptionError and returns nothing
// when any part is wrong.
std::vector<NodeConfig> loadNodeDescriptions(const std::string &value);

// The preset of a personality: "zemvar-node", "stm32f4-rom" or
// "stm32f4-discovery". Throws DescriptionError (key "personality") for others.
NodeConfig personality(const std::string &name);
std::vector<std::string> personalityNames();

} // namespace simnode
