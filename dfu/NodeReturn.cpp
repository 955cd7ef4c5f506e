#include "dfu/NodeReturn.h"

#include <cctype>

NodeReturn::NodeReturn(usb::UsbDeviceInfo before)
    : before_(std::move(before))
{
}

bool NodeReturn::sameSerial(const std::string &a, const std::string &b)
{
    if (a.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool NodeReturn::isBefore(const usb::UsbDeviceInfo &device) const
{
    return device.port == before_.port && device.arrival == before_.arrival;
}

void NodeReturn::noteBus(const std::vector<usb::UsbDeviceInfo> &devices)
{
    there_.clear();
    for (const usb::UsbDeviceInfo &d : devices)
        there_.emplace_back(d.port, d.arrival);
}

bool NodeReturn::wasThere(const usb::UsbDeviceInfo &device) const
{
    for (const auto &[port, arrival] : there_) {
        if (device.port == port && device.arrival == arrival)
            return true;
    }
    return false;
}

bool NodeReturn::stillThere(const std::vector<usb::UsbDeviceInfo> &devices) const
{
    for (const usb::UsbDeviceInfo &d : devices) {
        if (isBefore(d))
            return true;
    }
    return false;
}

NodeReturn::Found NodeReturn::pick(const std::vector<const usb::UsbDeviceInfo *> &candidates) const
{
    std::vector<const usb::UsbDeviceInfo *> bySerial;
    const usb::UsbDeviceInfo *atPort = nullptr;
    for (const usb::UsbDeviceInfo *d : candidates) {
        if (isBefore(*d) || wasThere(*d))
            continue;
        if (sameSerial(d->serial, before_.serial))
            bySerial.push_back(d);
        else if (d->port == before_.port)
            atPort = d;
    }
    Found found;
    if (bySerial.size() == 1) {
        found.device = bySerial.front();
    } else if (bySerial.size() > 1) {
        // Two devices answer to the serial: the one at the node's port is
        // the node only if exactly one is there; otherwise no guess.
        const usb::UsbDeviceInfo *samePort = nullptr;
        int atSamePort = 0;
        for (const usb::UsbDeviceInfo *d : bySerial) {
            if (d->port == before_.port) {
                samePort = d;
                ++atSamePort;
            }
        }
        found.device = atSamePort == 1 ? samePort : nullptr;
        found.ambiguous = found.device == nullptr;
    } else {
        found.device = atPort;
    }
    return found;
}
