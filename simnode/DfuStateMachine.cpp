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
    : m_config(config)
    , m_memory(memory)
    , m_faults(faults)
    , m_timing(timing)
    , m_clock(clock)
    , m_state(config.startInError ? dfuERROR : dfuIDLE)
    , m_status(config.startInError ? errFIRMWARE : OK)
    , m_block(config.transferSize)
{
}

Result DfuStateMachine::handle(const Request &r, uint8_t *data, bool shortStatus)
{
    if (m_state == dfuDNBUSY && !settleBusy())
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
            data[0] = m_state;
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
    if (m_config.realtime > 0 && std::chrono::steady_clock::now() < m_clock.realDeadline) {
        if (m_config.earlyRequest == EarlyRequestMode::Stall)
            return false;
        std::this_thread::sleep_until(m_clock.realDeadline);
    }
    m_clock.nowUs = std::max(m_clock.nowUs, m_clock.busyUntilUs);
    if (!m_stuck)
        m_state = dfuDNLOAD_SYNC;
    return true;
}

// No transition for this request: stall, and enter dfuERROR unless there
// already (USB DFU 1.1 A.1; status as AN2662 figure 55 pairs it).
Result DfuStateMachine::refuse()
{
    if (m_state != dfuERROR) {
        m_state = dfuERROR;
        m_status = errSTALLEDPKT;
    }
    m_operation = Operation::None;
    m_stuck = false;
    return {Outcome::Stall, 0};
}

Result DfuStateMachine::download(const Request &r, const uint8_t *data)
{
    if (!(m_config.dfuAttributes & DFU_ATTR_CAN_DNLOAD) || (m_state != dfuIDLE && m_state != dfuDNLOAD_IDLE))
        return refuse();
    if (r.wLength == 0) { // the leave request (AN3156 5.5)
        m_state = dfuMANIFEST_SYNC;
        return ok(0);
    }
    if (r.wLength > m_config.transferSize || !data)
        return refuse();
    if (r.wValue == DFUSE_COMMAND_BLOCK) {
        if (!decodeCommand(data, r.wLength))
            return refuse();
    } else if (r.wValue < DFUSE_FIRST_DATA_BLOCK) {
        return refuse();
    } else {
        m_operation = Operation::Block;
        m_operationAddress = blockAddress(r.wValue, r.wLength);
        m_blockLength = r.wLength;
        std::memcpy(m_block.data(), data, r.wLength);
    }
    m_state = dfuDNLOAD_SYNC;
    m_executed = false;
    return ok(r.wLength);
}

bool DfuStateMachine::decodeCommand(const uint8_t *data, uint16_t length)
{
    const uint8_t command = data[0];
    if (length == DFUSE_COMMAND_LENGTH && command == DFUSE_CMD_SET_ADDRESS_POINTER)
        m_operation = Operation::SetAddress;
    else if (length == DFUSE_COMMAND_LENGTH && command == DFUSE_CMD_ERASE)
        m_operation = Operation::Erase;
    else if (length == 1 && command == DFUSE_CMD_ERASE)
        m_operation = Operation::MassErase;
    else if (length == 1 && command == DFUSE_CMD_READ_UNPROTECT)
        m_operation = Operation::ReadUnprotect;
    else
        return false;
    m_operationAddress = length == DFUSE_COMMAND_LENGTH ? littleEndian32(data + 1) : 0;
    return true;
}

uint64_t DfuStateMachine::blockAddress(uint16_t blockNumber, uint16_t length) const
{
    const uint64_t stride = m_config.blockOffset == BlockOffset::TransferSize ? m_config.transferSize : length;
    return m_pointer + uint64_t(blockNumber - DFUSE_FIRST_DATA_BLOCK) * stride;
}

int DfuStateMachine::scope() const
{
    return m_config.addressCheck == AddressCheck::SelectedAlternate ? int(m_alternate) : -1;
}

Result DfuStateMachine::upload(const Request &r, uint8_t *data)
{
    if (!(m_config.dfuAttributes & DFU_ATTR_CAN_UPLOAD) || (m_state != dfuIDLE && m_state != dfuUPLOAD_IDLE)
        || r.wLength > m_config.transferSize || r.wValue == 1)
        return refuse();
    if (r.wValue == DFUSE_COMMAND_BLOCK) { // Get Commands
        const int n = std::min<int>(r.wLength, sizeof supportedCommands);
        if (n > 0)
            std::memcpy(data, supportedCommands, size_t(n));
        m_state = n < r.wLength ? dfuIDLE : dfuUPLOAD_IDLE; // a short frame ends the upload
        return ok(n);
    }
    const uint64_t address = blockAddress(r.wValue, r.wLength);
    if (address + r.wLength > ADDRESS_SPACE
        || m_memory.coveringAlternate(uint32_t(address), r.wLength, ACCESS_READ, scope()) < 0) {
        m_state = dfuERROR;
        m_status = errTARGET;
        return {Outcome::Stall, 0};
    }
    if (r.wLength > 0)
        m_memory.read(uint32_t(address), data, r.wLength);
    m_state = dfuUPLOAD_IDLE;
    return ok(r.wLength);
}

Result DfuStateMachine::getStatus(const Request &r, uint8_t *data, bool shortStatus)
{
    uint64_t pollUs = 0;
    if (m_state == dfuDNLOAD_SYNC && !m_executed) {
        startOperation();
        pollUs = m_state == dfuDNBUSY ? m_busyUs : 0;
    } else if (m_state == dfuDNLOAD_SYNC) {
        m_status = m_result;
        m_state = m_result == OK ? dfuDNLOAD_IDLE : dfuERROR;
        m_operation = Operation::None;
    } else if (m_state == dfuDNBUSY) { // stuck: busy again for as long
        pollUs = m_busyUs;
        startBusy(m_busyUs);
    } else if (m_state == dfuMANIFEST_SYNC) {
        // Not manifestation tolerant: one reply in dfuMANIFEST, then the
        // node resets into the application and leaves the bus.
        pollUs = m_timing.manifestUs();
        startBusy(pollUs);
        m_state = dfuMANIFEST;
        m_left = true;
    }
    const uint32_t poll = pollTimeoutMs(pollUs);
    const uint8_t reply[DFU_STATUS_LENGTH] = {m_status, uint8_t(poll & 0xFF), uint8_t((poll >> 8) & 0xFF),
                                              uint8_t(poll >> 16), m_state, 0};
    const int n = std::min<int>(r.wLength, shortStatus ? SHORT_STATUS_LENGTH : DFU_STATUS_LENGTH);
    if (n > 0)
        std::memcpy(data, reply, size_t(n));
    return ok(n);
}

// The first GETSTATUS after a DNLOAD: the command or block runs now.
void DfuStateMachine::startOperation()
{
    m_executed = true;
    const FaultOperation kind = m_operation == Operation::Block ? FaultOperation::Write
        : m_operation == Operation::Erase || m_operation == Operation::MassErase ? FaultOperation::Erase
                                                                                   : FaultOperation::Any;
    m_busyUs = operationUs();
    if (m_faults.takeStuck(kind)) {
        m_stuck = true; // never completes: nothing is executed
        m_state = dfuDNBUSY;
        startBusy(m_busyUs);
        return;
    }
    m_result = execute();
    if (m_operation == Operation::SetAddress && !m_config.setAddressBusy) {
        m_status = m_result;
        m_state = dfuDNLOAD_IDLE;
        return;
    }
    m_state = dfuDNBUSY;
    startBusy(m_busyUs);
    if (m_operation == Operation::ReadUnprotect)
        m_left = true; // the ROM resets after removing read protection (AN2662 4.5.1)
}

uint64_t DfuStateMachine::operationUs() const
{
    SectorRef sector;
    switch (m_operation) {
    case Operation::Erase:
        return m_memory.findSector(uint32_t(m_operationAddress), ACCESS_ERASE, scope(), &sector)
            ? m_timing.eraseUs(sector.size)
            : 0;
    case Operation::MassErase:
    case Operation::ReadUnprotect:
        return m_timing.massEraseUs();
    case Operation::Block:
        return m_timing.programUs(m_blockLength);
    default:
        return 0;
    }
}

uint8_t DfuStateMachine::execute()
{
    switch (m_operation) {
    case Operation::SetAddress: // any address: ROMs check addresses when they are used
        m_pointer = uint32_t(m_operationAddress);
        return OK;
    case Operation::Erase:
        return executeErase();
    case Operation::MassErase:
        return executeMassErase();
    case Operation::ReadUnprotect:
        m_memory.massErase(-1);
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
    if (!m_memory.findSector(uint32_t(m_operationAddress), ACCESS_ERASE, scope(), &sector))
        return errTARGET;
    if (const uint8_t refused = m_faults.refusal(FaultOperation::Erase, sector.address, sector.size))
        return refused;
    m_memory.eraseSector(sector);
    return OK;
}

// Erases every erasable sector in scope; refused as a whole when a refuse
// fault names an address in one of them, and errTARGET when nothing in
// scope can be erased.
uint8_t DfuStateMachine::executeMassErase()
{
    for (const Fault &f : m_faults.refusals()) {
        SectorRef sector;
        if (f.operation == FaultOperation::Erase && m_memory.findSector(f.address, ACCESS_ERASE, scope(), &sector))
            return f.status;
    }
    return m_memory.massErase(scope()) > 0 ? OK : errTARGET;
}

uint8_t DfuStateMachine::executeBlock()
{
    const uint64_t address = m_operationAddress;
    if (address + m_blockLength > ADDRESS_SPACE)
        return errTARGET;
    const int alternate = m_memory.coveringAlternate(uint32_t(address), m_blockLength, ACCESS_WRITE, scope());
    if (alternate < 0)
        return errTARGET;
    if (const uint8_t refused = m_faults.refusal(FaultOperation::Write, address, m_blockLength))
        return refused;
    m_memory.program(uint32_t(address), m_block.data(), m_blockLength, alternate);
    for (uint32_t corrupt : m_faults.corruptions()) {
        if (corrupt >= address && corrupt < address + m_blockLength) {
            const uint8_t flipped = m_block[corrupt - address] ^ 0x01;
            m_memory.poke(corrupt, &flipped, 1);
        }
    }
    return OK;
}

Result DfuStateMachine::clearStatus()
{
    if (m_state == dfuERROR) { // USB DFU 1.1, 6.1.3
        m_state = dfuIDLE;
        m_status = OK;
        return ok(0);
    }
    if (m_config.clearStatus == ClearStatusMode::Stall)
        return refuse();
    m_state = dfuERROR;
    m_status = errUNKNOWN;
    m_operation = Operation::None;
    m_stuck = false;
    return ok(0);
}

Result DfuStateMachine::abort()
{
    if (m_state != dfuIDLE && m_state != dfuDNLOAD_IDLE && m_state != dfuUPLOAD_IDLE)
        return refuse();
    m_state = dfuIDLE;
    m_operation = Operation::None;
    return ok(0);
}

uint32_t DfuStateMachine::pollTimeoutMs(uint64_t us) const
{
    // Rounded up, so that a host that sleeps exactly this long is never early.
    const double ms = std::ceil(double(us) * m_config.realtime / 1000.0);
    return ms >= DFU_MAX_POLL_MS ? DFU_MAX_POLL_MS : uint32_t(ms);
}

void DfuStateMachine::startBusy(uint64_t us)
{
    m_started = true;
    m_startedUs = us;
}

bool DfuStateMachine::takeStartedOperation(uint64_t *us)
{
    if (!m_started)
        return false;
    m_started = false;
    *us = m_startedUs;
    return true;
}

} // namespace simnode
