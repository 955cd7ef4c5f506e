/*
 * Decides per device whether libusb or STDFU.dll carries the requests, by pairing libusb's list
 * with SetupAPI's. The two lists share no common key, so vendor, product and serial are parsed out
 * of the SetupAPI path and compared with what libusb reports. The merge walks libusb's devices
 * first and marks each vendor entry it pairs, then appends the entries left unmarked.
 * pathOnEitherWay applies the same match to a single node, after a trial open.
 */
#include "dfu/DriverRoutes.h"

#include "usb/UsbStandard.h"

#include <QRegularExpression>

namespace {

// The ways to a driver one of the two paths can use, for the user.
const char *const WAYS_OUT =
    "Give the node WinUSB for libusb (the chip maker's signed WinUSB package, Zadig, or Device "
    "Manager's \"WinUsb Device\"), or the chip maker's DfuSe driver with its STDFU.dll beside this "
    "program; docs/windows.md says how";

// The identity read from one vendor path. The merge sets used once a libusb device has claimed the
// entry, so that it is neither paired twice nor listed again.
struct PathIds {
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    bool used = false;
};

bool sameDevice(const PathIds &ids, const usb::DfuInterfaceInfo &info)
{
    // Two empty serials compare equal, so devices without a serial are told apart by vendor and
    // product alone.
    return ids.vendorId == info.vendorId && ids.productId == info.productId
        && ids.serial.compare(QString::fromStdString(info.serial), Qt::CaseInsensitive) == 0;
}

RoutedInterface unreachable(RoutedInterface entry, const QString &service, const QString &why)
{
    // entry is a copy whose path, description and serial stay as the caller filled them; only the
    // route, driver and problem change.
    entry.route = DriverRoute::None;
    entry.driver = service;
    entry.problem = QStringLiteral("%1. %2.").arg(why, QLatin1String(WAYS_OUT));
    return entry;
}

QString boundTo(const QString &service)
{
    return service.isEmpty() ? QStringLiteral("no driver this program can use")
                             : QStringLiteral("the driver \"%1\"").arg(service);
}

} // namespace

QString driverRouteName(DriverRoute route)
{
    switch (route) {
    case DriverRoute::Libusb:
        return QStringLiteral("libusb");
    case DriverRoute::VendorLibrary:
        return QStringLiteral("STDFU.dll");
    case DriverRoute::None:
        break;
    }
    return QStringLiteral("none");
}

bool isVendorInterfacePath(const QString &path)
{
    return path.startsWith(QLatin1String("\\\\?\\"));
}

bool parseVendorInterfacePath(const QString &path, quint16 *vendorId, quint16 *productId, QString *serial)
{
    // The instance part of a USB device's interface path: bus, hardware
    // identifier, instance identifier (the serial), then the class.
    static const QRegularExpression pattern(
        QStringLiteral("^\\\\\\\\\\?\\\\usb#vid_([0-9a-f]{4})&pid_([0-9a-f]{4})#([^#]*)#\\{[^}]*\\}$"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at both ends and wants '#' right after the four product digits, so a
    // path with "&mi_00" there does not match. The serial may be empty.
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return false;
    // Outputs are written only after a match, and each may be null. Four hexadecimal digits always
    // fit 16 bits: "vid_0483" gives 0x0483.
    if (vendorId)
        *vendorId = quint16(match.captured(1).toUInt(nullptr, 16));
    if (productId)
        *productId = quint16(match.captured(2).toUInt(nullptr, 16));
    if (serial)
        *serial = match.captured(3);
    return true;
}

QList<RoutedInterface> mergeDriverRoutes(const std::vector<UsbSideInterface> &usbSide,
                                         const std::vector<VendorInterface> &vendorSide,
                                         const QString &vendorLibraryProblem,
                                         const std::function<QString(const usb::DfuInterfaceInfo &)> &serviceOf)
{
    // Runs parallel to vendorSide, index for index, and is never resized, so pointers into it stay
    // valid. A path that does not parse keeps zero identifiers and an empty serial, and is still
    // listed by the last loop.
    std::vector<PathIds> ids(vendorSide.size());
    for (size_t i = 0; i < vendorSide.size(); ++i)
        parseVendorInterfacePath(vendorSide[i].path, &ids[i].vendorId, &ids[i].productId, &ids[i].serial);

    const QString libraryMissing = QStringLiteral(
        "The node has the chip maker's DfuSe driver, which this program reaches only through STDFU.dll: %1")
                                       .arg(vendorLibraryProblem);
    QList<RoutedInterface> merged;
    for (const UsbSideInterface &usb : usbSide) {
        RoutedInterface entry;
        entry.path = QString::fromStdString(usb.info.path);
        entry.description = QString::fromStdU16String(usb.info.description);
        entry.serial = QString::fromStdString(usb.info.serial);
        // NoDriver is the only error that moves a device off libusb. With any other result, such
        // as Busy, the entry keeps its default Libusb route.
        if (usb.openError != usb::UsbError::NoDriver) {
            merged.append(entry);
            continue;
        }
        // Takes the first unclaimed match, so two nodes with equal identifiers and serials pair
        // with two vendor entries in list order.
        PathIds *twin = nullptr;
        for (size_t i = 0; i < ids.size() && !twin; ++i) {
            if (!ids[i].used && sameDevice(ids[i], usb.info))
                twin = &ids[i];
        }
        const QString service = serviceOf ? serviceOf(usb.info) : QString();
        if (!twin) {
            merged.append(unreachable(entry, service,
                                      QStringLiteral("The node is bound to %1, which libusb cannot use")
                                          .arg(boundTo(service))));
            continue;
        }
        twin->used = true;
        // The twin's offset within ids is also its index in vendorSide.
        const VendorInterface &vendor = vendorSide[size_t(twin - ids.data())];
        // The vendor library opens by SetupAPI's path, so libusb's path must be replaced; libusb's
        // description stays when the vendor side has none.
        entry.path = vendor.path;
        if (!vendor.description.isEmpty())
            entry.description = vendor.description;
        entry.route = DriverRoute::VendorLibrary;
        // A missing library turns the route just set back to None, though the entry keeps the
        // vendor path.
        merged.append(vendorLibraryProblem.isEmpty() ? entry : unreachable(entry, service, libraryMissing));
    }
    for (size_t i = 0; i < vendorSide.size(); ++i) {
        if (ids[i].used)
            continue;
        RoutedInterface entry;
        entry.path = vendorSide[i].path;
        entry.description = vendorSide[i].description;
        entry.serial = ids[i].serial;
        entry.route = DriverRoute::VendorLibrary;
        if (!vendorLibraryProblem.isEmpty()) {
            // libusb did not list this device, so the record for serviceOf is built from the
            // parsed path and carries only vendor, product and serial.
            usb::DfuInterfaceInfo info;
            info.vendorId = ids[i].vendorId;
            info.productId = ids[i].productId;
            info.serial = ids[i].serial.toStdString();
            entry = unreachable(entry, serviceOf ? serviceOf(info) : QString(), libraryMissing);
        }
        merged.append(entry);
    }
    return merged;
}

QString pathOnEitherWay(usb::UsbTransport &transport, VendorDriverPath *vendor, const QString &path)
{
    if (!vendor)
        return path;
    usb::UsbError error = usb::UsbError::None;
    // The open has to run before error is read, and || guarantees that order. Only NoDriver goes
    // on to the search below.
    if (transport.open(path.toStdString(), &error) || error != usb::UsbError::NoDriver)
        return path; // libusb serves it (the link is closed again at once), or fails for another reason
    // The path alone does not identify the device to the vendor side, so the transport's list is
    // searched for the identifiers that belong to it.
    for (const usb::DfuInterfaceInfo &info : transport.listDfuInterfaces()) {
        if (QString::fromStdString(info.path) != path)
            continue;
        for (const VendorInterface &entry : vendor->listInterfaces()) {
            PathIds ids;
            if (parseVendorInterfacePath(entry.path, &ids.vendorId, &ids.productId, &ids.serial) && sameDevice(ids, info))
                return entry.path;
        }
    }
    // With no matching vendor interface the caller gets its own path back, not an empty text.
    return path;
}
