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
    void selectAlternate(uint8_t alternate) { alternate_ = alternate; }
    uint8_t alternate() const { return alternate_; }
    uint8_t state() const { return state_; }
    uint8_t status() const { return status_; }
    uint32_t addressPointer() const { return pointer_; }
    // True once the node has left DFU mode (manifestation) or reset itself
    // (Read Unprotect); it answers nothing after that.
    bool hasLeft() const { return left_; }
    // The modelled duration of an operation that the last request started,
    // in microseconds, and forgets it. The caller starts the busy period once
    // the reply has been transferred.
    bool takeStartedOperation(uint64_t *us);
    // The bwPollTimeout reported for an operation of us microseconds of
    // modelled time: that time at the real-time scale, rounded up to whole
    // milliseconds (0 at a scale of 0), capped at the field's largest value.
    uint32_t pollTimeoutMs(uint64_t us) const;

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
    int scope() const;
    uint64_t blockAddress(uint16_t blockNumber, uint16_t length) const;
    void startBusy(uint64_t us);

    const NodeConfig &config_;
    NodeMemory &memory_;
    NodeFaults &faults_;
    const NodeTiming &timing_;
    NodeClock &clock_;

    uint8_t state_;
    uint8_t status_;
    uint8_t alternate_ = 0;
    uint32_t pointer_ = DFUSE_DEFAULT_POINTER;
    bool left_ = false;

    Operation operation_ = Operation::None;
    uint64_t operationAddress_ = 0; // 64 bits: a block past 4 GiB is refused, not wrapped
    uint16_t blockLength_ = 0;
    std::vector<uint8_t> block_; // wTransferSize bytes, allocated once
    bool executed_ = false;
    bool stuck_ = false;
    uint8_t result_ = OK;
    uint64_t busyUs_ = 0;    // duration of the operation in progress
    uint64_t startedUs_ = 0; // see takeStartedOperation()
    bool started_ = false;
};

} // namespace simnode
