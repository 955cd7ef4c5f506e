#pragma once
// The USB transport over libusb-1.0, for real nodes on Linux and Windows.
//
// Paths name a DFU interface by bus, port chain and interface number, e.g.
// "usb:1-2.3:0" (bus 1, port 3 of the hub on port 2, interface 0). Such a
// path is unique and stays the same while the device stays plugged in; a
// device without a port chain is named by its address ("usb:1@5:0").
//
// Thread-safe: libusb is, and the transport's one piece of state, the strings
// already read from the devices present, has a lock of its own.

#include "usb/UsbTransport.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;

class LibusbTransport : public usb::UsbTransport {
public:
    // Starts a libusb context of its own. When libusb cannot start (no USB
    // on this machine) the transport lists nothing and every open fails with
    // NoBus; startError() says why.
    LibusbTransport();
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport &) = delete;
    LibusbTransport &operator=(const LibusbTransport &) = delete;

    // Every interface in DFU mode (class 0xFE, subclass 0x01, protocol 2) of
    // every device present, ordered by bus, port chain and interface. The product and serial
    // strings are read when the device can be opened, and left empty when it
    // cannot (typically: no permission yet). They are read once per device
    // while it stays plugged in: a later listing does not talk to a node that
    // is being flashed meanwhile (a bootloader busy erasing holds the request
    // until the erase ends).
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    // Every device present: port chain, address, IDs; the strings and the
    // DFU function only of devices with a DFU interface (read as listing
    // does, once per device).
    std::vector<usb::UsbDeviceInfo> listDevices() override;
    // Opens the device and claims the DFU-mode interface that path names. Errors:
    // NoBus, NotFound (no such path now), Access (no permission), Busy (the
    // interface is claimed elsewhere), NoDevice (gone meanwhile).
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;
    // The same for a run-time interface.
    std::unique_ptr<usb::UsbDeviceLink> openRuntime(const std::string &path, usb::UsbError *error) override;
    // libusb's hot-plug events where it has them (LibusbArrivalWatch).
    std::unique_ptr<usb::ArrivalWatch> watchArrivals(std::function<void()> onChange) override;

    const std::string &startError() const { return startError_; }
    // The version of the libusb library loaded now ("1.0.26.11724", with its
    // description when it gives one), for the run's log.
    static std::string libraryVersion();

private:
    // The DFU interface numbers of a device, or none: in DFU mode, or
    // run-time ones with runtime.
    static std::vector<uint8_t> dfuInterfaces(libusb_device *device, bool runtime = false);
    // The whole active configuration descriptor as bytes; empty when unreadable.
    static std::vector<uint8_t> configBytes(libusb_device *device);
    // The path of one interface of a device.
    static std::string pathOf(libusb_device *device, uint8_t interfaceNumber);
    // Reads the product and serial strings into info when the device opens.
    // False when it could not be opened or a string did not come.
    static bool readStrings(libusb_device *device, usb::DfuInterfaceInfo &info);
    class DeviceList;
    // open() and openRuntime(): the interface of that kind at path.
    std::unique_ptr<usb::UsbDeviceLink> openInterface(const std::string &path, bool runtime, usb::UsbError *error);
    // Drops the strings of the devices that are no longer present.
    void forgetStrings(const DeviceList &present);
    // info's strings from the cache, or read and kept there.
    void stringsOf(libusb_device *device, usb::DfuInterfaceInfo &info);

    // Strings read from one device. The cache holds a reference on the
    // device, so that its libusb_device, which stands for this one
    // connection, is not reused for another while it is here.
    struct KnownStrings {
        libusb_device *device = nullptr;
        std::u16string description;
        std::string serial;
    };

    std::shared_ptr<libusb_context> context_;
    std::string startError_;
    std::mutex stringsMutex_;
    std::vector<KnownStrings> strings_;
    // The devices whose strings a listing is reading now: another listing
    // waits for that read instead of asking the device a second time.
    std::vector<libusb_device *> reading_;
    std::condition_variable stringsRead_;
};
