#pragma once
// Which platform layers a DfuFirmware object talks through: the discovery
// interface and the vendor DFU library. Real nodes go through libusb; with
// ARTNET_DFU_SIMULATE set, simulated nodes stand in for them.

#include "dfu/DeviceInterfaceEnumerator.h"
#include "dfu/DfuLibrary.h"

#include <QString>
#include <memory>

namespace usb {
class UsbTransport;
}

struct DfuBackend {
    std::shared_ptr<DeviceInterfaceEnumerator> discovery;
    std::shared_ptr<DfuLibrary> library;
    // What the layers are, for the user ("USB", "simulated node zemvar-node").
    QString name;
    // Why the layers could not be set up (an unreadable simulation
    // description); empty when they were. A backend with an error lists no device.
    QString error;
    // The transport both run over; null for layers that have none (tests'
    // scripted fakes). Tools that work on several devices at once give each
    // worker layers of its own over this one transport. Last, so that
    // aggregate initialisers of the fields above stay as they are (the
    // initialiser keeps them free of missing-initialiser warnings).
    std::shared_ptr<usb::UsbTransport> transport = nullptr;

    // Makes the devices keep what was written (usb::UsbTransport::keepState);
    // returns why something was not kept, empty when all was.
    QString keepState() const;

    // Discovery and vendor library both over one transport.
    static DfuBackend overTransport(std::shared_ptr<usb::UsbTransport> transport, QString name);
    // The simulated nodes a description names (a personality name or the path
    // of a JSON file; see the README), or an error backend if it is wrong.
    static DfuBackend simulated(const QString &description);
    // Simulated nodes when ARTNET_DFU_SIMULATE is set and not empty; libusb otherwise.
    static DfuBackend fromEnvironment();
};
