/*
 * Gives transport errors their text and works out from a configuration descriptor which DFU role a
 * device has.
 */
#include "usb/UsbTransport.h"

#include "usb/UsbStandard.h"

namespace usb {

const char *usbErrorName(UsbError error)
{
    // There is no default label, so compilers that check enum switches can report a missing value;
    // the return below catches values outside the enum.
    switch (error) {
    case UsbError::None: return "no error";
    case UsbError::Stall: return "request stalled";
    case UsbError::Timeout: return "time-out";
    case UsbError::NoDevice: return "no device";
    case UsbError::Access: return "access denied";
    case UsbError::Busy: return "busy";
    case UsbError::NotFound: return "not found";
    case UsbError::Io: return "input/output error";
    case UsbError::NoBus: return "USB not available";
    case UsbError::Invalid: return "invalid request";
    case UsbError::NoDriver: return "no usable driver";
    }
    return "unknown error";
}

void describeDfuFunction(const std::vector<uint8_t> &configuration, UsbDeviceInfo &info)
{
    info.dfu = UsbDeviceInfo::Dfu::None;
    // DFU mode wins over run time when both are present, and info's attributes and detach time-out
    // are then left untouched.
    if (!dfuModeInterfaces(configuration).empty()) {
        info.dfu = UsbDeviceInfo::Dfu::DfuMode;
        return;
    }
    const std::vector<uint8_t> runtime = dfuRuntimeInterfaces(configuration);
    if (runtime.empty())
        return;
    info.dfu = UsbDeviceInfo::Dfu::Runtime;
    size_t length = 0;
    const uint8_t *functional = findDfuFunctionalDescriptor(configuration, runtime.front(), &length);
    // Five bytes cover the attributes at offset 2 and the time-out at 3 and 4, so the 7-byte form
    // passes too. With a shorter or absent descriptor the role stays Runtime and both fields keep
    // their former values.
    if (functional && length >= DFU_FUNCTIONAL_TRANSFER_SIZE_OFFSET) {
        info.attributes = functional[DFU_FUNCTIONAL_ATTRIBUTES_OFFSET];
        info.detachTimeoutMs = uint16_t(functional[DFU_FUNCTIONAL_DETACH_TIMEOUT_OFFSET]
                                        | functional[DFU_FUNCTIONAL_DETACH_TIMEOUT_OFFSET + 1] << 8);
    }
}

} // namespace usb
