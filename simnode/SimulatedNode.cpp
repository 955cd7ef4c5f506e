#include "simnode/SimulatedNode.h"

#include "simnode/DfuDefinitions.h"
#include "simnode/DfuStateMachine.h"
#include "simnode/NodeFaults.h"
#include "simnode/NodeMemory.h"
#include "simnode/RuntimeDfu.h"
#include "simnode/UsbDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace simnode {

namespace {

constexpr uint8_t DEVICE_STATUS_SELF_POWERED = 0x01; // GET_STATUS bit 0 (USB 2.0, 9.4.5)

RequestKind classify(const Request &r)
{
    if ((r.bmRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        switch (r.bRequest) {
        case USB_REQ_GET_DESCRIPTOR: return RequestKind::GetDescriptor;
        case USB_REQ_SET_INTERFACE: return RequestKind::SetInterface;
        case USB_REQ_GET_INTERFACE: return RequestKind::GetInterface;
        case USB_REQ_SET_CONFIGURATION: return RequestKind::SetConfiguration;
        case USB_REQ_GET_CONFIGURATION: return RequestKind::GetConfiguration;
        case USB_REQ_GET_STATUS: return RequestKind::GetStatus;
        default: return RequestKind::OtherStandard;
        }
    }
    if ((r.bmRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS || r.bRequest > DFU_ABORT)
        return RequestKind::OtherClass;
    return RequestKind(int(RequestKind::Detach) + r.bRequest); // same order as the DFU codes
}

// Copies as much of a descriptor as the host asked for.
Result answer(const std::vector<uint8_t> &bytes, const Request &r, uint8_t *data)
{
    const size_t n = std::min<size_t>(bytes.size(), r.wLength);
    if (n > 0)
        std::memcpy(data, bytes.data(), n);
    return {Outcome::Ok, int(n)};
}

Result stall()
{
    return {Outcome::Stall, 0};
}

void writeFile(const std::string &path, const std::string &contents)
{
    // A name of this process's own, so that two processes that save the same
    // node at once never write into one temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(contents.data(), std::streamsize(contents.size())) || !out.flush())
            throw std::runtime_error(temporary + ": cannot write: " + std::strerror(errno));
    }
    // std::rename cannot replace an existing file on Windows; the filesystem
    // library's rename replaces it there too (MoveFileEx).
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw std::runtime_error(path + ": cannot replace: " + error.message());
    }
}

// A state file that could not be written at the end would lose every change
// while the operations that made them report success: the place is tried at
// start, with the temporary name the save itself uses.
void checkSavable(const std::string &path)
{
    const std::string probe = path + ".tmp." + std::to_string(::getpid());
    std::FILE *file = std::fopen(probe.c_str(), "wb");
    if (!file)
        throw DescriptionError("state", path + ": the node's memory cannot be saved there: " + std::strerror(errno));
    std::fclose(file);
    std::remove(probe.c_str());
}

} // namespace

SimulatedNode::SimulatedNode(NodeConfig config)
    : config_(std::move(config))
    , timing_(config_.timing)
    , setUp_(std::chrono::steady_clock::now())
{
    if (config_.transferSize == 0)
        throw DescriptionError("transferSize", "must be at least 1");
    if (config_.alternates.empty())
        throw DescriptionError("alternates", "a node needs at least one alternate setting");
    memory_ = std::make_unique<NodeMemory>(config_.alternates, stats_);
    faults_ = std::make_unique<NodeFaults>(config_.faults);
    descriptors_ = std::make_unique<UsbDescriptors>(config_);
    applicationDescriptors_ = std::make_unique<UsbDescriptors>(UsbDescriptors::application(config_));
    mode_ = config_.mode;
    enterMode();
    std::string error;
    if (!config_.stateFile.empty()) {
        // A node plugged in later loads its memory then, so that it holds
        // what another program wrote into it meanwhile; the file is checked
        // now all the same, so that a wrong one stops the description.
        stateDue_ = config_.arriveSeconds > 0;
        NodeStats scratch;
        NodeMemory checked(config_.alternates, scratch);
        if (!(stateDue_ ? checked : *memory_).load(config_.stateFile, &error))
            throw DescriptionError("state", error);
        checkSavable(config_.stateFile);
    }
    writeIdentity();
    // The identity is written again at every start, so it alone is no change
    // worth saving.
    memory_->markSaved();
}

SimulatedNode::~SimulatedNode()
{
    try {
        flush();
    } catch (const std::exception &e) {
        // flushError() is gone with the node and a destructor cannot throw:
        // stderr is the last place where a lost state file can still be told.
        std::cerr << "simulated node " << config_.serial << ": " << e.what() << std::endl;
    }
}

// The identity belongs to the description, not to the memory: it is written
// at every start, over whatever the state file held there.
void SimulatedNode::writeIdentity()
{
    const int alt = config_.identityAlternate;
    if (config_.identity.empty() || alt < 0 || size_t(alt) >= memory_->alternateCount())
        return;
    const NodeLayout &layout = memory_->layout(size_t(alt));
    if (!layout.hasMemory())
        return;
    const MemorySegment &first = layout.segments().front();
    const uint64_t room = uint64_t(first.count) * first.sectorSize;
    std::vector<uint8_t> bytes(config_.identity.begin(), config_.identity.end());
    bytes.push_back(0);
    bytes.resize(size_t(std::min<uint64_t>(bytes.size(), room)));
    memory_->poke(first.address, bytes.data(), uint32_t(bytes.size()));
}

namespace {

std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point start, double seconds)
{
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
}

} // namespace

bool SimulatedNode::present()
{
    if (!present_)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < after(setUp_, config_.arriveSeconds))
        return false;
    if (config_.leaveSeconds >= 0 && now >= after(setUp_, config_.leaveSeconds))
        return false;
    settle();
    return !changing_ && (mode_ == NodeMode::Dfu || config_.application.usb);
}

std::chrono::steady_clock::time_point SimulatedNode::heldUntil() const
{
    if (!present_ || mode_ != NodeMode::Dfu || config_.realtime <= 0 || config_.earlyRequest != EarlyRequestMode::Hold
        || machine_->state() != dfuDNBUSY || std::chrono::steady_clock::now() >= clock_.realDeadline)
        return {};
    return clock_.realDeadline;
}

Result SimulatedNode::control(const Request &request, uint8_t *data)
{
    if (!present()) {
        if (present_ && config_.leaveSeconds >= 0
            && std::chrono::steady_clock::now() >= after(setUp_, config_.leaveSeconds))
            unplug(); // pulled out at its leave time: saved as an unplug fault would
        return {Outcome::NoDevice, 0};
    }
    loadArrivedState();
    ++requests_;
    if (faults_->unplugsAt(requests_)) {
        unplug();
        return {Outcome::NoDevice, 0};
    }
    if (mode_ == NodeMode::Application) {
        const Result result = faults_->stallsRequest(requests_) ? stall() : applicationRequest(request, data);
        account(request, result);
        return result;
    }
    const Result result = faults_->stallsRequest(requests_) ? stall() : dispatch(request, data);
    account(request, result);
    if (machine_->hasLeft()) // manifestation, or the reset after Read Unprotect
        changeMode(modeAfterReset(machine_->addressPointer()));
    return result;
}

Result SimulatedNode::dispatch(const Request &r, uint8_t *data)
{
    const uint8_t type = r.bmRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_STANDARD)
        return standardRequest(r, data);
    if (type != USB_TYPE_CLASS || (r.bmRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE
        || r.wIndex != DFU_INTERFACE || configuration_ == 0)
        return stall(); // no such interface: the DFU state is not touched
    const bool shortStatus = r.bRequest == DFU_GETSTATUS && faults_->shortensStatus(++statusRequests_);
    return machine_->handle(r, data, shortStatus);
}

Result SimulatedNode::standardRequest(const Request &r, uint8_t *data)
{
    const bool in = r.bmRequestType & USB_DIR_IN;
    const uint8_t recipient = r.bmRequestType & USB_RECIP_MASK;
    switch (r.bRequest) {
    case USB_REQ_GET_DESCRIPTOR:
        return in ? getDescriptor(r, data) : stall();
    case USB_REQ_SET_INTERFACE:
        return !in && recipient == USB_RECIP_INTERFACE ? setInterface(r) : stall();
    case USB_REQ_GET_INTERFACE:
        if (!in || recipient != USB_RECIP_INTERFACE || r.wIndex != DFU_INTERFACE || configuration_ == 0)
            return stall();
        return answer({alternate()}, r, data);
    case USB_REQ_SET_CONFIGURATION:
        if (in || recipient != USB_RECIP_DEVICE || r.wValue > 1)
            return stall();
        configuration_ = uint8_t(r.wValue);
        if (mode_ == NodeMode::Dfu)
            machine_->selectAlternate(0); // USB 2.0, 9.1.1.5: configuring resets alternate settings
        return {Outcome::Ok, 0};
    case USB_REQ_GET_CONFIGURATION:
        return in && recipient == USB_RECIP_DEVICE ? answer({configuration_}, r, data) : stall();
    case USB_REQ_GET_STATUS:
        if (!in)
            return stall();
        return answer({recipient == USB_RECIP_DEVICE ? DEVICE_STATUS_SELF_POWERED : uint8_t(0), 0}, r, data);
    default:
        return stall();
    }
}

Result SimulatedNode::getDescriptor(const Request &r, uint8_t *data)
{
    const uint8_t type = uint8_t(r.wValue >> 8);
    const uint8_t index = uint8_t(r.wValue & 0xFF);
    const UsbDescriptors &set = descriptors();
    switch (type) {
    case USB_DT_DEVICE:
        return answer(set.device(), r, data);
    case USB_DT_CONFIG:
        return index == 0 ? answer(set.configuration(), r, data) : stall();
    case USB_DT_STRING:
        if (const std::vector<uint8_t> *s = set.string(index))
            return answer(*s, r, data);
        return stall();
    case USB_DT_DFU_FUNCTIONAL:
        return mode_ == NodeMode::Dfu || config_.application.runtimeDfu ? answer(set.functional(), r, data)
                                                                          : stall();
    default:
        return stall();
    }
}

// Any valid alternate setting is accepted; state, status and address
// pointer stay as they are (ST's device library does the same).
Result SimulatedNode::setInterface(const Request &r)
{
    const size_t alternates = mode_ == NodeMode::Dfu ? config_.alternates.size() : 1;
    if (configuration_ == 0 || r.wIndex != DFU_INTERFACE || r.wValue >= alternates)
        return stall();
    if (mode_ == NodeMode::Application)
        return {Outcome::Ok, 0};
    machine_->selectAlternate(uint8_t(r.wValue));
    return {Outcome::Ok, 0};
}

// Statistics and bus time of one request; an operation the request started
// begins once its reply has crossed the bus.
void SimulatedNode::account(const Request &r, const Result &result)
{
    ++stats_.totalRequests;
    ++stats_.requests[size_t(classify(r))];
    const uint32_t bytes = result.outcome == Outcome::Ok ? uint32_t(result.transferred) : 0;
    if (result.outcome == Outcome::Stall)
        ++stats_.stalls;
    else if (r.bmRequestType & USB_DIR_IN)
        stats_.bytesToHost += bytes;
    else
        stats_.bytesFromHost += bytes;
    const uint64_t busUs = timing_.transferUs(bytes);
    stats_.busTimeUs += busUs;
    clock_.nowUs += busUs;
    uint64_t operationUs = 0;
    if (mode_ == NodeMode::Dfu && machine_->takeStartedOperation(&operationUs)) {
        stats_.deviceTimeUs += operationUs;
        stats_.pollWaitMs += machine_->pollTimeoutMs(operationUs);
        clock_.busyUntilUs = clock_.nowUs + operationUs;
        clock_.realDeadline = std::chrono::steady_clock::now()
            + std::chrono::microseconds(uint64_t(double(operationUs) * config_.realtime));
    }
}

void SimulatedNode::unplug()
{
    if (!present_)
        return;
    present_ = false;
    try {
        flush();
        flushError_.clear();
    } catch (const std::exception &e) {
        flushError_ = e.what();
    }
}

bool SimulatedNode::acquire(std::string *error)
{
    if (config_.stateFile.empty())
        return true;
    if (!lock_.acquire(config_.stateFile + ".lock", error))
        return false;
    if (present())
        loadArrivedState(); // after the lock: the previous holder has saved
    return true;
}

void SimulatedNode::loadArrivedState()
{
    if (!stateDue_)
        return;
    stateDue_ = false;
    std::string error;
    if (!memory_->load(config_.stateFile, &error)) {
        flushError_ = error;
        std::cerr << "simulated node " << config_.serial << ": " << error << std::endl;
    }
    writeIdentity();
    memory_->markSaved();
}

void SimulatedNode::release()
{
    lock_.release();
}

void SimulatedNode::flush()
{
    if (!config_.stateFile.empty() && memory_->dirty()) {
        writeFile(config_.stateFile, memory_->stateImage());
        memory_->markSaved();
    }
    if (!config_.statsFile.empty())
        writeFile(config_.statsFile, stats_.toJson(config_.serial, clock_.nowUs));
}

std::vector<uint8_t> SimulatedNode::deviceDescriptor() const
{
    return descriptors().device();
}

std::vector<uint8_t> SimulatedNode::configDescriptor() const
{
    return descriptors().configuration();
}

std::string SimulatedNode::stringDescriptor(uint8_t index) const
{
    return descriptors().text(index);
}

uint8_t SimulatedNode::dfuState() const
{
    return mode_ == NodeMode::Dfu ? machine_->state() : runtime_->state();
}

uint8_t SimulatedNode::dfuStatus() const
{
    return mode_ == NodeMode::Dfu ? machine_->status() : uint8_t(OK);
}

uint8_t SimulatedNode::alternate() const
{
    return mode_ == NodeMode::Dfu ? machine_->alternate() : 0;
}

uint32_t SimulatedNode::addressPointer() const
{
    return machine_->addressPointer();
}

uint16_t SimulatedNode::artnetVersion() const
{
    const ArtnetConfig &a = config_.artnet;
    if (!a.hasVersionAt)
        return a.firmwareVersion;
    const std::vector<uint8_t> bytes = memory_->peek(a.versionAt, 2); // checked when the description was read
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

std::vector<uint8_t> SimulatedNode::peek(uint32_t address, uint32_t length) const
{
    return memory_->peek(address, length);
}

void SimulatedNode::poke(uint32_t address, const std::vector<uint8_t> &bytes)
{
    memory_->poke(address, bytes.data(), uint32_t(bytes.size()));
}

// --- The modes ---------------------------------------------------------------

const UsbDescriptors &SimulatedNode::descriptors() const
{
    return mode_ == NodeMode::Dfu ? *descriptors_ : *applicationDescriptors_;
}

// The application's device: its standard requests as DFU mode answers them,
// and its one interface, the DFU run-time interface when it has one.
Result SimulatedNode::applicationRequest(const Request &r, uint8_t *data)
{
    const uint8_t type = r.bmRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_STANDARD)
        return standardRequest(r, data);
    if (type != USB_TYPE_CLASS || (r.bmRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE
        || r.wIndex != DFU_INTERFACE || configuration_ == 0 || !config_.application.runtimeDfu)
        return stall();
    if (r.bRequest == DFU_DETACH && faults_->detachUnanswered()) {
        changeMode(NodeMode::Dfu); // it resets before its acknowledgement leaves
        return {Outcome::NoDevice, 0};
    }
    const Result result = runtime_->handle(r, data);
    if (runtime_->takeDetach() && (config_.dfuAttributes & DFU_ATTR_WILL_DETACH))
        changeMode(NodeMode::Dfu); // detaches and re-attaches by itself once the reply is out
    return result;
}

bool SimulatedNode::usbReset()
{
    if (!present())
        return false;
    ++stats_.usbResets;
    if (faults_->resetIgnored())
        return true;
    if (mode_ == NodeMode::Application && runtime_->resetEntersDfu())
        changeMode(NodeMode::Dfu);
    return true;
}

void SimulatedNode::settle()
{
    if (changing_ && std::chrono::steady_clock::now() >= changeEnds_) {
        changing_ = false;
        ++connection_;
        enterMode();
    }
}

// The device leaves the bus, keeps its memory, and arrives again in the
// other mode once the enumeration time has passed (see present()).
void SimulatedNode::changeMode(NodeMode to)
{
    try {
        flush();
        flushError_.clear();
    } catch (const std::exception &e) {
        flushError_ = e.what();
    }
    mode_ = to;
    changing_ = true;
    // Modelled time, passing in real time at the node's scale like every
    // other duration (at 0 the node is back at once, as a new device).
    changeEnds_ = std::chrono::steady_clock::now()
        + std::chrono::microseconds(uint64_t(double(config_.application.enumerationMs) * 1000.0 * config_.realtime));
}

// Each arrival starts the mode's code afresh: the bootloader in dfuIDLE
// with its default pointer, the application in appIDLE.
void SimulatedNode::enterMode()
{
    configuration_ = 1;
    machine_ = std::make_unique<DfuStateMachine>(config_, *memory_, *faults_, timing_, clock_);
    runtime_ = std::make_unique<RuntimeDfu>(config_, clock_);
}

// After a reset the chip starts from flash unless BOOT0 is held high, and
// the application's start only succeeds when its vector table is sound;
// otherwise the node comes back in its bootloader.
NodeMode SimulatedNode::modeAfterReset(uint32_t address) const
{
    return !config_.boot0 && imageRunnable(address) ? NodeMode::Application : NodeMode::Dfu;
}

namespace {

// STM32F4 memories (RM0090, 2.3): SRAM1 and SRAM2, the core-coupled RAM, and
// the flash window. A stack's start may be one past the end of its RAM.
constexpr uint32_t SRAM_START = 0x20000000;
constexpr uint32_t SRAM_END = 0x20020000;
constexpr uint32_t CCM_START = 0x10000000;
constexpr uint32_t CCM_END = 0x10010000;
constexpr uint32_t FLASH_START = 0x08000000;
constexpr uint32_t FLASH_END = 0x08200000;

uint32_t word(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
        | uint32_t(bytes[at + 3]) << 24;
}

} // namespace

// The first two words of a Cortex-M vector table: the initial stack
// pointer, in RAM, and the reset handler, in flash with the Thumb bit set.
bool SimulatedNode::imageRunnable(uint32_t address) const
{
    std::vector<uint8_t> table;
    try {
        table = memory_->peek(address, 8);
    } catch (const std::out_of_range &) {
        return false;
    }
    const uint32_t stack = word(table, 0);
    const uint32_t reset = word(table, 4);
    const bool stackInRam = (stack >= SRAM_START && stack <= SRAM_END) || (stack >= CCM_START && stack <= CCM_END);
    const uint32_t code = reset & ~1u;
    const bool resetInFlash = (reset & 1u) && code >= FLASH_START && code < FLASH_END
        && memory_->coveringAlternate(code, 2, 0, -1) >= 0;
    return stackInRam && resetInFlash;
}

} // namespace simnode
