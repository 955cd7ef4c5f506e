#include "usb/libusb/LibusbTransport.h"

LibusbTransport::LibusbTransport() = default;
LibusbTransport::~LibusbTransport() = default;
std::vector<usb::DfuInterfaceInfo> LibusbTransport::listDfuInterfaces() { return {}; }
std::unique_ptr<usb::UsbDeviceLink> LibusbTransport::open(const std::string &, usb::UsbError *error)
{
    if (error)
        *error = usb::UsbError::NotFound;
    return nullptr;
}
