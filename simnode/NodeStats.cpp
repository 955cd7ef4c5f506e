/*
 * Turns a node's counters into the JSON text of its statistics and names request kinds. Both read
 * one name table indexed by the enum's value, so they cannot disagree.
 */
#include "simnode/NodeStats.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace simnode {

namespace {
// Keep the order of RequestKind: a name left out shifts those after it and leaves a null pointer
// in the last slot.
const char *const kindNames[size_t(RequestKind::Count)] = {
    "GET_DESCRIPTOR", "SET_INTERFACE", "GET_INTERFACE", "SET_CONFIGURATION", "GET_CONFIGURATION",
    "GET_STATUS", "OTHER_STANDARD", "DETACH", "DNLOAD", "UPLOAD", "GETSTATUS", "CLRSTATUS",
    "GETSTATE", "ABORT", "OTHER_CLASS",
};

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}
} // namespace

const char *requestKindName(RequestKind kind)
{
    // Count and anything beyond it, negative values included, give "?" instead of reading past the
    // table.
    return size_t(kind) < size_t(RequestKind::Count) ? kindNames[size_t(kind)] : "?";
}

std::string NodeStats::toJson(const std::string &serial, uint64_t virtualTimeUs) const
{
    nlohmann::json doc;
    doc["serial"] = serial;
    nlohmann::json byKind = nlohmann::json::object();
    for (size_t k = 0; k < requests.size(); ++k) {
        // A kind with no requests gets no key, so a reader must take a missing one as 0.
        if (requests[k])
            byKind[kindNames[k]] = requests[k];
    }
    doc["requests"] = byKind;
    doc["totalRequests"] = totalRequests;
    doc["stalls"] = stalls;
    doc["bytesToHost"] = bytesToHost;
    doc["bytesFromHost"] = bytesFromHost;
    doc["massErases"] = massErases;
    doc["usbResets"] = usbResets;
    doc["deviceTimeUs"] = deviceTimeUs;
    doc["busTimeUs"] = busTimeUs;
    doc["pollWaitMs"] = pollWaitMs;
    doc["virtualTimeUs"] = virtualTimeUs;
    nlohmann::json touched = nlohmann::json::array();
    for (const SectorStats &s : sectors) {
        if (s.erases || s.writes) {
            touched.push_back({{"alternate", s.alternate}, {"address", hex32(s.address)},
                               {"size", s.size}, {"erases", s.erases}, {"writes", s.writes}});
        }
    }
    doc["sectors"] = touched;
    return doc.dump(2) + "\n";
}

} // namespace simnode
