/*
 * Decides which device on the bus is a node that went away and came back. The port and arrival
 * pairs kept by noteBus() rule out devices that were already there; then the port, or the serial
 * where the node had no port, admits the rest, and pick() names a device only when a single one is
 * left. Results point into the caller's device list, so that list must outlive them.
 */
#include "dfu/NodeReturn.h"

#include "dfu/PrintableText.h"

#include <QStringList>
#include <cctype>

NodeReturn::NodeReturn(usb::UsbDeviceInfo before)
    : before_(std::move(before))
{
}

bool NodeReturn::sameSerial(const std::string &a, const std::string &b)
{
    // Two missing serials prove nothing, so empty never equals empty.
    if (a.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower() is undefined for negative values, which a plain char above 0x7F can be, hence
        // the casts.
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

bool NodeReturn::mayBe(const usb::UsbDeviceInfo &device) const
{
    // Gone from a port with arrival 5 and back there with arrival 9, the node passes both tests
    // and the port admits it.
    if (isBefore(device) || wasThere(device))
        return false;
    // A bus that tells ports tells them for every device on it.
    if (!before_.port.empty())
        return device.port == before_.port;
    return sameSerial(device.serial, before_.serial);
}

NodeReturn::Found NodeReturn::pick(const std::vector<const usb::UsbDeviceInfo *> &candidates) const
{
    Found found;
    for (const usb::UsbDeviceInfo *d : candidates) {
        if (mayBe(*d))
            found.possible.push_back(d);
    }
    if (found.possible.size() == 1)
        found.device = found.possible.front();
    return found;
}

QString NodeReturn::describe(const usb::UsbDeviceInfo &device)
{
    const QString serial = device.serial.empty() ? QStringLiteral("no serial number")
                                                 : QStringLiteral("serial %1").arg(printableText(QString::fromStdString(device.serial)));
    return device.port.empty() ? serial : serial + QStringLiteral(" at port %1").arg(printableText(QString::fromStdString(device.port)));
}

QString NodeReturn::describe(const std::vector<const usb::UsbDeviceInfo *> &devices)
{
    QStringList names;
    for (const usb::UsbDeviceInfo *d : devices)
        names << describe(*d);
    if (names.size() < 2)
        return names.join(QString());
    // Three names a, b, c give "a, b and c".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
