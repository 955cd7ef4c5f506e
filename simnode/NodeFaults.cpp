#include "simnode/NodeFaults.h"

#include <algorithm>

namespace simnode {

NodeFaults::NodeFaults(const std::vector<Fault> &faults)
{
    for (const Fault &f : faults) {
        switch (f.kind) {
        case FaultKind::Stall:
            m_stalls.push_back(f.count);
            break;
        case FaultKind::Unplug:
            m_unplug = m_unplug ? std::min(m_unplug, f.count) : f.count;
            break;
        case FaultKind::ShortStatus:
            m_shortStatus.push_back(f.count);
            break;
        case FaultKind::Refuse:
            m_refusals.push_back(f);
            break;
        case FaultKind::Stuck:
            m_stuck.push_back(f);
            break;
        case FaultKind::Corrupt:
            m_corruptions.push_back(f.address);
            break;
        }
    }
}

bool NodeFaults::stallsRequest(uint64_t request) const
{
    return std::find(m_stalls.begin(), m_stalls.end(), request) != m_stalls.end();
}

bool NodeFaults::unplugsAt(uint64_t request) const
{
    return m_unplug != 0 && request >= m_unplug;
}

bool NodeFaults::shortensStatus(uint64_t getStatus) const
{
    return std::find(m_shortStatus.begin(), m_shortStatus.end(), getStatus) != m_shortStatus.end();
}

uint8_t NodeFaults::refusal(FaultOperation op, uint64_t address, uint64_t length) const
{
    for (const Fault &f : m_refusals) {
        if (f.operation == op && f.address >= address && f.address < address + length)
            return f.status;
    }
    return 0;
}

bool NodeFaults::takeStuck(FaultOperation op)
{
    for (auto it = m_stuck.begin(); it != m_stuck.end(); ++it) {
        if (it->operation == FaultOperation::Any || it->operation == op) {
            m_stuck.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace simnode
