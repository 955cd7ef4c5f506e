#include "usb/UsbTransport.h"

namespace usb {

const char *usbErrorName(UsbError error)
{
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

} // namespace usb
