#pragma once
#include "usb/UsbTransport.h"

// USB transport over simulated nodes in this process. (Being written.)
class SimulatedTransport : public usb::UsbTransport {
public:
    // The nodes that description names (a personality name or a JSON file);
    // null with *error set when it cannot be read.
    static std::shared_ptr<SimulatedTransport> create(const std::string &description, std::string *error);
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override;
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override;
};
