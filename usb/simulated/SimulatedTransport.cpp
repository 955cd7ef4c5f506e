#include "usb/simulated/SimulatedTransport.h"

std::shared_ptr<SimulatedTransport> SimulatedTransport::create(const std::string &, std::string *error)
{
    if (error)
        *error = "the simulated node is not available yet";
    return nullptr;
}
std::vector<usb::DfuInterfaceInfo> SimulatedTransport::listDfuInterfaces() { return {}; }
std::unique_ptr<usb::UsbDeviceLink> SimulatedTransport::open(const std::string &, usb::UsbError *error)
{
    if (error)
        *error = usb::UsbError::NotFound;
    return nullptr;
}
