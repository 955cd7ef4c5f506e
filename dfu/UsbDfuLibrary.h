#pragma once
// The ten vendor DFU calls over a USB transport (libusb for real nodes, or the
// simulated node). Every call but STDFU_Open is one or two control transfers
// on the link that the handle owns; descriptors are read from the device with
// GET_DESCRIPTOR, never made up.
//
// Time-outs (milliseconds), each bounding one control transfer:
// - descriptors and CLRSTATUS: REQUEST_TIMEOUT_MS. USB 2.0 (9.2.6.4) gives a
//   device 500 ms for a standard request with a data stage; twice that leaves
//   room for a hub. SET_INTERFACE goes through the platform, which bounds it
//   itself (Linux usbfs: 5 s).
// - DNLOAD and UPLOAD: BLOCK_TIMEOUT_MS. A DfuSe device only buffers a block
//   in the data stage and programs it on the GETSTATUS that follows.
// - GETSTATUS: STATUS_TIMEOUT_MS. An STM32 ROM holds the GETSTATUS after an
//   erase or a write until the flash is done: up to 4 s for a 128 KB sector
//   of an F4 at 8-bit parallelism (DS8626), and fwupd needed 5 s on an F745.
//
// Calls are made from one thread at a time. Transport failures become the
// codes of DfuLibrary.h: a stall STDFU_VENDOR_RQ_PB, a gone device
// STDFU_NODEVICE, a time-out STDFU_TIMEOUT, a reply shorter than asked
// STDFU_SHORTREPLY; open failures STDFU_ACCESSDENIED, STDFU_BUSY,
// STDFU_NOTFOUND, STDFU_NODRIVER (Windows: the device has no WinUSB driver).

#include "dfu/DfuLibrary.h"
#include "usb/UsbTransport.h"

#include <memory>

class UsbDfuLibrary : public DfuLibrary {
public:
    static constexpr unsigned REQUEST_TIMEOUT_MS = 1000;
    static constexpr unsigned BLOCK_TIMEOUT_MS = 5000;
    static constexpr unsigned STATUS_TIMEOUT_MS = 10000;

    // transport may be null: every open then fails with STDFU_OPENDRIVERERROR.
    explicit UsbDfuLibrary(std::shared_ptr<usb::UsbTransport> transport);

    // path: as the transport listed it. The handle owns the opened link;
    // dropping its last reference releases the interface and the device.
    quint32 STDFU_Open(const char *path, DfuHandle *handle) override;
    quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) override;
    // The interface number and alternate settings are those of the claimed
    // DFU interface. A device without a functional descriptor gives nine
    // zero bytes (wTransferSize 0) rather than a failure.
    quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                   quint32 *alternateSettings, quint8 *functionalDescriptor) override;
    // Configuration index 0 only (DFU devices have one configuration).
    quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                         quint32 interfaceNumber, quint32 alternateSetting,
                                         quint8 *descriptor) override;
    // The string in the device's first language, as UTF-8 cut at a character
    // boundary to fit length - 1 bytes, zero-terminated. Index 0 (no string,
    // USB 2.0 9.6.5) gives the empty text.
    quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                      quint32 length) override;
    // interfaceNumber: 0 or the claimed interface's number; both address the
    // claimed DFU interface.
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

    // The code for a transport failure. writing: the request sent data.
    static quint32 codeForError(usb::UsbError error, bool writing);

private:
    class Handle;

    std::shared_ptr<usb::UsbTransport> transport_;
};
