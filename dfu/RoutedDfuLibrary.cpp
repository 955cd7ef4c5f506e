/*
 * Sorts each open by the form of its path and wraps the handle that the chosen library returns in
 * one that also holds that library. Later calls unwrap it and pass the inner handle to the same
 * library, so the path is looked at only once. Result codes from the libraries come back
 * unchanged; the codes made here stand for null arguments, an absent library and a handle that
 * isn't a wrapper.
 */
#include "dfu/RoutedDfuLibrary.h"

#include "dfu/DriverRoutes.h"

// The handle of the library that opened the device, and that library.
class RoutedDfuLibrary::Handle : public DfuLibraryHandle {
public:
    Handle(DfuHandle inner, std::shared_ptr<DfuLibrary> library)
        : inner(std::move(inner))
        , library(std::move(library))
    {
    }
    static Handle *from(DfuHandle *handle)
    {
        // The cast gives null for a handle object of another class, so a handle that one of the
        // two libraries made directly is refused just like one that was never opened.
        return handle && *handle ? dynamic_cast<Handle *>(handle->get()) : nullptr;
    }

    DfuHandle inner;
    // Shared ownership: the library stays alive while this handle exists, even when the
    // RoutedDfuLibrary itself is gone.
    std::shared_ptr<DfuLibrary> library;
};

RoutedDfuLibrary::RoutedDfuLibrary(std::shared_ptr<DfuLibrary> usb, std::shared_ptr<DfuLibrary> vendor)
    : usb_(std::move(usb))
    , vendor_(std::move(vendor))
{
}

quint32 RoutedDfuLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    if (!path || !handle)
        return STDFU_BADPARAMETER;
    const std::shared_ptr<DfuLibrary> &library =
        isVendorInterfacePath(QString::fromLocal8Bit(path)) ? vendor_ : usb_;
    // Covers both routes: a null usb_ fails an open in the same way as a null vendor_.
    if (!library)
        return STDFU_NOLIBRARY;
    DfuHandle inner;
    const quint32 code = library->STDFU_Open(path, &inner);
    // The library wrote into inner, so after a failed open the caller's *handle still holds what
    // it held before.
    if (code == STDFU_NOERROR)
        *handle = std::make_shared<Handle>(std::move(inner), library);
    return code;
}

// Passes a call on to the library that opened the handle.
#define ROUTED_CALL(call, ...)                                                                          \
    do {                                                                                                \
        Handle *h = Handle::from(handle);                                                               \
        return h ? h->library->call(&h->inner, ##__VA_ARGS__) : STDFU_DRIVERISCLOSED;                   \
    } while (false)

quint32 RoutedDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor)
{
    // The library gets the address of the inner handle. If it resets or replaces that handle, the
    // caller's wrapper stays in place and the next call still goes to the same library.
    ROUTED_CALL(STDFU_GetDeviceDescriptor, descriptor);
}

quint32 RoutedDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                                 quint32 *alternateSettings, quint8 *functionalDescriptor)
{
    ROUTED_CALL(STDFU_GetDFUDescriptor, interfaceNumber, alternateSettings, functionalDescriptor);
}

quint32 RoutedDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                                       quint32 interfaceNumber, quint32 alternateSetting,
                                                       quint8 *descriptor)
{
    ROUTED_CALL(STDFU_GetInterfaceDescriptor, configuration, interfaceNumber, alternateSetting, descriptor);
}

quint32 RoutedDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                                    quint32 length)
{
    ROUTED_CALL(STDFU_GetStringDescriptor, index, buffer, length);
}

quint32 RoutedDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                           quint32 interfaceNumber, quint32 alternateSetting)
{
    ROUTED_CALL(STDFU_SelectCurrentConfiguration, configuration, interfaceNumber, alternateSetting);
}

quint32 RoutedDfuLibrary::STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                       quint16 blockNumber)
{
    ROUTED_CALL(STDFU_Dnload, buffer, length, blockNumber);
}

quint32 RoutedDfuLibrary::STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber)
{
    ROUTED_CALL(STDFU_Upload, buffer, length, blockNumber);
}

quint32 RoutedDfuLibrary::STDFU_Getstatus(DfuHandle *handle, DfuStatus *status)
{
    ROUTED_CALL(STDFU_Getstatus, status);
}

quint32 RoutedDfuLibrary::STDFU_Clrstatus(DfuHandle *handle)
{
    // With no further arguments, ##__VA_ARGS__ also drops the comma before it, so the inner handle
    // is passed alone.
    ROUTED_CALL(STDFU_Clrstatus);
}

quint32 RoutedDfuLibrary::STDFU_Abort(DfuHandle *handle)
{
    ROUTED_CALL(STDFU_Abort);
}
