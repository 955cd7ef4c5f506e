/*
 * Sorts one bus listing in a single pass into run-time nodes, held-back DFU devices and a
 * path-to-port map.
 */
#include "service/BusListing.h"

BusListing BusListing::of(const std::vector<usb::UsbDeviceInfo> &bus, const QSet<QString> &busyPorts)
{
    BusListing listing;
    // A DFU device whose port is unknown is not deferred, since an empty port cannot be matched to
    // a busy one.
    for (const usb::UsbDeviceInfo &device : bus) {
        const QString path = QString::fromStdString(device.interfacePath);
        listing.portOf.insert(path, QString::fromStdString(device.port));
        if (device.dfu == usb::UsbDeviceInfo::Dfu::Runtime)
            listing.runtime.push_back(device);
        else if (device.dfu == usb::UsbDeviceInfo::Dfu::DfuMode && !device.port.empty()
                 && busyPorts.contains(QString::fromStdString(device.port)))
            listing.deferred.insert(path);
    }
    return listing;
}
