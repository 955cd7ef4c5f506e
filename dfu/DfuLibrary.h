#pragma once
// The vendor DFU library interface: the ten calls through which every request
// reaches a device in DFU mode. Each returns a 32-bit code; STDFU_NOERROR is
// success and any other value a failure (dfuLibraryCodeName() names it).
//
// Implementations: UsbDfuLibrary (over a usb::UsbTransport: libusb or the
// simulated node), StdfuDllLibrary (the chip maker's STDFU.dll on Windows),
// RoutedDfuLibrary (one of those two per device) and, in tests, a scripted
// fake that records each call.

#include <QString>
#include <QtGlobal>
#include <memory>

// Success, and one code per kind of failure.
constexpr quint32 STDFU_NOERROR = 0x12340000;
constexpr quint32 STDFU_MEMORY = 0x12340001;          // out of memory / buffer too small
constexpr quint32 STDFU_BADPARAMETER = 0x12340002;    // malformed argument
constexpr quint32 STDFU_NOTIMPLEMENTED = 0x12340003;
constexpr quint32 STDFU_ENUMFINISHED = 0x12340004;
constexpr quint32 STDFU_OPENDRIVERERROR = 0x12340005; // open failed (see detail codes below)
constexpr quint32 STDFU_ERRORDESCRIPTORBUILDING = 0x12340006; // a descriptor was malformed
constexpr quint32 STDFU_PIPECREATIONERROR = 0x12340007;
constexpr quint32 STDFU_PIPERESETERROR = 0x12340008;
constexpr quint32 STDFU_PIPEABORTERROR = 0x12340009;
constexpr quint32 STDFU_STRINGDESCRIPTORERROR = 0x1234000A;
constexpr quint32 STDFU_DRIVERISCLOSED = 0x1234000B;  // null or released handle
constexpr quint32 STDFU_VENDOR_RQ_PB = 0x1234000C;    // the device stalled the request
constexpr quint32 STDFU_ERRORWHILEREADING = 0x1234000D;
constexpr quint32 STDFU_ERRORBEFOREREADING = 0x1234000E;
constexpr quint32 STDFU_ERRORWHILEWRITING = 0x1234000F;
constexpr quint32 STDFU_ERRORBEFOREWRITING = 0x12340010;
constexpr quint32 STDFU_DEVICERESET = 0x12340011;
constexpr quint32 STDFU_CANTUSEUNPLUGEVENT = 0x12340012;
constexpr quint32 STDFU_INCORRECTBUFFERSIZE = 0x12340013;
constexpr quint32 STDFU_DESCRIPTORNOTFOUND = 0x12340014;
constexpr quint32 STDFU_PIPESARECLOSED = 0x12340015;
constexpr quint32 STDFU_PIPESAREOPEN = 0x12340016;
constexpr quint32 STDFU_TIMEOUTWAITINGFORRESET = 0x12340017;
// Failures our transports can tell apart, so that a user learns the cure.
constexpr quint32 STDFU_NODEVICE = 0x12340020;        // gone: unplugged or left DFU mode
constexpr quint32 STDFU_ACCESSDENIED = 0x12340021;    // no permission (Linux: udev rule)
constexpr quint32 STDFU_BUSY = 0x12340022;            // held by another program or driver
constexpr quint32 STDFU_NOTFOUND = 0x12340023;        // no device at that path
constexpr quint32 STDFU_TIMEOUT = 0x12340024;         // no answer within the time-out
constexpr quint32 STDFU_SHORTREPLY = 0x12340025;      // the device answered fewer bytes than asked
constexpr quint32 STDFU_NODRIVER = 0x12340026;        // no driver libusb can use (Windows: WinUSB)
constexpr quint32 STDFU_NOLIBRARY = 0x12340027;       // the DfuSe driver's device, and STDFU.dll is not loaded

// "STDFU_NOERROR", "STDFU_NODEVICE", ...; hexadecimal for an unknown code.
QString dfuLibraryCodeName(quint32 code);
// A sentence for the user ("the device is gone", "no permission to open ...").
QString dfuLibraryCodeMessage(quint32 code);

// The device's answer to DFU GETSTATUS (USB DFU 1.1, 6.1.2).
struct DfuStatus {
    quint8 bStatus = 0;
    quint32 bwPollTimeout = 0; // milliseconds (24 bits on the wire)
    quint8 bState = 0;
    quint8 iString = 0;
};

// What an implementation keeps for one opened device. Dropping the last
// reference releases the device (interface and handle).
class DfuLibraryHandle {
public:
    virtual ~DfuLibraryHandle() = default;
};
using DfuHandle = std::shared_ptr<DfuLibraryHandle>;

// Every call but STDFU_Open takes the address of the handle held in the open
// device record. Calls are made one at a time, from one thread.
class DfuLibrary {
public:
    virtual ~DfuLibrary() = default;

    // Opens the interface at path (8-bit text, as discovery reported it) and
    // writes the handle on success.
    virtual quint32 STDFU_Open(const char *path, DfuHandle *handle) = 0;
    // The 18-byte USB device descriptor.
    virtual quint32 STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor) = 0;
    // The DFU interface number, its number of alternate settings and the
    // 9-byte DFU functional descriptor (wTransferSize at bytes 5 and 6).
    virtual quint32 STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                           quint32 *alternateSettings,
                                           quint8 *functionalDescriptor) = 0;
    // The 9-byte USB interface descriptor of one alternate setting.
    virtual quint32 STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                                 quint32 interfaceNumber,
                                                 quint32 alternateSetting, quint8 *descriptor) = 0;
    // A string descriptor as zero-terminated 8-bit text in buffer (length bytes).
    virtual quint32 STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                              quint32 length) = 0;
    // Selects the alternate setting that later requests address.
    virtual quint32 STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                     quint32 interfaceNumber,
                                                     quint32 alternateSetting) = 0;
    // One DFU DNLOAD (wValue = blockNumber) carrying length bytes (0 allowed).
    virtual quint32 STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                 quint16 blockNumber) = 0;
    // One DFU UPLOAD (wValue = blockNumber) of up to length bytes into buffer;
    // a shorter answer fails with STDFU_SHORTREPLY.
    virtual quint32 STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length,
                                 quint16 blockNumber) = 0;
    // One DFU GETSTATUS.
    virtual quint32 STDFU_Getstatus(DfuHandle *handle, DfuStatus *status) = 0;
    // One DFU CLRSTATUS.
    virtual quint32 STDFU_Clrstatus(DfuHandle *handle) = 0;
    // One DFU ABORT: back to dfuIDLE from dfuDNLOAD-IDLE or dfuUPLOAD-IDLE
    // (USB DFU 1.1, 6.1.4), as ST's library offers it.
    virtual quint32 STDFU_Abort(DfuHandle *handle) = 0;
};
