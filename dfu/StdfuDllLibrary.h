#pragma once
// The ten vendor DFU calls through the chip maker's STDFU.dll, whose
// functions a loader resolved into a StdfuFunctions table (on Windows,
// dfu/windows/VendorDll). Each call is passed on as it is, and its code comes
// back unchanged: STDFU_NOERROR is success and any other value a failure,
// which DfuFailure::kindOfCode sorts and the log shows raw.
//
// The library's handle is never given back to the library (it offers this
// program no close among the ten); dropping our handle only forgets it.
// Time-outs are the library's.
//
// Threads: the library is the chip maker's and closed; nothing says it may
// be called from several threads at once, and a multi-node run drives each
// node from a worker thread of its own. So every call into it is made under
// one mutex, held for that call alone: the waits between calls (a
// bwPollTimeout, a restart watch) are the callers' and happen outside it, so
// the nodes still erase and program in parallel; only the requests take
// turns. A call that never returns holds the others up: the programs' cut
// (CuttableDfuLibrary, a second Ctrl-C) does not wait for it.

#include "dfu/DfuLibrary.h"
#include "dfu/StdfuFunctions.h"

#include <mutex>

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
    // Runs into() (one call of the library) under mutex_.
    template <typename Call>
    quint32 call(Call &&into);

    StdfuFunctions functions_;
    std::mutex mutex_;
};
