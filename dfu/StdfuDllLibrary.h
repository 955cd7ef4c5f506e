#pragma once
// The ten vendor DFU calls through the chip maker's STDFU.dll, whose
// functions a loader resolved into a StdfuFunctions table (on Windows,
// dfu/windows/VendorDll). Each call is passed on as it is, and its code comes
// back unchanged: STDFU_NOERROR is success and any other value a failure,
// which DfuFailure::kindOfCode sorts and the log shows raw.
//
// The library's handle is never given back to the library (it offers this
// program no close among the ten); dropping our handle only forgets it.
// Calls are made one at a time, from one thread; time-outs are the library's.

#include "dfu/DfuLibrary.h"
#include "dfu/StdfuFunctions.h"

class StdfuDllLibrary : public DfuLibrary {
public:
    explicit StdfuDllLibrary(StdfuFunctions functions);

    // path: a device interface path from SetupAPI, in the local code page.
    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;
    quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) override;
    quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                   quint32 *alternateSettings, quint8 *functionalDescriptor) override;
    quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                         quint32 interfaceNumber, quint32 alternateSetting,
                                         quint8 *descriptor) override;
    // The buffer is terminated at length - 1 whatever the library wrote.
    quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                      quint32 length) override;
    quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                             quint32 interfaceNumber,
                                             quint32 alternateSetting) override;
    quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                         quint16 blockNumber) override;
    // The library does not say how many bytes came: a short answer is not seen.
    quint32 STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length,
                         quint16 blockNumber) override;
    quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) override;
    quint32 STDFU_Clrstatus(DfuHandle *handle) override;
    // STDFU_NOTIMPLEMENTED when the library has no STDFU_Abort.
    quint32 STDFU_Abort(DfuHandle *handle) override;

private:
    class Handle;

    StdfuFunctions functions_;
};
