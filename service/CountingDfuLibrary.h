#pragma once
// A vendor DFU library that passes every call to another and counts the
// DfuSe Erase commands the device accepted, so that a per-node report can
// say how many sectors an update erased, whichever erase scope the update
// chose.

#include "dfu/DfuLibrary.h"

#include <memory>

class CountingDfuLibrary : public DfuLibrary {
public:
    explicit CountingDfuLibrary(std::shared_ptr<DfuLibrary> inner);

    // Erase commands (one sector each; a mass erase counts once) that the
    // library sent without an error.
    int erasesSent() const { return erases_; }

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
    quint32 STDFU_Abort(DfuHandle *handle) override;

private:
    std::shared_ptr<DfuLibrary> inner_;
    int erases_ = 0;
};
