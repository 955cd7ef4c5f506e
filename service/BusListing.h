#pragma once
// One listing of the bus as a run that flashes nodes as they arrive reads it
// (artnet-dfu watch, the window's workshop mode): the nodes that run their
// application, the port of every device, and the DFU devices that must wait
// because they appeared at the port of a node being flashed (that node may
// be changing mode there: switched, or restarting after its leave).

#include "usb/UsbTransport.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <vector>

struct BusListing {
    std::vector<usb::UsbDeviceInfo> runtime; // running their application, with a run-time interface
    QSet<QString> deferred;                  // DFU-mode interface paths at one of busyPorts
    QHash<QString, QString> portOf;          // each device's port, by interface path; empty when unknown

    // bus: listDevices() now; busyPorts: NodeWorkers::busyPorts().
    static BusListing of(const std::vector<usb::UsbDeviceInfo> &bus, const QSet<QString> &busyPorts);
};
