/*
 * Sorts the faults of a description by kind at construction and answers each check from those
 * lists. The caller numbers the requests, as nothing here counts them. takeStuck is the one check
 * that changes state, so asking it twice can give two answers.
 */
#include "simnode/NodeFaults.h"

#include <algorithm>

namespace simnode {

NodeFaults::NodeFaults(const std::vector<Fault> &faults)
{
    for (const Fault &f : faults) {
        switch (f.kind) {
        case FaultKind::Stall:
            stalls_.push_back(f.count);
            break;
        case FaultKind::Unplug:
            // Zero means no unplug yet, so the first fault replaces it and later ones keep the
            // smaller: counts 40 and 12 give 12.
            unplug_ = unplug_ ? std::min(unplug_, f.count) : f.count;
            break;
        case FaultKind::ShortStatus:
            shortStatus_.push_back(f.count);
            break;
        case FaultKind::Refuse:
            refusals_.push_back(f);
            break;
        case FaultKind::Stuck:
            stuck_.push_back(f);
            break;
        case FaultKind::Corrupt:
            corruptions_.push_back(f.address);
            break;
        case FaultKind::Detach:
            detachUnanswered_ = true;
            break;
        case FaultKind::Reset:
            resetIgnored_ = true;
            break;
        }
    }
}

bool NodeFaults::stallsRequest(uint64_t request) const
{
    return std::find(stalls_.begin(), stalls_.end(), request) != stalls_.end();
}

bool NodeFaults::unplugsAt(uint64_t request) const
{
    // An unplug lasts: unlike a stall, it covers every later request too.
    return unplug_ != 0 && request >= unplug_;
}

bool NodeFaults::shortensStatus(uint64_t getStatus) const
{
    return std::find(shortStatus_.begin(), shortStatus_.end(), getStatus) != shortStatus_.end();
}

uint8_t NodeFaults::refusal(FaultOperation op, uint64_t address, uint64_t length) const
{
    for (const Fault &f : refusals_) {
        // The sum is 64-bit, so a range that ends at 4 GiB does not wrap.
        if (f.operation == op && f.address >= address && f.address < address + length)
            return f.status;
    }
    return 0;
}

bool NodeFaults::takeStuck(FaultOperation op)
{
    for (auto it = stuck_.begin(); it != stuck_.end(); ++it) {
        if (it->operation == FaultOperation::Any || it->operation == op) {
            // The iterator is invalid after this, so the method returns at once; another matching
            // fault stays for a later call.
            stuck_.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace simnode
