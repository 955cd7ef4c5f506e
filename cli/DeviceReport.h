#pragma once
// What artnet-dfu learns of one device by opening it: the record that both
// the text and the JSON output of info are made from.

#include "dfu/DfuDeviceInfo.h"
#include "dfu/MemorySector.h"
#include "dfu/NodeIdentity.h"

#include <QList>
#include <QString>

struct DeviceReport {
    int index = 0;       // position in the device list
    DfuDeviceInfo info;  // path, description and serial from discovery
    QString error;       // why the device could not be opened; empty when it was
    quint16 transferSize = 0;
    NodeIdentity identity;
    QList<MemorySector> sectors;

    bool opened() const { return error.isEmpty(); }
};
