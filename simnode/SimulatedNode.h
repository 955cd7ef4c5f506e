#pragma once
// A software USB device: one STM32-style DFU bootloader and the application
// it starts, modelled at the level of control requests, for tests,
// benchmarks and trying the updater without hardware. Standard C++ only, so
// that any program can host it. Not thread-safe: one thread at a time.
//
// The node has two modes over one memory. DFU mode is the bootloader's
// descriptors and DFU state machine; application mode is the application's
// descriptors and its DFU run-time interface. A change of mode (a leave, a
// reset, a detach) takes the node off the bus for the description's
// enumeration time and brings it back as a new device (connection()).

#include "simnode/ControlRequest.h"
#include "simnode/NodeDescription.h"
#include "simnode/NodeLock.h"
#include "simnode/NodeStats.h"
#include "simnode/NodeTiming.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simnode {

class DfuStateMachine;
class NodeFaults;
class RuntimeDfu;
class NodeMemory;
class UsbDescriptors;

class SimulatedNode {
public:
    // Loads memory from config.stateFile if it exists (erased memory
    // otherwise; a node with an arrival time loads it when it arrives) and
    // writes the identity text, if any. Starts present in the description's
    // mode, configured, alternate setting 0; in DFU mode in dfuIDLE (or
    // dfuERROR/errFIRMWARE when the config asks), address pointer
    // 0x08000000; in application mode in appIDLE. Throws
    // DescriptionError when the config or its state file is unusable.
    explicit SimulatedNode(NodeConfig config);
    ~SimulatedNode(); // flush(); a failure is written to stderr
    SimulatedNode(const SimulatedNode &) = delete;
    SimulatedNode &operator=(const SimulatedNode &) = delete;

    // One control transfer. data is the data stage: for IN requests
    // (bmRequestType bit 7) up to wLength bytes are written there and
    // transferred says how many; for OUT requests wLength bytes are read from
    // it (data may be null when wLength is 0). Standard requests to the
    // device or interface and DFU class requests to interface 0 come through
    // here. Blocks only at a real-time scale above 0, for a request that
    // arrives while an operation is still running.
    Result control(const Request &request, uint8_t *data);

    // False before the node's arrival time, while it changes mode, in an
    // application without USB, and after it was unplugged or reached its
    // leave time; every request then gives NoDevice.
    bool present();
    // The mode the node is in, or is changing into while not present().
    NodeMode mode() const { return mode_; }
    // Which of the node's appearances on the bus this is: 1 at the start,
    // one more at each arrival after a change of mode. A host's handle to an
    // earlier one finds the device gone.
    uint32_t connection()
    {
        settle();
        return connection_;
    }
    // A USB reset of the node's port. In appDETACH, within the detach timer,
    // the node changes into DFU mode; otherwise it stays as it is. False
    // when the node is not on the bus.
    bool usbReset();
    // When a request sent now would be held because an operation still runs
    // (a real-time scale above 0 and earlyStatus hold): the real time at which
    // the node answers it. The epoch of the clock when nothing would be held.
    // Lets a host that serves several nodes wait without holding its locks.
    std::chrono::steady_clock::time_point heldUntil() const;
    // Takes the node off the bus now, like an unplug fault; flushes.
    void unplug();
    const NodeConfig &config() const { return config_; }
    // The firmware version the node's Art-Net side reports: the 16-bit
    // big-endian value at artnet.versionAt in its memory when the description
    // gives one (so that an update changes it), else artnet.firmwareVersion.
    uint16_t artnetVersion() const;

    std::vector<uint8_t> deviceDescriptor() const;     // 18 bytes
    std::vector<uint8_t> configDescriptor() const;     // with the DFU functional descriptor
    std::string stringDescriptor(uint8_t index) const; // UTF-8; empty for index 0 and unknown ones

    // DFU state as a GETSTATUS would see it, without touching the node.
    uint8_t dfuState() const;
    uint8_t dfuStatus() const;
    uint8_t alternate() const;
    uint32_t addressPointer() const;

    const NodeStats &stats() const { return stats_; }
    // The virtual clock in microseconds: modelled bus time plus the device
    // time the host had to wait for.
    uint64_t virtualTimeUs() const { return clock_.nowUs; }

    // Writes the state file and the statistics file now (each only when the
    // config names one). Throws std::runtime_error with the reason when a
    // file cannot be written.
    void flush();
    // Takes the node for one holder (a claimed interface). A node with a state
    // file is one device for every process on the machine: while one holds
    // it, the others get false with *error saying it is busy. A node without
    // a state file lives in one process and is always free here.
    bool acquire(std::string *error);
    void release();

    // Why the last automatic flush (on leaving, unplug or destruction)
    // failed; empty when it did not.
    const std::string &flushError() const { return flushError_; }

    // Direct memory access for tests and tools: no USB traffic, no access
    // rights, no flash semantics, not counted in the statistics. Throw
    // std::out_of_range for bytes outside every region.
    std::vector<uint8_t> peek(uint32_t address, uint32_t length) const;
    void poke(uint32_t address, const std::vector<uint8_t> &bytes);

private:
    Result dispatch(const Request &request, uint8_t *data);
    Result standardRequest(const Request &request, uint8_t *data);
    Result getDescriptor(const Request &request, uint8_t *data);
    Result setInterface(const Request &request);
    void account(const Request &request, const Result &result);
    void writeIdentity();
    // A node with a later arrival loads its state file once it is plugged in.
    void loadArrivedState();

    NodeConfig config_;
    NodeStats stats_;
    NodeClock clock_;
    NodeTiming timing_;
    std::unique_ptr<NodeMemory> memory_;
    std::unique_ptr<NodeFaults> faults_;
    std::unique_ptr<UsbDescriptors> descriptors_;
    std::unique_ptr<DfuStateMachine> machine_;
    bool present_ = true; // false once it left or was unplugged; see present()
    std::chrono::steady_clock::time_point setUp_; // arrive and leave count from here
    uint8_t configuration_ = 1; // the host's stack configures the device on enumeration
    // The modes (see the class comment).
    Result applicationRequest(const Request &request, uint8_t *data);
    void changeMode(NodeMode to);
    // Ends a change of mode whose time has come: the node arrives.
    void settle();
    void enterMode();
    NodeMode modeAfterReset(uint32_t address) const;
    bool imageRunnable(uint32_t address) const;
    const UsbDescriptors &descriptors() const;
    std::unique_ptr<UsbDescriptors> applicationDescriptors_;
    std::unique_ptr<RuntimeDfu> runtime_;
    NodeMode mode_ = NodeMode::Dfu;
    uint32_t connection_ = 1;
    bool changing_ = false; // off the bus until changeEnds_
    std::chrono::steady_clock::time_point changeEnds_{};
    uint64_t requests_ = 0;     // control requests so far, for the faults
    uint64_t statusRequests_ = 0;
    std::string flushError_;
    bool stateDue_ = false; // the state file is loaded at the node's arrival
    NodeLock lock_;
};

} // namespace simnode
