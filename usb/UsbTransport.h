#pragma once
// The USB transport: the one seam between the DFU vendor layer and whatever
// carries control requests to a device (libusb for real nodes, or the
// in-process simulated node). Standard C++ only, so that any backend can
// implement it without Qt.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// Why a transport call failed. Every backend maps its own errors onto these.
enum class UsbError {
    None = 0,
    Stall,      // the device stalled the control pipe (request refused)
    Timeout,    // no answer within the request's time-out
    NoDevice,   // the device is gone (unplugged, or it left DFU mode)
    Access,     // the operating system denied access (Linux: no udev rule)
    Busy,       // another program or driver holds the interface
    NotFound,   // no device at that path
    Io,         // any other transfer failure
    NoBus,      // USB itself is unavailable (no bus, library would not start)
    Invalid,    // the request or an argument was malformed
    NoDriver,   // the device's driver is none libusb can use (Windows: not WinUSB)
};

// A short English name for logs and messages ("stall", "no device", ...).
const char *usbErrorName(UsbError error);

// The eight bytes of a USB SETUP packet, as the host sends them.
struct ControlSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// Outcome of one control transfer: error None and the number of bytes moved
// in the data stage, or the reason it failed.
struct TransferResult {
    UsbError error = UsbError::None;
    int transferred = 0;
    bool ok() const { return error == UsbError::None; }
};

// One DFU interface in DFU mode (class 0xFE, subclass 0x01, protocol 2) present on the bus.
struct DfuInterfaceInfo {
    std::string path;          // names the interface uniquely and stably while plugged in
    std::u16string description; // the device's product string; empty when unreadable
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;        // the serial-number string; empty when the device has none
};

// One USB device present, as the switch into DFU mode and the check after a
// leave see it: where it is plugged in, which arrival at that port it is,
// and what DFU interface it offers.
struct UsbDeviceInfo {
    enum class Dfu : uint8_t {
        None,    // no DFU interface: an application without one, or another device
        Runtime, // a DFU run-time interface (class 0xFE, subclass 1, protocol 1): an application
        DfuMode, // an interface in DFU mode (protocol 2): a bootloader
    };
    // The port the device is plugged into: the same for every device that
    // arrives there, different for every other port.
    std::string port;
    // Tells apart the devices that arrive one after another at one port (a
    // node that changes mode leaves and arrives again): the bus address on
    // libusb, a count on simulated nodes.
    uint32_t arrival = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Read from devices with a DFU interface only (other devices are never
    // opened); empty otherwise and when unreadable.
    std::string serial;
    std::u16string description;
    Dfu dfu = Dfu::None;
    std::string interfacePath; // Runtime and DfuMode: the path open() takes
    // Runtime: its functional descriptor's bmAttributes and wDetachTimeOut (ms).
    uint8_t attributes = 0;
    uint16_t detachTimeoutMs = 0;
};

// Sets info.dfu from a full configuration descriptor (DfuMode before
// Runtime), and for a run-time interface its attributes and detach time-out.
void describeDfuFunction(const std::vector<uint8_t> &configuration, UsbDeviceInfo &info);

// An opened device with its DFU interface claimed. Destroying it releases the
// interface and closes the device. Used from one thread at a time.
class UsbDeviceLink {
public:
    virtual ~UsbDeviceLink() = default;

    // One control transfer on endpoint 0. For an IN request (bit 7 of
    // bmRequestType set) up to setup.wLength bytes are written to data; for an
    // OUT request setup.wLength bytes are read from data (which may be null
    // when wLength is 0). timeoutMs bounds the whole transfer.
    virtual TransferResult control(const ControlSetup &setup, uint8_t *data, unsigned timeoutMs) = 0;

    // SET_INTERFACE for the claimed DFU interface (the backend issues it the
    // way its platform requires).
    virtual UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;

    // The interface number of the DFU interface this link claimed.
    virtual uint8_t interfaceNumber() const = 0;

    // A USB reset of the device's port. None when the reset was sent (on
    // Windows' WinUSB that proves nothing: it resets no port); NotFound or
    // NoDevice when the device re-enumerated as another device or left.
    virtual UsbError resetDevice() { return UsbError::Invalid; }
};

// Device arrival and departure events, delivered while it lives.
// Destroying it stops them; no call of its callback runs after that.
class ArrivalWatch {
public:
    virtual ~ArrivalWatch() = default;
};

// Lists and opens DFU interfaces. A backend instance may be shared by several
// owners; it outlives every link it opened.
class UsbTransport {
public:
    virtual ~UsbTransport() = default;

    // Calls onChange, on a thread of the transport's own, soon after any USB
    // device arrives or leaves, until the returned watch is destroyed. Null
    // when the platform gives no such events: callers then poll
    // listDfuInterfaces().
    virtual std::unique_ptr<ArrivalWatch> watchArrivals(std::function<void()> onChange)
    {
        (void)onChange;
        return nullptr;
    }

    // Every DFU interface present now, in a stable order. A machine without a
    // USB bus gives an empty list, never an error.
    virtual std::vector<DfuInterfaceInfo> listDfuInterfaces() = 0;

    // Every USB device present now, in a stable order (the bus's devices
    // without a DFU interface included, but never opened). Empty where the
    // backend cannot tell.
    virtual std::vector<UsbDeviceInfo> listDevices() { return {}; }

    // Opens the interface that listDfuInterfaces() named by path and claims
    // it. Returns null and sets *error (Access, Busy, NotFound, ...) on failure.
    virtual std::unique_ptr<UsbDeviceLink> open(const std::string &path, UsbError *error) = 0;

    // The same for the run-time interface of a device that listDevices()
    // listed with Dfu::Runtime (its interfacePath). Errors as open(), and
    // NoDriver where the interface has no driver libusb can use (Windows:
    // no WinUSB on it).
    virtual std::unique_ptr<UsbDeviceLink> openRuntime(const std::string &path, UsbError *error)
    {
        (void)path;
        if (error)
            *error = UsbError::NotFound;
        return nullptr;
    }

    // Makes the devices keep what was written to them now, where that is not
    // the device's own business (simulated nodes: their state files). Returns
    // why something could not be kept, empty when all was. Real devices keep
    // their flash themselves.
    virtual std::string keepState() { return std::string(); }
    // The same for the one device at path, while other threads may use the
    // others.
    virtual std::string keepDeviceState(const std::string &path)
    {
        (void)path;
        return std::string();
    }
};

} // namespace usb
