#pragma once
// Which way each node in DFU mode is reached when two exist (Windows: libusb
// over WinUSB, and the chip maker's DfuSe driver through STDFU.dll), decided
// in this one place from the two lists.

#include "dfu/VendorDriverPath.h"
#include "usb/UsbTransport.h"

#include <QList>
#include <QString>
#include <functional>
#include <vector>

enum class DriverRoute : quint8 {
    Libusb,        // libusb opens it (WinUSB)
    VendorLibrary, // the DfuSe driver holds it; STDFU.dll talks to it
    None,          // neither can: the driver bound to it is one neither path uses
};

// "libusb", "STDFU.dll", "none": how tools and the window name a route.
QString driverRouteName(DriverRoute route);

// A device as libusb lists it, with what an open of it gave (None when it
// opened).
struct UsbSideInterface {
    usb::DfuInterfaceInfo info;
    usb::UsbError openError = usb::UsbError::None;
};

// One entry of the merged device list.
struct RoutedInterface {
    QString path; // what STDFU_Open is given: libusb's path, or SetupAPI's for VendorLibrary
    QString description;
    QString serial;
    DriverRoute route = DriverRoute::Libusb;
    // None: the kernel service bound to the device, when known; and why the
    // node cannot be reached, in words, with the ways out.
    QString driver;
    QString problem;
};

// VID, PID and serial of a SetupAPI device interface path
// ("\\?\usb#vid_0483&pid_df11#3276384a3034#{3fe809ab-...}"), compared
// without regard to case. False for any other text.
bool parseVendorInterfacePath(const QString &path, quint16 *vendorId, quint16 *productId,
                              QString *serial);
// True for a SetupAPI device interface path ("\\?\" first): the texts that
// only the vendor library opens.
bool isVendorInterfacePath(const QString &path);

// The path that reaches the node the transport lists in DFU mode at path,
// where it came back after a change of mode (a DETACH): path itself, unless
// libusb cannot use the node's driver (an open fails with NoDriver) and
// vendor lists an interface with its VID, PID and serial: then that
// interface's path, as mergeDriverRoutes would give it. vendor may be null.
// Opens the node once to learn its driver: call it only while no one else
// has the node open.
QString pathOnEitherWay(usb::UsbTransport &transport, VendorDriverPath *vendor, const QString &path);

// The merged list: libusb's devices in its order, then the interfaces only
// SetupAPI lists. A device libusb opens (or fails to open for any reason
// but its driver) stays with libusb; one whose driver libusb cannot use
// goes to the vendor library when SetupAPI lists it too (same VID, PID and
// serial, the serial's case ignored), else it is None with the service that
// serviceOf names. Interfaces of the vendor path are None while the library
// is not loaded (vendorLibraryProblem says why).
QList<RoutedInterface> mergeDriverRoutes(const std::vector<UsbSideInterface> &usbSide,
                                         const std::vector<VendorInterface> &vendorSide,
                                         const QString &vendorLibraryProblem,
                                         const std::function<QString(const usb::DfuInterfaceInfo &)> &serviceOf);
