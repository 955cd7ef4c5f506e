#include "simnode/DfuStateMachine.h"

#include "simnode/NodeFaults.h"
#include "simnode/NodeMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace simnode {

namespace {

constexpr uint64_t ADDRESS_SPACE = uint64_t(1) << 32;
// What Get Commands answers: itself, then the commands the node supports
// (the order of ST's ROMs, AN2662 4.4.2).
constexpr uint8_t supportedCommands[] = {DFUSE_CMD_GET_COMMANDS, DFUSE_CMD_SET_ADDRESS_POINTER,
                                         DFUSE_CMD_ERASE, DFUSE_CMD_READ_UNPROTECT};
constexpr int SHORT_STATUS_LENGTH = 3;

Result ok(int transferred)
{
    return {Outcome::Ok, transferred};
}

uint32_t littleEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

DfuStateMachine::DfuStateMachine(const NodeConfig &config, NodeMemory &memory, NodeFaults &faults,
                                 const NodeTiming &timing, NodeClock &clock)
    : config_(config)
    , memory_(memory)
    , faults_(faults)
    , timing_(timing)
    , clock_(clock)
    , state_(config.startInError ? dfuERROR : dfuIDLE)
    , status_(config.startInError ? errFIRMWARE : OK)
    , block_(config.transferSize)
{
}

Result DfuStateMachine::handle(const Request &r, uint8_t *data, bool shortStatus)
{
    if (state_ == dfuDNBUSY && !settleBusy())
        return refuse();
    const bool out = r.bmRequestType == DFU_REQUEST_OUT;
    const bool in = r.bmRequestType == DFU_REQUEST_IN;
    switch (r.bRequest) {
    case DFU_DNLOAD:
        return out ? download(r, data) : refuse();
    case DFU_UPLOAD:
        return in ? upload(r, data) : refuse();
    case DFU_GETSTATUS:
        return in ? getStatus(r, data, shortStatus) : refuse();
    case DFU_CLRSTATUS:
        return out ? clearStatus() : refuse();
    case DFU_GETSTATE:
        if (!in)
            return refuse();
        if (r.wLength > 0)
            data[0] = state_;
        return ok(std::min<int>(r.wLength, 1));
    case DFU_ABORT:
        return out ? abort() : refuse();
    default:
        // DETACH included: it has no transition in DFU mode (USB DFU 1.1
        // A.2; AN2662 4.2 calls it not meaningful in the bootloader).
        return refuse();
    }
}

// A request that arrives while an operation runs: held until the operation
// ends, or refused when it comes too early and the node is strict. Only real
// time can make a request early: with a real-time scale of 0 the host was
// told to wait 0 ms, so it is always on time and the virtual clock simply
// moves on to the end of the operation.
bool DfuStateMachine::settleBusy()
{
    if (config_.realtime > 0 && std::chrono::steady_clock::now() < clock_.realDeadline) {
        if (config_.earlyRequest == EarlyRequestMode::Stall)
            return false;
        std::this_thread::sleep_until(clock_.realDeadline);
    }
    clock_.nowUs = std::max(clock_.nowUs, clock_.busyUntilUs);
    if (!stuck_)
        state_ = dfuDNLOAD_SYNC;
    return true;
}

// No transition for this request: stall, and enter dfuERROR unless there
// already (USB DFU 1.1 A.1; status as AN2662 figure 55 pairs it).
Result DfuStateMachine::refuse()
{
    if (state_ != dfuERROR) {
        state_ = dfuERROR;
        status_ = errSTALLEDPKT;
    }
    operation_ = Operation::None;
    stuck_ = false;
    return {Outcome::Stall, 0};
}

Result DfuStateMachine::download(const Request &r, const uint8_t *data)
{
    if (!(config_.dfuAttributes & DFU_ATTR_CAN_DNLOAD) || (state_ != dfuIDLE && state_ != dfuDNLOAD_IDLE))
        return refuse();
    if (r.wLength == 0) { // the leave request (AN3156 5.5)
        state_ = dfuMANIFEST_SYNC;
        return ok(0);
    }
    if (r.wLength > config_.transferSize || !data)
        return refuse();
    if (r.wValue == DFUSE_COMMAND_BLOCK) {
        if (!decodeCommand(data, r.wLength))
            return refuse();
    } else if (r.wValue < DFUSE_FIRST_DATA_BLOCK) {
        return refuse();
    } else {
        operation_ = Operation::Block;
        operationAddress_ = blockAddress(r.wValue, r.wLength);
        blockLength_ = r.wLength;
        std::memcpy(block_.data(), data, r.wLength);
    }
    state_ = dfuDNLOAD_SYNC;
    executed_ = false;
    return ok(r.wLength);
}

bool DfuStateMachine::decodeCommand(const uint8_t *data, uint16_t length)
{
    const uint8_t command = data[0];
    if (length == DFUSE_COMMAND_LENGTH && command == DFUSE_CMD_SET_ADDRESS_POINTER)
        operation_ = Operation::SetAddress;
    else if (length == DFUSE_COMMAND_LENGTH && command == DFUSE_CMD_ERASE)
        operation_ = Operation::Erase;
    else if (length == 1 && command == DFUSE_CMD_ERASE)
        operation_ = Operation::MassErase;
    else if (length == 1 && command == DFUSE_CMD_READ_UNPROTECT)
        operation_ = Operation::ReadUnprotect;
    else
        return false;
    operationAddress_ = length == DFUSE_COMMAND_LENGTH ? littleEndian32(data + 1) : 0;
    return true;
}

uint64_t DfuStateMachine::blockAddress(uint16_t blockNumber, uint16_t length) const
{
    const uint64_t stride = config_.blockOffset == BlockOffset::TransferSize ? config_.transferSize : length;
    return pointer_ + uint64_t(blockNumber - DFUSE_FIRST_DATA_BLOCK) * stride;
}

int DfuStateMachine::scope() const
{
    return config_.addressCheck == AddressCheck::SelectedAlternate ? int(alternate_) : -1;
}

Result DfuStateMachine::upload(const Request &r, uint8_t *data)
{
    if (!(config_.dfuAttributes & DFU_ATTR_CAN_UPLOAD) || (state_ != dfuIDLE && state_ != dfuUPLOAD_IDLE)
        || r.wLength > config_.transferSize || r.wValue == 1)
        return refuse();
    if (r.wValue == DFUSE_COMMAND_BLOCK) { // Get Commands
        const int n = std::min<int>(r.wLength, sizeof supportedCommands);
        if (n > 0)
            std::memcpy(data, supportedCommands, size_t(n));
        state_ = n < r.wLength ? dfuIDLE : dfuUPLOAD_IDLE; // a short frame ends the upload
        return ok(n);
    }
    const uint64_t address = blockAddress(r.wValue, r.wLength);
    if (address + r.wLength > ADDRESS_SPACE
        || memory_.coveringAlternate(uint32_t(address), r.wLength, ACCESS_READ, scope()) < 0) {
        state_ = dfuERROR;
        status_ = errTARGET;
        return {Outcome::Stall, 0};
    }
    if (r.wLength > 0)
        memory_.read(uint32_t(address), data, r.wLength);
    state_ = dfuUPLOAD_IDLE;
    return ok(r.wLength);
}

Result DfuStateMachine::getStatus(const Request &r, uint8_t *data, bool shortStatus)
{
    uint64_t pollUs = 0;
    if (state_ == dfuDNLOAD_SYNC && !executed_) {
        startOperation();
        pollUs = state_ == dfuDNBUSY ? busyUs_ : 0;
    } else if (state_ == dfuDNLOAD_SYNC) {
        status_ = result_;
        state_ = result_ == OK ? dfuDNLOAD_IDLE : dfuERROR;
        operation_ = Operation::None;
    } else if (state_ == dfuDNBUSY) { // stuck: busy again for as long
        pollUs = busyUs_;
        startBusy(busyUs_);
    } else if (state_ == dfuMANIFEST_SYNC) {
        // Not manifestation tolerant: one reply in dfuMANIFEST, then the
        // node resets into the application and leaves the bus.
        pollUs = timing_.manifestUs();
        startBusy(pollUs);
        state_ = dfuMANIFEST;
        left_ = true;
    }
    const uint32_t poll = pollTimeoutMs(pollUs);
    const uint8_t reply[DFU_STATUS_LENGTH] = {status_, uint8_t(poll & 0xFF), uint8_t((poll >> 8) & 0xFF),
                                              uint8_t(poll >> 16), state_, 0};
    const int n = std::min<int>(r.wLength, shortStatus ? SHORT_STATUS_LENGTH : DFU_STATUS_LENGTH);
    if (n > 0)
        std::memcpy(data, reply, size_t(n));
    return ok(n);
}

// The first GETSTATUS after a DNLOAD: the command or block runs now.
void DfuStateMachine::startOperation()
{
    executed_ = true;
    const FaultOperation kind = operation_ == Operation::Block ? FaultOperation::Write
        : operation_ == Operation::Erase || operation_ == Operation::MassErase ? FaultOperation::Erase
                                                                                   : FaultOperation::Any;
    busyUs_ = operationUs();
    if (faults_.takeStuck(kind)) {
        stuck_ = true; // never completes: nothing is executed
        state_ = dfuDNBUSY;
        startBusy(busyUs_);
        return;
    }
    result_ = execute();
    if (operation_ == Operation::SetAddress && !config_.setAddressBusy) {
        status_ = result_;
        state_ = dfuDNLOAD_IDLE;
        return;
    }
    state_ = dfuDNBUSY;
    startBusy(busyUs_);
    if (operation_ == Operation::ReadUnprotect)
        left_ = true; // the ROM resets after removing read protection (AN2662 4.5.1)
}

uint64_t DfuStateMachine::operationUs() const
{
    SectorRef sector;
    switch (operation_) {
    case Operation::Erase:
        return memory_.findSector(uint32_t(operationAddress_), ACCESS_ERASE, scope(), &sector)
            ? timing_.eraseUs(sector.size)
            : 0;
    case Operation::MassErase:
    case Operation::ReadUnprotect:
        return timing_.massEraseUs();
    case Operation::Block:
        return timing_.programUs(blockLength_);
    default:
        return 0;
    }
}

uint8_t DfuStateMachine::execute()
{
    switch (operation_) {
    case Operation::SetAddress: // any address: ROMs check addresses when they are used
        pointer_ = uint32_t(operationAddress_);
        return OK;
    case Operation::Erase:
        return executeErase();
    case Operation::MassErase:
        return executeMassErase();
    case Operation::ReadUnprotect:
        memory_.massErase(-1);
        return OK;
    case Operation::Block:
        return executeBlock();
    case Operation::None:
        break;
    }
    return errUNKNOWN;
}

uint8_t DfuStateMachine::executeErase()
{
    SectorRef sector;
    if (!memory_.findSector(uint32_t(operationAddress_), ACCESS_ERASE, scope(), &sector))
        return errTARGET;
    if (const uint8_t refused = faults_.refusal(FaultOperation::Erase, sector.address, sector.size))
        return refused;
    memory_.eraseSector(sector);
    return OK;
}

// Erases every erasable sector in scope; refused as a whole when a refuse
// fault names an address in one of them, and errTARGET when nothing in
// scope can be erased.
uint8_t DfuStateMachine::executeMassErase()
{
    for (const Fault &f : faults_.refusals()) {
        SectorRef sector;
        if (f.operation == FaultOperation::Erase && memory_.findSector(f.address, ACCESS_ERASE, scope(), &sector))
            return f.status;
    }
    return memory_.massErase(scope()) > 0 ? OK : errTARGET;
}

uint8_t DfuStateMachine::executeBlock()
{
    const uint64_t address = operationAddress_;
    if (address + blockLength_ > ADDRESS_SPACE)
        return errTARGET;
    const int alternate = memory_.coveringAlternate(uint32_t(address), blockLength_, ACCESS_WRITE, scope());
    if (alternate < 0)
        return errTARGET;
    if (const uint8_t refused = faults_.refusal(FaultOperation::Write, address, blockLength_))
        return refused;
    memory_.program(uint32_t(address), block_.data(), blockLength_, alternate);
    for (uint32_t corrupt : faults_.corruptions()) {
        if (corrupt >= address && corrupt < address + blockLength_) {
            const uint8_t flipped = block_[corrupt - address] ^ 0x01;
            memory_.poke(corrupt, &flipped, 1);
        }
    }
    return OK;
}

Result DfuStateMachine::clearStatus()
{
    if (state_ == dfuERROR) { // USB DFU 1.1, 6.1.3
        state_ = dfuIDLE;
        status_ = OK;
        return ok(0);
    }
    if (config_.clearStatus == ClearStatusMode::Stall)
        return refuse();
    state_ = dfuERROR;
    status_ = errUNKNOWN;
    operation_ = Operation::None;
    stuck_ = false;
    return ok(0);
}

Result DfuStateMachine::abort()
{
    if (state_ != dfuIDLE && state_ != dfuDNLOAD_IDLE && state_ != dfuUPLOAD_IDLE)
        return refuse();
    state_ = dfuIDLE;
    operation_ = Operation::None;
    return ok(0);
}

uint32_t DfuStateMachine::pollTimeoutMs(uint64_t us) const
{
    // Rounded up, so that a host that sleeps exactly this long is never early.
    const double ms = std::ceil(double(us) * config_.realtime / 1000.0);
    return ms >= DFU_MAX_POLL_MS ? DFU_MAX_POLL_MS : uint32_t(ms);
}

void DfuStateMachine::startBusy(uint64_t us)
{
    started_ = true;
    startedUs_ = us;
}

bool DfuStateMachine::takeStartedOperation(uint64_t *us)
{
    if (!started_)
        return false;
    started_ = false;
    *us = startedUs_;
    return true;
}

} // namespace simnode
