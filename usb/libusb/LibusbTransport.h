#pragma once
// The USB transport over libusb-1.0, for real nodes on Linux and Windows.
//
// Paths name a DFU interface by bus, port chain and interface number, e.g.
// "usb:1-2.3:0" (bus 1, port 3 of the hub on port 2, interface 0). Such a
// path is unique and stays the same while the device stays plugged in; a
// device without a port chain is named by its address ("usb:1@5:0").
//
// Thread-safe: libusb is, and the transport keeps no state of its own besides
// its context.

#include "usb/UsbTransport.h"

#include <memory>
#include <string>

struct libusb_context;
struct libusb_device;

class LibusbTransport : public usb::UsbTransport {
public:
    // Starts a libusb context of its own. When libusb cannot start (no USB
    // on this machine) the transport lists nothing and every open fails with
    // NoBus; startError() says why.
    LibusbTransport();
    ~LibusbTransport() override;

    // Every interface in DFU mode (class 0xFE, subclass 0x01, protocol 2) of
    // every device present, ordered by bus, port chain and interface. The product and serial
    // strings are read when the device can be opened, and left empty when it
    // cannot (typically: no permission yet).
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    // Opens the device and claims the interface that path names. Errors:
    // NoBus, NotFound (no such path now), Access (no permission), Busy (the
    // interface is claimed elsewhere), NoDevice (gone meanwhile).
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;
    // libusb's hot-plug events where it has them (LibusbArrivalWatch).
    std::unique_ptr<usb::ArrivalWatch> watchArrivals(std::function<void()> onChange) override;

    const std::string &startError() const { return startError_; }

private:
    // The DFU interface numbers of a device, or none.
    static std::vector<uint8_t> dfuInterfaces(libusb_device *device);
    // The path of one interface of a device.
    static std::string pathOf(libusb_device *device, uint8_t interfaceNumber);
    // Reads the product and serial strings into info when the device opens.
    static void readStrings(libusb_device *device, usb::DfuInterfaceInfo &info);

    std::shared_ptr<libusb_context> context_;
    std::string startError_;
};
