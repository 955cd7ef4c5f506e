#pragma once
// What a simulated node counted over its life, read from the statistics JSON
// that the node writes (simnode/NodeStats): the same reader serves nodes in
// this process and nodes in a child process's virtual USB bus.

#include <cstdint>
#include <map>
#include <string>

struct NodeTotals {
    std::map<std::string, uint64_t> requests; // by request name ("GETSTATUS", "DNLOAD", ...)
    uint64_t totalRequests = 0;
    uint64_t stalls = 0;
    uint64_t bytesToHost = 0;
    uint64_t bytesFromHost = 0;
    uint64_t deviceTimeUs = 0; // modelled erase, program and manifestation time
    uint64_t busTimeUs = 0;    // modelled USB transfer time
    uint64_t pollWaitMs = 0;   // the bwPollTimeout of its busy replies, summed (0 at scale 0)
    uint64_t totalUs = 0;      // the node's virtual clock: bus time plus device time waited for

    uint64_t count(const std::string &request) const;

    // Parses a statistics document; false with *error set when it is not one.
    static bool fromJson(const std::string &text, NodeTotals *totals, std::string *error);
    // The same for a statistics file.
    static bool fromFile(const std::string &path, NodeTotals *totals, std::string *error);
};
