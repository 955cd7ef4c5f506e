#pragma once
// The vendor DFU calls as the chip maker's library answers them for the
// devices its driver holds, over simulated nodes: STDFU_Open takes a SetupAPI
// device interface path ("\\?\usb#vid_0483&pid_df11#<serial>#{...}") and opens
// the node of the transport with that VID, PID and serial (the serial's case
// ignored, as Windows and wine change it); every other call is
// UsbDfuLibrary's. The tests' fake of the DfuSe driver path, and the core of
// the stand-in STDFU.dll that the Windows build tests under wine.

#include "dfu/UsbDfuLibrary.h"

#include <memory>

class SerialPathLibrary : public UsbDfuLibrary {
public:
    explicit SerialPathLibrary(std::shared_ptr<usb::UsbTransport> transport);

    // STDFU_NOTFOUND when no node of the transport has the path's serial,
    // STDFU_BADPARAMETER for a text that is no such path.
    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;

private:
    std::shared_ptr<usb::UsbTransport> transport_;
};
