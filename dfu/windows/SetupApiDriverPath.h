#pragma once
// The chip maker's DfuSe driver's devices through Windows SetupAPI: the
// present interfaces of the DFU interface class
// {3FE809AB-FB91-4CB5-A643-69670D52366E}, each with its path and the device's
// description, and the kernel service bound to a USB device. The library
// member is the loaded STDFU.dll, or null with the reason.
// Windows only; called from the thread that owns the DfuFirmware.

#include "dfu/VendorDriverPath.h"

class SetupApiDriverPath : public VendorDriverPath {
public:
    std::vector<VendorInterface> listInterfaces() override;
    // Looks among the present USB devices for the instance
    // USB\VID_xxxx&PID_xxxx\<serial> and reads its SPDRP_SERVICE.
    QString serviceOf(quint16 vendorId, quint16 productId, const QString &serial) override;
};
