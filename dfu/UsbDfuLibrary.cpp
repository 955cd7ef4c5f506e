/*
 * Carries out DFU calls as USB control transfers on a link that STDFU_Open gets from the transport
 * and stores in a Handle. The other STDFU calls first turn the caller's handle back into that
 * Handle, check their arguments, and then build a request. Handle::control sends the requests and
 * turns failures into STDFU codes; descriptor() adds a type check on top of it. The configuration
 * descriptor and the language are kept in the Handle after the first successful read, so later
 * calls on the same handle reuse them.
 */
#include "dfu/UsbDfuLibrary.h"

#include "dfu/DfuProtocol.h"
#include "usb/UsbStandard.h"

#include <algorithm>
#include <cstring>
#include <vector>

// What one opened device keeps: the link (which owns the claimed interface)
// and the descriptors read so far, which do not change while it is open.
class UsbDfuLibrary::Handle : public DfuLibraryHandle {
public:
    // link must not be null, since the methods use it unchecked; STDFU_Open creates a Handle only
    // after testing it.
    explicit Handle(std::unique_ptr<usb::UsbDeviceLink> link) : link_(std::move(link)) {}

    // The handle a caller passed, or null when it holds none of ours.
    static Handle *from(DfuHandle *handle)
    {
        // The cast also gives null for a handle made by another DfuLibrary. Callers answer null
        // with STDFU_DRIVERISCLOSED.
        return handle && *handle ? dynamic_cast<Handle *>(handle->get()) : nullptr;
    }

    uint8_t interfaceNumber() const { return link_->interfaceNumber(); }
    usb::UsbDeviceLink &link() { return *link_; }

    // One control transfer; a reply shorter than wLength fails when exact.
    quint32 control(const usb::ControlSetup &setup, uint8_t *data, unsigned timeoutMs,
                    bool exact, int *transferred = nullptr);
    // GET_DESCRIPTOR of up to length bytes into out (resized to what came).
    quint32 descriptor(uint8_t type, uint8_t index, uint16_t language, uint16_t length,
                       std::vector<uint8_t> &out);
    // The whole configuration descriptor of configuration index 0.
    quint32 configuration(const std::vector<uint8_t> **out);
    // The device's first language (asked once).
    quint32 language(uint16_t *out);

private:
    std::unique_ptr<usb::UsbDeviceLink> link_;
    // Empty until configuration() has read the whole descriptor; a failed read leaves it empty, so
    // the next call tries again.
    std::vector<uint8_t> configuration_;
    // 0 means not asked yet.
    uint16_t language_ = 0;
};

quint32 UsbDfuLibrary::Handle::control(const usb::ControlSetup &setup, uint8_t *data,
                                       unsigned timeoutMs, bool exact, int *transferred)
{
    const usb::TransferResult result = link_->control(setup, data, timeoutMs);
    // The direction bit of the request decides whether a general failure is reported as a read or
    // a write error.
    const bool writing = !(setup.bmRequestType & usb::USB_DIR_IN);
    if (!result.ok())
        return codeForError(result.error, writing);
    // Set only when the transfer succeeded; on an error the caller's value stays as it was.
    if (transferred)
        *transferred = result.transferred;
    if (exact && result.transferred < setup.wLength)
        return writing ? STDFU_ERRORWHILEWRITING : STDFU_SHORTREPLY;
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::Handle::descriptor(uint8_t type, uint8_t index, uint16_t language,
                                          uint16_t length, std::vector<uint8_t> &out)
{
    usb::ControlSetup setup;
    setup.bmRequestType = usb::USB_DIR_IN;
    setup.bRequest = usb::USB_REQ_GET_DESCRIPTOR;
    // Type in the high byte, index in the low byte: string type 3 with index 5 gives 0x0305.
    setup.wValue = uint16_t(type << 8 | index);
    setup.wIndex = language;
    setup.wLength = length;
    // The transfer writes straight into out, so it must have its full length before the call and
    // is cut to the received size afterwards.
    out.assign(length, 0);
    int received = 0;
    // Not exact, because a descriptor may be shorter than the length asked for. Callers that need
    // a minimum size check it themselves.
    const quint32 code = control(setup, out.data(), REQUEST_TIMEOUT_MS, false, &received);
    out.resize(code == STDFU_NOERROR ? size_t(received) : 0);
    if (code != STDFU_NOERROR)
        return code;
    // The second byte of a descriptor is its type, so a reply under two bytes cannot be
    // identified. A reply of the wrong type is refused, but its bytes stay in out.
    if (out.size() < 2 || out[1] != type)
        return type == usb::USB_DT_STRING ? STDFU_STRINGDESCRIPTORERROR : STDFU_ERRORDESCRIPTORBUILDING;
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::Handle::configuration(const std::vector<uint8_t> **out)
{
    if (configuration_.empty()) {
        // The 9-byte header first, for wTotalLength; then all of it.
        std::vector<uint8_t> bytes;
        quint32 code = descriptor(usb::USB_DT_CONFIG, 0, 0, usb::USB_CONFIG_DESCRIPTOR_LENGTH, bytes);
        if (code != STDFU_NOERROR)
            return code;
        if (bytes.size() < usb::USB_CONFIG_DESCRIPTOR_LENGTH)
            return STDFU_SHORTREPLY;
        const size_t at = usb::USB_CONFIG_TOTAL_LENGTH_OFFSET;
        // wTotalLength is little-endian: bytes 0x1B 0x00 give 27, and 0x09 0x01 give 265.
        const uint16_t total = uint16_t(bytes[at] | bytes[at + 1] << 8);
        // The total includes the header itself, so a smaller value cannot be right. This also
        // keeps an empty result from being cached, which would look like "not read yet".
        if (total < usb::USB_CONFIG_DESCRIPTOR_LENGTH)
            return STDFU_ERRORDESCRIPTORBUILDING;
        code = descriptor(usb::USB_DT_CONFIG, 0, 0, total, bytes);
        if (code != STDFU_NOERROR)
            return code;
        // descriptor() accepts short replies, so completeness is checked here, before the bytes
        // are kept for the life of the handle.
        if (bytes.size() < total)
            return STDFU_SHORTREPLY;
        configuration_ = std::move(bytes);
    }
    *out = &configuration_;
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::Handle::language(uint16_t *out)
{
    if (language_ == 0) {
        std::vector<uint8_t> table;
        const quint32 code =
            descriptor(usb::USB_DT_STRING, 0, 0, usb::USB_STRING_DESCRIPTOR_MAX, table);
        // A device without a language table still answers in US English.
        if (code != STDFU_NOERROR && code != STDFU_VENDOR_RQ_PB && code != STDFU_STRINGDESCRIPTORERROR)
            return code;
        // After a stall the table is empty, because descriptor() clears it on a failed transfer.
        // Other failures, such as a time-out, have returned above with language_ still 0, so the
        // next call asks the device again.
        language_ = usb::firstLanguage(table.data(), table.size());
    }
    *out = language_;
    return STDFU_NOERROR;
}

namespace {

// A DFU class request to the claimed interface (USB DFU 1.1, 3).
usb::ControlSetup dfuRequest(bool in, uint8_t request, uint16_t value, uint16_t interfaceNumber,
                             uint16_t length)
{
    usb::ControlSetup setup;
    setup.bmRequestType = in ? dfu::DFU_REQUEST_IN : dfu::DFU_REQUEST_OUT;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = interfaceNumber;
    setup.wLength = length;
    return setup;
}

constexpr int DFU_STATUS_LENGTH = 6; // GETSTATUS reply (USB DFU 1.1, 6.1.2)

// Copies UTF-8 text into buffer, cut at a character boundary so that it and
// its terminating zero fit in length bytes.
void copyText(const std::string &text, char *buffer, quint32 length)
{
    // length must be at least 1, or length - 1 would wrap to a huge value;
    // STDFU_GetStringDescriptor refuses 0 beforehand.
    size_t n = std::min<size_t>(text.size(), length - 1);
    // Bytes of the form 10xxxxxx continue a character, so a cut in front of one would split it.
    // With "aé" (61 C3 A9) and length 3, n starts at 2; A9 is a continuation, so n becomes 1,
    // where C3 starts a character, and "a" remains. A text that fits whole skips the loop.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

} // namespace

UsbDfuLibrary::UsbDfuLibrary(std::shared_ptr<usb::UsbTransport> transport)
    : transport_(std::move(transport))
{
}

quint32 UsbDfuLibrary::codeForError(usb::UsbError error, bool writing)
{
    // Io has no code of its own and leaves the switch, as would a value not listed here; the
    // direction of the request then picks the code.
    switch (error) {
    case usb::UsbError::None: return STDFU_NOERROR;
    case usb::UsbError::Stall: return STDFU_VENDOR_RQ_PB;
    case usb::UsbError::Timeout: return STDFU_TIMEOUT;
    case usb::UsbError::NoDevice: return STDFU_NODEVICE;
    case usb::UsbError::Access: return STDFU_ACCESSDENIED;
    case usb::UsbError::Busy: return STDFU_BUSY;
    case usb::UsbError::NotFound: return STDFU_NOTFOUND;
    case usb::UsbError::NoBus: return STDFU_OPENDRIVERERROR;
    case usb::UsbError::Invalid: return STDFU_BADPARAMETER;
    case usb::UsbError::NoDriver: return STDFU_NODRIVER;
    case usb::UsbError::Io: break;
    }
    return writing ? STDFU_ERRORWHILEWRITING : STDFU_ERRORWHILEREADING;
}

quint32 UsbDfuLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    if (!path || !handle)
        return STDFU_BADPARAMETER;
    if (!transport_)
        return STDFU_OPENDRIVERERROR;
    // Starts as NotFound so that a transport that returns no link and sets no error still yields a
    // failure.
    usb::UsbError error = usb::UsbError::NotFound;
    std::unique_ptr<usb::UsbDeviceLink> link = transport_->open(path, &error);
    // None without a link is also turned into NotFound; otherwise the caller would get
    // STDFU_NOERROR with *handle never set.
    if (!link)
        return codeForError(error == usb::UsbError::None ? usb::UsbError::NotFound : error, false);
    *handle = std::make_shared<Handle>(std::move(link));
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    if (!descriptor)
        return STDFU_BADPARAMETER;
    std::vector<uint8_t> bytes;
    const quint32 code =
        h->descriptor(usb::USB_DT_DEVICE, 0, 0, usb::USB_DEVICE_DESCRIPTOR_LENGTH, bytes);
    if (code != STDFU_NOERROR)
        return code;
    if (bytes.size() < usb::USB_DEVICE_DESCRIPTOR_LENGTH)
        return STDFU_SHORTREPLY;
    // The caller's buffer must hold the full descriptor length. It is written only after a
    // complete reply, so a failure leaves it untouched.
    std::memcpy(descriptor, bytes.data(), usb::USB_DEVICE_DESCRIPTOR_LENGTH);
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                              quint32 *alternateSettings,
                                              quint8 *functionalDescriptor)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    if (!interfaceNumber || !alternateSettings || !functionalDescriptor)
        return STDFU_BADPARAMETER;
    const std::vector<uint8_t> *configuration = nullptr;
    const quint32 code = h->configuration(&configuration);
    if (code != STDFU_NOERROR)
        return code;
    const uint8_t number = h->interfaceNumber();
    *interfaceNumber = number;
    *alternateSettings = usb::countAlternateSettings(*configuration, number);
    // Cleared first because the copy below may cover only part of it: a 7-byte functional
    // descriptor leaves the last two of the nine bytes zero.
    std::memset(functionalDescriptor, 0, usb::DFU_FUNCTIONAL_DESCRIPTOR_LENGTH);
    size_t length = 0;
    if (const uint8_t *functional = usb::findDfuFunctionalDescriptor(*configuration, number, &length))
        std::memcpy(functionalDescriptor, functional,
                    std::min(length, usb::DFU_FUNCTIONAL_DESCRIPTOR_LENGTH));
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configurationIndex,
                                                    quint32 interfaceNumber,
                                                    quint32 alternateSetting, quint8 *descriptor)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // The range checks must come before the casts to uint8_t below, where 256 would become 0 and
    // match a different interface or setting.
    if (!descriptor || configurationIndex != 0 || interfaceNumber > 0xFF || alternateSetting > 0xFF)
        return STDFU_BADPARAMETER;
    const std::vector<uint8_t> *configuration = nullptr;
    const quint32 code = h->configuration(&configuration);
    if (code != STDFU_NOERROR)
        return code;
    const uint8_t *found = usb::findInterfaceDescriptor(*configuration, uint8_t(interfaceNumber),
                                                        uint8_t(alternateSetting));
    if (!found)
        return STDFU_DESCRIPTORNOTFOUND;
    // found points into the configuration kept by the handle, so the bytes are copied out;
    // descriptor needs room for the full interface descriptor length.
    std::memcpy(descriptor, found, usb::USB_INTERFACE_DESCRIPTOR_LENGTH);
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                                 quint32 length)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    if (!buffer || length == 0 || index > 0xFF)
        return STDFU_BADPARAMETER;
    // Answered without a transfer: as a request, string index 0 would return the language table
    // that language() reads.
    if (index == 0) {
        buffer[0] = 0;
        return STDFU_NOERROR;
    }
    uint16_t language = 0;
    quint32 code = h->language(&language);
    if (code != STDFU_NOERROR)
        return code;
    std::vector<uint8_t> bytes;
    code = h->descriptor(usb::USB_DT_STRING, uint8_t(index), language,
                         usb::USB_STRING_DESCRIPTOR_MAX, bytes);
    if (code != STDFU_NOERROR)
        return code;
    copyText(usb::utf16ToUtf8(usb::stringDescriptorText(bytes.data(), bytes.size())), buffer, length);
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                        quint32 interfaceNumber,
                                                        quint32 alternateSetting)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // With interface 2 claimed, 0 and 2 are accepted and 1 is refused. The call below passes the
    // claimed number, so 0 does not select interface 0 on such a device.
    if (configuration != 0 || (interfaceNumber != 0 && interfaceNumber != h->interfaceNumber())
        || alternateSetting > 0xFF)
        return STDFU_BADPARAMETER;
    const usb::UsbError error = h->link().setAltSetting(h->interfaceNumber(), uint8_t(alternateSetting));
    return codeForError(error, true);
}

quint32 UsbDfuLibrary::STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                    quint16 blockNumber)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // wLength has 16 bits, so 0x10000 would be cut to 0, and a DNLOAD of length 0 tells a DFU
    // device that the download is over. An intended zero-length request is allowed and needs no
    // buffer.
    if (length > 0xFFFF || (length > 0 && !buffer))
        return STDFU_BADPARAMETER;
    const usb::ControlSetup setup =
        dfuRequest(false, dfu::DFU_DNLOAD, blockNumber, h->interfaceNumber(), uint16_t(length));
    // The transport only reads the data stage of an OUT request.
    return h->control(setup, const_cast<quint8 *>(buffer), BLOCK_TIMEOUT_MS, true);
}

quint32 UsbDfuLibrary::STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length,
                                    quint16 blockNumber)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    if (length > 0xFFFF || (length > 0 && !buffer))
        return STDFU_BADPARAMETER;
    const usb::ControlSetup setup =
        dfuRequest(true, dfu::DFU_UPLOAD, blockNumber, h->interfaceNumber(), uint16_t(length));
    // exact turns a reply shorter than length into STDFU_SHORTREPLY, and the number of bytes that
    // did arrive is not passed on. A caller must therefore ask for no more than the device will
    // send.
    return h->control(setup, buffer, BLOCK_TIMEOUT_MS, true);
}

quint32 UsbDfuLibrary::STDFU_Getstatus(DfuHandle *handle, DfuStatus *status)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    if (!status)
        return STDFU_BADPARAMETER;
    // Read into a local buffer, so status changes only after all six bytes have arrived.
    uint8_t reply[DFU_STATUS_LENGTH] = {};
    const usb::ControlSetup setup =
        dfuRequest(true, dfu::DFU_GETSTATUS, 0, h->interfaceNumber(), DFU_STATUS_LENGTH);
    const quint32 code = h->control(setup, reply, STATUS_TIMEOUT_MS, true);
    if (code != STDFU_NOERROR)
        return code;
    status->bStatus = reply[0];
    // The poll time-out is a 24-bit little-endian number of milliseconds: bytes E8 03 00 give
    // 0x0003E8, that is 1000.
    status->bwPollTimeout = quint32(reply[1]) | quint32(reply[2]) << 8 | quint32(reply[3]) << 16;
    status->bState = reply[4];
    status->iString = reply[5];
    return STDFU_NOERROR;
}

quint32 UsbDfuLibrary::STDFU_Clrstatus(DfuHandle *handle)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // No data stage: wLength is 0, which is why the transfer below can do with a null data
    // pointer.
    const usb::ControlSetup setup = dfuRequest(false, dfu::DFU_CLRSTATUS, 0, h->interfaceNumber(), 0);
    return h->control(setup, nullptr, REQUEST_TIMEOUT_MS, true);
}

quint32 UsbDfuLibrary::STDFU_Abort(DfuHandle *handle)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // Like CLRSTATUS, this carries no data and uses the short time-out.
    const usb::ControlSetup setup = dfuRequest(false, dfu::DFU_ABORT, 0, h->interfaceNumber(), 0);
    return h->control(setup, nullptr, REQUEST_TIMEOUT_MS, true);
}
