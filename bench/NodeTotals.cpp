/*
 * Turns a node's statistics JSON into plain totals. The file reader loads the whole text and hands
 * it to the string reader, so both sources obey the same checks, and a failure comes back as false
 * with a message instead of an exception.
 */
#include "bench/NodeTotals.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

uint64_t NodeTotals::count(const std::string &request) const
{
    // A name the node did not list gives 0, the same as one listed with a zero count.
    const auto found = requests.find(request);
    return found == requests.end() ? 0 : found->second;
}

bool NodeTotals::fromJson(const std::string &text, NodeTotals *totals, std::string *error)
{
    try {
        const nlohmann::json doc = nlohmann::json::parse(text);
        // Filled in a local first: at() throws on a missing key and get() on a value that is not a
        // number, and *totals then keeps its old content.
        NodeTotals t;
        for (const auto &item : doc.at("requests").items())
            t.requests[item.key()] = item.value().get<uint64_t>();
        t.totalRequests = doc.at("totalRequests").get<uint64_t>();
        t.stalls = doc.at("stalls").get<uint64_t>();
        t.bytesToHost = doc.at("bytesToHost").get<uint64_t>();
        t.bytesFromHost = doc.at("bytesFromHost").get<uint64_t>();
        t.deviceTimeUs = doc.at("deviceTimeUs").get<uint64_t>();
        t.busTimeUs = doc.at("busTimeUs").get<uint64_t>();
        t.pollWaitMs = doc.at("pollWaitMs").get<uint64_t>();
        t.totalUs = doc.at("virtualTimeUs").get<uint64_t>();
        *totals = std::move(t);
        return true;
    } catch (const nlohmann::json::exception &e) {
        *error = std::string("not a node statistics document: ") + e.what();
        return false;
    }
}

bool NodeTotals::fromFile(const std::string &path, NodeTotals *totals, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "the node wrote no statistics file " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The path is put before the parser's message, since fromJson does not know where the text
    // came from.
    if (!fromJson(text.str(), totals, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
