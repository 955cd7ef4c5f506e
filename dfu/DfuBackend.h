#pragma once
// Which platform layers a DfuFirmware object talks through: the discovery
// interface and the vendor DFU library. Real nodes go through libusb; with
// ARTNET_DFU_SIMULATE set, simulated nodes stand in for them.

#include "dfu/DeviceInterfaceEnumerator.h"
#include "dfu/DfuLibrary.h"
#include "dfu/VendorDriverPath.h"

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
    // description, a STDFU.dll the user named that would not load); empty
    // when they were. A backend with an error lists no device.
    QString error;
    // The transport both run over; null for layers that have none (tests'
    // scripted fakes). Tools that work on several devices at once give each
    // worker layers of its own over this one transport. Last, so that
    // aggregate initialisers of the fields above stay as they are (the
    // initialiser keeps them free of missing-initialiser warnings).
    std::shared_ptr<usb::UsbTransport> transport = nullptr;
    // The platform's second way to nodes (Windows: the chip maker's DfuSe
    // driver and STDFU.dll); null where there is none. Layers made again
    // over a wrapped transport keep it (overTransport).
    std::shared_ptr<VendorDriverPath> vendor = nullptr;

    // Makes the devices keep what was written (usb::UsbTransport::keepState);
    // returns why something was not kept, empty when all was.
    QString keepState() const;

    // Discovery and vendor library both over one transport; with vendor,
    // over both ways, each node taking the one mergeDriverRoutes gives it.
    static DfuBackend overTransport(std::shared_ptr<usb::UsbTransport> transport, QString name,
                                    std::shared_ptr<VendorDriverPath> vendor = nullptr);
    // The layers through which one worker of a multi-node run drives the
    // node at path, on the worker's thread: for a path of the vendor way
    // (isVendorInterfacePath) discovery lists that way's interfaces alone and
    // the calls go to vendor's library; for any other path, the transport
    // alone, as without a second way. Either way a worker's scan never opens
    // the other nodes to learn their driver (RoutedDeviceEnumerator does,
    // and a worker must not claim a node that another worker is flashing).
    // vendor (may be null) is kept for the watch of the node's restart.
    static DfuBackend forNode(std::shared_ptr<usb::UsbTransport> transport,
                              std::shared_ptr<VendorDriverPath> vendor, const QString &path);
    // Whether a stop cut these layers off (usb::CuttableTransport, or the
    // vendor library's CuttableDfuLibrary).
    bool isCut() const;
    // The simulated nodes a description names (a personality name or the path
    // of a JSON file; see the README), or an error backend if it is wrong.
    static DfuBackend simulated(const QString &description);
    // Simulated nodes when ARTNET_DFU_SIMULATE is set and not empty; libusb
    // otherwise, with the platform's second way (platformVendorPath) where it
    // has one. vendorLibrary: STDFU.dll as the user named it (the tool's
    // --vendor-library); empty for the variable or the program's folder. A
    // named library that cannot be loaded is the backend's error.
    static DfuBackend fromEnvironment(const QString &vendorLibrary = QString());
};
