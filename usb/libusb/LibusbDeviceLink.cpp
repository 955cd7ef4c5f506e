/*
 * Wraps an open libusb handle and one claimed interface as a device link. claim() is the way in:
 * it takes the handle, claims the interface and only then builds the link, whose members undo both
 * steps on destruction. The transfer and setting calls go straight to libusb, and their results
 * pass through errorFrom.
 */
#include "usb/libusb/LibusbDeviceLink.h"

#include <libusb.h>

void LibusbDeviceLink::HandleCloser::operator()(libusb_device_handle *handle) const
{
    if (handle)
        libusb_close(handle);
}

LibusbDeviceLink::ClaimedInterface::~ClaimedInterface()
{
    // Needs the handle still open, which holds because claim_ is declared after handle_ and so is
    // destroyed before it.
    libusb_release_interface(handle_, number_);
}

// Expects the interface to be claimed already, since ClaimedInterface only releases. claim_ reads
// the member handle_, which is set before it; the parameter is empty once moved from.
LibusbDeviceLink::LibusbDeviceLink(std::shared_ptr<libusb_context> context,
                                   std::unique_ptr<libusb_device_handle, HandleCloser> handle,
                                   uint8_t interfaceNumber)
    : context_(std::move(context))
    , handle_(std::move(handle))
    , claim_(std::make_unique<ClaimedInterface>(handle_.get(), interfaceNumber))
    , interfaceNumber_(interfaceNumber)
{
}

LibusbDeviceLink::~LibusbDeviceLink() = default;

std::unique_ptr<LibusbDeviceLink> LibusbDeviceLink::claim(std::shared_ptr<libusb_context> context,
                                                          libusb_device_handle *handle,
                                                          uint8_t interfaceNumber,
                                                          usb::UsbError *error)
{
    // Ownership is taken before anything can fail, so the early return below closes the handle as
    // well.
    std::unique_ptr<libusb_device_handle, HandleCloser> owned(handle);
    // No kernel driver is detached: none binds to a DFU interface, and one
    // that did would belong to another program's choice.
    const int result = libusb_claim_interface(owned.get(), interfaceNumber);
    if (result != LIBUSB_SUCCESS) {
        if (error)
            *error = errorFrom(result);
        return nullptr;
    }
    return std::unique_ptr<LibusbDeviceLink>(
        new LibusbDeviceLink(std::move(context), std::move(owned), interfaceNumber));
}

usb::TransferResult LibusbDeviceLink::control(const usb::ControlSetup &setup, uint8_t *data,
                                              unsigned timeoutMs)
{
    usb::TransferResult result;
    // libusb returns a byte count or a negative error code in the same int. A timeoutMs of 0 is
    // sent as 1 ms, which keeps the transfer bounded.
    const int n = libusb_control_transfer(handle_.get(), setup.bmRequestType, setup.bRequest,
                                          setup.wValue, setup.wIndex, data, setup.wLength,
                                          timeoutMs > 0 ? timeoutMs : 1);
    // On failure transferred stays 0; on success error stays None, even if fewer bytes than
    // wLength were moved.
    if (n < 0)
        result.error = errorFrom(n);
    else
        result.transferred = n;
    return result;
}

usb::UsbError LibusbDeviceLink::setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting)
{
    return errorFrom(libusb_set_interface_alt_setting(handle_.get(), interfaceNumber, alternateSetting));
}

usb::UsbError LibusbDeviceLink::resetDevice()
{
    return errorFrom(libusb_reset_device(handle_.get()));
}

usb::UsbError LibusbDeviceLink::errorFrom(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_SUCCESS: return usb::UsbError::None;
    case LIBUSB_ERROR_PIPE: return usb::UsbError::Stall;
    case LIBUSB_ERROR_TIMEOUT: return usb::UsbError::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return usb::UsbError::NoDevice;
    case LIBUSB_ERROR_ACCESS: return usb::UsbError::Access;
    case LIBUSB_ERROR_BUSY: return usb::UsbError::Busy;
    case LIBUSB_ERROR_NOT_FOUND: return usb::UsbError::NotFound;
    case LIBUSB_ERROR_INVALID_PARAM: return usb::UsbError::Invalid;
    // Windows: the device is bound to a driver libusb cannot talk through
    // (the chip maker's DFU driver, or none) instead of WinUSB.
    case LIBUSB_ERROR_NOT_SUPPORTED: return usb::UsbError::NoDriver;
    // Codes without a case of their own, such as LIBUSB_ERROR_OVERFLOW, end up here, and the
    // original number is lost to the caller.
    default: return usb::UsbError::Io;
    }
}
