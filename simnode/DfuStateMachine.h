#pragma once
// The DFU 1.1 state machine of a node in DfuSe mode (USB DFU 1.1 appendix A,
// ST AN3156 and UM0391): class requests in, state changes and memory
// operations out. A command or data block runs on the GETSTATUS after its
// DNLOAD: that reply says dfuDNBUSY with the modelled duration as
// bwPollTimeout, and the next GETSTATUS reports the result.

#include "simnode/ControlRequest.h"
#include "simnode/DfuDefinitions.h"
#include "simnode/NodeDescription.h"
#include "simnode/NodeTiming.h"

#include <cstdint>
#include <vector>

namespace simnode {

class NodeMemory;
class NodeFaults;

class DfuStateMachine {
public:
    DfuStateMachine(const NodeConfig &config, NodeMemory &memory, NodeFaults &faults,
                    const NodeTiming &timing, NodeClock &clock);

    // One DFU class request to the DFU interface. shortStatus: answer a
    // GETSTATUS with fewer than six bytes. May block when the real-time scale
    // is above 0 and the request arrives before the running operation ends.
    Result handle(const Request &request, uint8_t *data, bool shortStatus);

    // SET_INTERFACE: state, status and address pointer stay as they are.
    void selectAlternate(uint8_t alternate) { m_alternate = alternate; }
    uint8_t alternate() const { return m_alternate; }
    uint8_t state() const { return m_state; }
    uint8_t status() const { return m_status; }
    uint32_t addressPointer() const { return m_pointer; }
    // True once the node has left DFU mode (manifestation) or reset itself
    // (Read Unprotect); it answers nothing after that.
    bool hasLeft() const { return m_left; }
    // The modelled duration of an operation that the last request started,
    // in microseconds, and forgets it. The caller starts the busy period once
    // the reply has been transferred.
    bool takeStartedOperation(uint64_t *us);

private:
    enum class Operation { None, SetAddress, Erase, MassErase, ReadUnprotect, Block };

    bool settleBusy();
    Result refuse();
    Result download(const Request &request, const uint8_t *data);
    bool decodeCommand(const uint8_t *data, uint16_t length);
    Result upload(const Request &request, uint8_t *data);
    Result getStatus(const Request &request, uint8_t *data, bool shortStatus);
    Result clearStatus();
    Result abort();
    void startOperation();
    uint64_t operationUs() const;
    uint8_t execute();
    uint8_t executeErase();
    uint8_t executeMassErase();
    uint8_t executeBlock();
    uint32_t pollTimeoutMs(uint64_t us) const;
    int scope() const;
    uint64_t blockAddress(uint16_t blockNumber, uint16_t length) const;
    void startBusy(uint64_t us);

    const NodeConfig &m_config;
    NodeMemory &m_memory;
    NodeFaults &m_faults;
    const NodeTiming &m_timing;
    NodeClock &m_clock;

    uint8_t m_state;
    uint8_t m_status;
    uint8_t m_alternate = 0;
    uint32_t m_pointer = DFUSE_DEFAULT_POINTER;
    bool m_left = false;

    Operation m_operation = Operation::None;
    uint64_t m_operationAddress = 0; // 64 bits: a block past 4 GiB is refused, not wrapped
    uint16_t m_blockLength = 0;
    std::vector<uint8_t> m_block; // wTransferSize bytes, allocated once
    bool m_executed = false;
    bool m_stuck = false;
    uint8_t m_result = OK;
    uint64_t m_busyUs = 0;    // duration of the operation in progress
    uint64_t m_startedUs = 0; // see takeStartedOperation()
    bool m_started = false;
};

} // namespace simnode
