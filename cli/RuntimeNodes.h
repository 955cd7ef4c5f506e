#pragma once
// Nodes that run their application and offer a DFU run-time interface, as
// the tool shows, chooses and switches them: list and info show them apart
// from the DFU devices, detach switches the chosen one, and flash, flash
// --all and watch switch them before they flash (unless --no-detach).

#include "cli/CliOptions.h"
#include "cli/ExitCode.h"
#include "dfu/DfuBackend.h"
#include "service/NodeFlash.h"
#include "usb/UsbTransport.h"

#include <QJsonArray>
#include <QString>
#include <vector>

class RuntimeNodes {
public:
    // The run-time nodes present now, in bus order; none for layers without
    // a transport.
    static std::vector<usb::UsbDeviceInfo> list(const DfuBackend &backend);

    // The section list and info print after the DFU devices; empty for none.
    // firstIndex: the index of the first node, after the DFU devices, as
    // --device takes it (NodeCandidates).
    static QString text(const std::vector<usb::UsbDeviceInfo> &nodes, int firstIndex = 0);
    // {index, kind: "runtime", vendorId, productId, serial, description, port}
    static QJsonArray json(const std::vector<usb::UsbDeviceInfo> &nodes, int firstIndex = 0);

    using Switched = NodeFlash::Switched;
    // Switches node into DFU mode and waits up to waitMs for it, or until stopped().
    static Switched switchToDfu(const DfuBackend &backend, const usb::UsbDeviceInfo &node, int waitMs,
                                const std::function<bool()> &stopped)
    {
        return NodeFlash::switchToDfu(backend.transport, node, waitMs, stopped);
    }
    // "0483:5740" for messages and lines.
    static QString ids(const usb::UsbDeviceInfo &node);
};
