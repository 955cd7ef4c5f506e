/*
 * Writes an eight-byte vector table into a simulated node at address, and returns false if the
 * backend's transport is not simulated or yields no node for index.
 */
#include "NodeApplication.h"

#include "DfuFileMaker.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

bool NodeApplication::install(const DfuBackend &backend, int index, quint32 address)
{
    auto *simulated = dynamic_cast<SimulatedTransport *>(backend.transport.get());
    simnode::SimulatedNode *node = simulated ? simulated->node(index) : nullptr;
    if (!node)
        return false;
    const QByteArray table = DfuFileMaker::runnable(QByteArray(8, '\0'), address);
    node->poke(address, std::vector<uint8_t>(table.begin(), table.end()));
    return true;
}
