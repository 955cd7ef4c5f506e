#pragma once
// The record of the open device. The main window owns one; every device
// operation of DfuFirmware receives it by reference.

#include "dfu/DfuLibrary.h"
#include "dfu/MemorySector.h"

#include <QList>

struct DfuDevice {
    qint32 closed = 1;           // 0 while a device is open, 1 when none is
    DfuHandle handle;            // the vendor layer's handle; null when none is held
    qint32 deviceIndex = 0;      // index in the discovery list of the opened entry
    quint16 transferSize = 0;    // bytes per download block; 0 until a device set it
    quint16 vendorId = 0;        // idVendor and idProduct of its device descriptor; 0 when unread
    quint16 productId = 0;
    QList<MemorySector> sectors; // the memory map, in the order the device announces it

    // Gives the device up: drops the handle, which releases the interface and
    // the device in the vendor layer, and empties the map. transferSize keeps
    // its last value.
    void close()
    {
        closed = 1;
        deviceIndex = 0;
        handle.reset();
        sectors.clear();
    }
};
