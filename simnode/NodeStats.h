#pragma once
// What a node counted: requests by kind, bytes each way, erases and writes
// per sector, and the time the device and the bus were busy. Statistics
// cover one node instance (they start at zero in every process).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simnode {

enum class RequestKind {
    GetDescriptor,
    SetInterface,
    GetInterface,
    SetConfiguration,
    GetConfiguration,
    GetStatus,     // the standard GET_STATUS
    OtherStandard, // any standard request the node does not support
    Detach,
    Dnload,
    Upload,
    DfuGetStatus,
    ClrStatus,
    GetState,
    Abort,
    OtherClass, // class or vendor requests the node does not know
    Count
};

// "GET_DESCRIPTOR", "DNLOAD", ... (the names used in the statistics file).
const char *requestKindName(RequestKind kind);

struct SectorStats {
    uint8_t alternate = 0;
    uint32_t address = 0;
    uint32_t size = 0;
    uint64_t erases = 0; // erase commands and mass erases that cleared this sector
    uint64_t writes = 0; // data blocks that programmed bytes of this sector
};

struct NodeStats {
    std::array<uint64_t, size_t(RequestKind::Count)> requests{}; // indexed by RequestKind
    uint64_t totalRequests = 0; // requests that reached the node (not after it left)
    uint64_t stalls = 0;        // requests answered with a stall
    uint64_t bytesToHost = 0;   // data-stage bytes of IN requests
    uint64_t bytesFromHost = 0; // data-stage bytes of OUT requests
    uint64_t massErases = 0;
    uint64_t usbResets = 0;     // USB resets of the node's port (one that does nothing too)
    std::vector<SectorStats> sectors; // every sector of every alternate setting, in order
    uint64_t deviceTimeUs = 0; // modelled erase, program and manifestation time
    uint64_t busTimeUs = 0;    // modelled USB transfer time
    // The bwPollTimeout of every busy GETSTATUS reply, summed: the least a
    // host that honours them waits in real time, in ms (0 at a real-time
    // scale of 0, where every reply asks for no wait).
    uint64_t pollWaitMs = 0;

    uint64_t count(RequestKind kind) const { return requests[size_t(kind)]; }
    // The statistics as a JSON document; only sectors that were erased or
    // written are listed.
    std::string toJson(const std::string &serial, uint64_t virtualTimeUs) const;
};

} // namespace simnode
