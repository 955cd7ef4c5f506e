#pragma once
// A vendor DFU library over another whose traffic can be cut off at once,
// from any thread: the counterpart of usb::CuttableTransport for the devices
// that no transport carries (Windows: the chip maker's STDFU.dll, which
// talks to its own driver). After cut(), opens fail with STDFU_NOTFOUND and
// every other call fails with STDFU_DRIVERISCLOSED without reaching the
// device; only the first call on each open handle after the cut first sends
// the library's DFU ABORT (USB DFU 1.1, 6.1.4), so that a node cut off in
// the middle of a download or upload is back in dfuIDLE rather than waiting
// for the rest. A library without ABORT (STDFU_NOTIMPLEMENTED) is simply
// left; the ABORT is sent on the calling thread, in turn with its other calls.
//
// A call already under way when cut() is called runs to its end: the cut
// cannot end it. The programs therefore also stop waiting for it after a
// grace period (StopWatcher, MultiNodeCommands) and record what the node may
// hold.

#include "dfu/DfuLibrary.h"

#include <atomic>
#include <memory>

class CuttableDfuLibrary : public DfuLibrary {
public:
    explicit CuttableDfuLibrary(std::shared_ptr<DfuLibrary> inner);

    // Any thread.
    void cut() { cut_.store(true); }
    bool isCut() const { return cut_.load(); }
    // Whether library is a CuttableDfuLibrary that was cut; false for null
    // and for every other library.
    static bool isCut(const std::shared_ptr<DfuLibrary> &library);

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
    // The inner handle of handle, or null when the call must not go through
    // (cut off: the ABORT is sent first when due; or not our handle).
    DfuHandle *passable(DfuHandle *handle);

    std::shared_ptr<DfuLibrary> inner_;
    std::atomic<bool> cut_{false};
};
