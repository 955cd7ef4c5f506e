/*
 * Translates a device interface path into the transport's own path: VID, PID and serial are parsed
 * out, the nodes are listed afresh at each open, and the first match is opened through the base
 * class.
 */
#include "SerialPathLibrary.h"

#include "dfu/DriverRoutes.h"

// The base class is initialised before the member, so it gets its copy of the pointer before the
// move empties the parameter.
SerialPathLibrary::SerialPathLibrary(std::shared_ptr<usb::UsbTransport> transport)
    : UsbDfuLibrary(transport)
    , transport_(std::move(transport))
{
}

quint32 SerialPathLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    if (!transport_)
        return STDFU_OPENDRIVERERROR;
    if (!path || !parseVendorInterfacePath(QString::fromLocal8Bit(path), &vendorId, &productId, &serial))
        return STDFU_BADPARAMETER;
    for (const usb::DfuInterfaceInfo &info : transport_->listDfuInterfaces()) {
        if (info.vendorId == vendorId && info.productId == productId
            && serial.compare(QString::fromStdString(info.serial), Qt::CaseInsensitive) == 0)
            return UsbDfuLibrary::STDFU_Open(info.path.c_str(), handle);
    }
    return STDFU_NOTFOUND;
}
