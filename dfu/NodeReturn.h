#pragma once
// Finding a node again after it changed mode: it leaves the bus and comes
// back as another device, often with another product ID and serial number,
// at a new address. One rule decides which device is the node, for the
// switch into DFU mode, the restart after a leave and the watch of many
// nodes alike: a device is taken for the node only when nothing else can be
// it.
//
// - Where the bus tells ports, the port the node left decides: the node comes
//   back where it is plugged in, and a device that arrives at another port is
//   another node, whatever its serial number.
// - Where it does not, a new device whose serial number equals the node's
//   (letter case ignored: some applications report it in another case than
//   the bootloader) may be the node; a serial differing only in case is a
//   hint, not proof, so two such devices leave the node unknown.
// Devices that were on the bus before the change are never the node.

#include "usb/UsbTransport.h"

#include <QString>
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
        const usb::UsbDeviceInfo *device = nullptr; // null: not (yet) back, or not known for sure
        // Two or more devices could be the node; device is null then. All of
        // them, for the message that names them.
        std::vector<const usb::UsbDeviceInfo *> possible;
        bool ambiguous() const { return possible.size() > 1; }
    };
    // The node among devices after its change, by the rule above. Only
    // devices for which accept() is true count.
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

    // Whether device, seen after the change, may be the node: new since
    // noteBus(), and at its port (or, without ports, with its serial).
    bool mayBe(const usb::UsbDeviceInfo &device) const;

    // Serial numbers equal but for the letter case of ASCII letters.
    static bool sameSerial(const std::string &a, const std::string &b);
    // "serial ABC123 at port sim:1" for messages that name possible devices.
    static QString describe(const usb::UsbDeviceInfo &device);
    // "serial ABC123 at port sim:1 and serial abc123 at port sim:2".
    static QString describe(const std::vector<const usb::UsbDeviceInfo *> &devices);

private:
    bool isBefore(const usb::UsbDeviceInfo &device) const;
    bool wasThere(const usb::UsbDeviceInfo &device) const;
    Found pick(const std::vector<const usb::UsbDeviceInfo *> &candidates) const;

    usb::UsbDeviceInfo before_;
    // Port and arrival of every device on the bus before the change.
    std::vector<std::pair<std::string, uint32_t>> there_;
};
