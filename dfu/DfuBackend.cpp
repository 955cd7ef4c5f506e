/*
 * Puts together the discovery and library objects of a DfuBackend, so that both work over the same
 * transport and the same vendor path. fromEnvironment() chooses between simulated nodes and
 * libusb, and both choices end in overTransport(); forNode() builds layers for one node over a
 * transport that already exists. The backend also keeps the transport and the vendor path
 * themselves, which is where isCut() and keepState() look.
 */
#include "dfu/DfuBackend.h"

#include "dfu/CuttableDfuLibrary.h"
#include "dfu/DriverRoutes.h"

#include "dfu/PlatformVendorPath.h"
#include "dfu/RoutedDeviceEnumerator.h"
#include "dfu/RoutedDfuLibrary.h"

#include "dfu/TransportDeviceEnumerator.h"
#include "dfu/UsbDfuLibrary.h"
#include "usb/CuttableTransport.h"
#include "usb/libusb/LibusbTransport.h"
#include "usb/simulated/SimulatedTransport.h"

DfuBackend DfuBackend::overTransport(std::shared_ptr<usb::UsbTransport> transport, QString name,
                                     std::shared_ptr<VendorDriverPath> vendor)
{
    DfuBackend backend;
    if (vendor) {
        backend.discovery = std::make_shared<RoutedDeviceEnumerator>(transport, vendor);
        backend.library = std::make_shared<RoutedDfuLibrary>(std::make_shared<UsbDfuLibrary>(transport),
                                                             vendor->library);
    } else {
        backend.discovery = std::make_shared<TransportDeviceEnumerator>(transport);
        backend.library = std::make_shared<UsbDfuLibrary>(transport);
    }
    // These moves come last because the layers above are made from the same pointers, which would
    // be null once moved.
    backend.vendor = std::move(vendor);
    backend.transport = std::move(transport);
    backend.name = std::move(name);
    return backend;
}

DfuBackend DfuBackend::forNode(std::shared_ptr<usb::UsbTransport> transport, std::shared_ptr<VendorDriverPath> vendor,
                               const QString &path)
{
    // The vendor path is held back from overTransport(), which would otherwise build the routed
    // pair, and is stored afterwards.
    if (!vendor || !isVendorInterfacePath(path)) {
        DfuBackend backend = overTransport(std::move(transport), QString());
        backend.vendor = std::move(vendor);
        return backend;
    }
    DfuBackend backend;
    backend.discovery = std::make_shared<RoutedDeviceEnumerator>(nullptr, vendor);
    backend.library = std::make_shared<RoutedDfuLibrary>(std::make_shared<UsbDfuLibrary>(transport), vendor->library);
    backend.vendor = std::move(vendor);
    backend.transport = std::move(transport);
    return backend;
}

bool DfuBackend::isCut() const
{
    // The cast gives null for no transport and for one that cannot be cut, so then the vendor
    // library alone decides.
    const auto cuttable = std::dynamic_pointer_cast<usb::CuttableTransport>(transport);
    return (cuttable && cuttable->isCut()) || (vendor && CuttableDfuLibrary::isCut(vendor->library));
}

QString DfuBackend::keepState() const
{
    return transport ? QString::fromStdString(transport->keepState()) : QString();
}

DfuBackend DfuBackend::simulated(const QString &description)
{
    std::string error;
    auto transport = SimulatedTransport::create(description.toStdString(), &error);
    if (!transport) {
        // Discovery and library are made even here, over a null transport, so neither pointer is
        // null; callers must look at error.
        DfuBackend backend = overTransport(nullptr, QStringLiteral("simulated node"));
        backend.error = QString::fromStdString(error);
        return backend;
    }
    return overTransport(std::move(transport),
                         QStringLiteral("simulated node %1").arg(description));
}

DfuBackend DfuBackend::fromEnvironment(const QString &vendorLibrary)
{
    // The variable wins: when it is set, vendorLibrary is not looked at.
    const QString simulate = qEnvironmentVariable("ARTNET_DFU_SIMULATE");
    if (!simulate.isEmpty())
        return simulated(simulate);
    PlatformVendorPath second = platformVendorPath(vendorLibrary);
    DfuBackend backend = overTransport(std::make_shared<LibusbTransport>(), QStringLiteral("USB"),
                                       std::move(second.path));
    // Only path was moved out of second, so error is still whole here. It is set beside complete
    // libusb layers, not instead of them.
    backend.error = second.error;
    return backend;
}
