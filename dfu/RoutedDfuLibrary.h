#pragma once
// The ten vendor DFU calls where two libraries serve two kinds of path: a
// SetupAPI device interface path goes to the chip maker's library (the
// DfuSe driver's devices), every other path to the libusb one. The handle
// an open gives remembers its library, so that every later call goes where
// the open went. Calls are made one at a time, from one thread.

#include "dfu/DfuLibrary.h"

#include <QString>
#include <memory>

class RoutedDfuLibrary : public DfuLibrary {
public:
    // vendor may be null (the chip maker's library is not loaded): an open of
    // a SetupAPI path then fails with STDFU_NOLIBRARY.
    RoutedDfuLibrary(std::shared_ptr<DfuLibrary> usb, std::shared_ptr<DfuLibrary> vendor);

    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;
    quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) override;
    quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                   quint32 *alternateSettings, quint8 *functionalDescriptor) override;
    quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                         quint32 interfaceNumber, quint32 alternateSetting,
                                         quint8 *descriptor) override;
    quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                      quint32 length) override;
    quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                             quint32 interfaceNumber,
                                             quint32 alternateSetting) override;
    quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                         quint16 blockNumber) override;
    quint32 STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length,
                         quint16 blockNumber) override;
    quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) override;
    quint32 STDFU_Clrstatus(DfuHandle *handle) override;
    quint32 STDFU_Abort(DfuHandle *handle) override;

private:
    class Handle;

    std::shared_ptr<DfuLibrary> usb_;
    std::shared_ptr<DfuLibrary> vendor_;
};
