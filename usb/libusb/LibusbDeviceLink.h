#pragma once
// One opened libusb device with its DFU interface claimed. It owns, in this
// order of release: the claim on the interface, the device handle, and a
// reference to the libusb context, so that destroying the link releases the
// interface, then closes the device, and the context outlives both.

#include "usb/UsbTransport.h"

#include <memory>

struct libusb_context;
struct libusb_device_handle;

class LibusbDeviceLink : public usb::UsbDeviceLink {
public:
    // Takes over handle (an open device) and claims interfaceNumber on it.
    // Returns null and sets *error when the claim fails (Busy when another
    // program or driver holds it); handle is closed then.
    static std::unique_ptr<LibusbDeviceLink> claim(std::shared_ptr<libusb_context> context,
                                                   libusb_device_handle *handle,
                                                   uint8_t interfaceNumber, usb::UsbError *error);
    ~LibusbDeviceLink() override;

    // libusb_control_transfer, timeoutMs bounding it (0 is not passed on:
    // libusb would read it as "no time-out").
    usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data,
                                unsigned timeoutMs) override;
    usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    uint8_t interfaceNumber() const override { return interfaceNumber_; }
    // libusb_reset_device. Over WinUSB it returns success without resetting
    // the port.
    usb::UsbError resetDevice() override;

    // A libusb error code as a transport error.
    static usb::UsbError errorFrom(int libusbError);

private:
    struct HandleCloser {
        void operator()(libusb_device_handle *handle) const;
    };
    // Releases the claimed interface when destroyed.
    class ClaimedInterface {
    public:
        ClaimedInterface(libusb_device_handle *handle, uint8_t number) : handle_(handle), number_(number) {}
        ~ClaimedInterface();
        ClaimedInterface(const ClaimedInterface &) = delete;
        ClaimedInterface &operator=(const ClaimedInterface &) = delete;

    private:
        libusb_device_handle *handle_;
        uint8_t number_;
    };

    LibusbDeviceLink(std::shared_ptr<libusb_context> context,
                     std::unique_ptr<libusb_device_handle, HandleCloser> handle, uint8_t interfaceNumber);

    // Members are destroyed in reverse order: the claim, the handle, the context.
    std::shared_ptr<libusb_context> context_;
    std::unique_ptr<libusb_device_handle, HandleCloser> handle_;
    std::unique_ptr<ClaimedInterface> claim_;
    uint8_t interfaceNumber_;
};
