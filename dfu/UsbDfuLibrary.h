#pragma once
#include "dfu/DfuLibrary.h"
#include "usb/UsbTransport.h"

// The vendor DFU calls over a USB transport. (Being written.)
class UsbDfuLibrary : public DfuLibrary {
public:
    explicit UsbDfuLibrary(std::shared_ptr<usb::UsbTransport> transport);
    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;
    quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) override;
    quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber, quint32 *alternateSettings,
                                   quint8 *functionalDescriptor) override;
    quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration, quint32 interfaceNumber,
                                         quint32 alternateSetting, quint8 *descriptor) override;
    quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer, quint32 length) override;
    quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration, quint32 interfaceNumber,
                                             quint32 alternateSetting) override;
    quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length, quint16 blockNumber) override;
    quint32 STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber) override;
    quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) override;
    quint32 STDFU_Clrstatus(DfuHandle *handle) override;

private:
    std::shared_ptr<usb::UsbTransport> transport_;
};
