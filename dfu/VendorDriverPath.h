#pragma once
// The second way to a node in DFU mode on Windows: the chip maker's DfuSe
// kernel driver, found through SetupAPI under the DFU interface class and
// driven through the chip maker's STDFU.dll. It sits beside libusb, which
// reaches only devices bound to WinUSB; RoutedDeviceEnumerator decides per
// device which of the two serves it (mergeDriverRoutes).
//
// Implementations: dfu/windows/SetupApiDriverPath (Windows) and fakes in
// the tests. Called from the thread that owns the DfuFirmware.

#include "dfu/DfuLibrary.h"

#include <QString>
#include <memory>
#include <vector>

// One interface of the DFU interface class, as SetupAPI lists it.
struct VendorInterface {
    QString path;        // the device interface path, "\\?\usb#vid_0483&pid_df11#<serial>#{...}"
    QString description; // SPDRP_DEVICEDESC; empty when unreadable
};

class VendorDriverPath {
public:
    virtual ~VendorDriverPath() = default;

    // Every present interface of the DFU interface class, in SetupAPI's order.
    virtual std::vector<VendorInterface> listInterfaces() = 0;
    // The kernel service bound to the USB device vendorId:productId with
    // serial (SPDRP_SERVICE: "WinUSB", "STTub30", ...); empty when unknown.
    virtual QString serviceOf(quint16 vendorId, quint16 productId, const QString &serial) = 0;

    // The chip maker's library; null when it could not be loaded, and then
    // libraryProblem says why (in words, for the user).
    std::shared_ptr<DfuLibrary> library;
    QString libraryProblem;
};
