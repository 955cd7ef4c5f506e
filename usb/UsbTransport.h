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

    // Opens the interface that listDfuInterfaces() named by path and claims
    // it. Returns null and sets *error (Access, Busy, NotFound, ...) on failure.
    virtual std::unique_ptr<UsbDeviceLink> open(const std::string &path, UsbError *error) = 0;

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
