#include "dfu/DfuBackend.h"

#include "dfu/TransportDeviceEnumerator.h"
#include "dfu/UsbDfuLibrary.h"
#include "usb/libusb/LibusbTransport.h"
#include "usb/simulated/SimulatedTransport.h"

DfuBackend DfuBackend::overTransport(std::shared_ptr<usb::UsbTransport> transport, QString name)
{
    DfuBackend backend;
    backend.discovery = std::make_shared<TransportDeviceEnumerator>(transport);
    backend.library = std::make_shared<UsbDfuLibrary>(transport);
    backend.transport = std::move(transport);
    backend.name = std::move(name);
    return backend;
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
        DfuBackend backend = overTransport(nullptr, QStringLiteral("simulated node"));
        backend.error = QString::fromStdString(error);
        return backend;
    }
    return overTransport(std::move(transport),
                         QStringLiteral("simulated node %1").arg(description));
}

DfuBackend DfuBackend::fromEnvironment()
{
    const QString simulate = qEnvironmentVariable("ARTNET_DFU_SIMULATE");
    if (!simulate.isEmpty())
        return simulated(simulate);
    return overTransport(std::make_shared<LibusbTransport>(), QStringLiteral("USB"));
}
