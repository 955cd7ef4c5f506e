#pragma once
#include "usb/UsbTransport.h"

// USB transport over libusb-1.0. (Being written.)
class LibusbTransport : public usb::UsbTransport {
public:
    LibusbTransport();
    ~LibusbTransport() override;
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;
};
