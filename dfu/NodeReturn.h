#pragma once
// Finding a node again after it changed mode: it leaves the bus and comes
// back as another device, often with another product ID, at a new address.
// It is known again by its serial number (letter case ignored: some
// applications report it in another case than the bootloader), or, when no
// device has that serial, by the port it was plugged into.

#include "usb/UsbTransport.h"

#include <string>
#include <utility>
#include <vector>

class NodeReturn {
public:
    // before: the node as it was on the bus before the change.
    explicit NodeReturn(usb::UsbDeviceInfo before);

    // Notes every device on the bus just before the change: none of them is
    // the node coming back, even with its serial number (another node that
    // was there already, in the mode the node comes back in).
    void noteBus(const std::vector<usb::UsbDeviceInfo> &devices);

    const usb::UsbDeviceInfo &before() const { return before_; }
    // Whether devices still holds the node as it was (same port, same arrival).
    bool stillThere(const std::vector<usb::UsbDeviceInfo> &devices) const;

    struct Found {
        const usb::UsbDeviceInfo *device = nullptr; // null: not (yet) back
        bool ambiguous = false; // several devices could be the node; device is null then
    };
    // The node among devices after its change: a device other than the one
    // it was, with its serial (or, when none has it, a new arrival at its
    // port). Only devices for which accept() is true count.
    template <typename Accept>
    Found find(const std::vector<usb::UsbDeviceInfo> &devices, Accept accept) const
    {
        std::vector<const usb::UsbDeviceInfo *> candidates;
        for (const usb::UsbDeviceInfo &d : devices) {
            if (accept(d))
                candidates.push_back(&d);
        }
        return pick(candidates);
    }

    // Serial numbers equal but for the letter case of ASCII letters.
    static bool sameSerial(const std::string &a, const std::string &b);

private:
    bool isBefore(const usb::UsbDeviceInfo &device) const;
    bool wasThere(const usb::UsbDeviceInfo &device) const;
    Found pick(const std::vector<const usb::UsbDeviceInfo *> &candidates) const;

    usb::UsbDeviceInfo before_;
    // Port and arrival of every device on the bus before the change.
    std::vector<std::pair<std::string, uint32_t>> there_;
};
