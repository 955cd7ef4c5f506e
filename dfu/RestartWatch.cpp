/*
 * Follows one node through its restart by comparing successive device lists. arm() takes a first
 * list, fixes the node in it and notes its neighbours; poll() then waits for that entry to vanish
 * before it lets NodeReturn look for the return, and settles on an outcome that later polls
 * repeat. Both use listDevices(), whose remembered arrival numbers tell a vendor interface that
 * stayed from one that came back. wait() runs the same polls in a blocking loop. start() has to
 * precede poll(), as the timeout is measured from it.
 */
#include "dfu/RestartWatch.h"

#include "dfu/DriverRoutes.h"
#include "dfu/RuntimeSwitch.h"

#include <QThread>

namespace {

// A device in DFU mode with the VID, PID and serial of a vendor way's
// interface path (serials compared as NodeReturn compares them).
bool sameIds(const usb::UsbDeviceInfo &device, quint16 vendorId, quint16 productId, const QString &serial)
{
    return device.dfu == usb::UsbDeviceInfo::Dfu::DfuMode && device.vendorId == vendorId
        && device.productId == productId && NodeReturn::sameSerial(device.serial, serial.toStdString());
}

} // namespace

RestartWatch::RestartWatch(std::shared_ptr<usb::UsbTransport> transport, std::shared_ptr<VendorDriverPath> vendor,
                           usb::UsbDeviceInfo node, int timeoutMs)
    : transport_(std::move(transport))
    , vendor_(std::move(vendor))
    , back_(std::move(node))
    , timeoutMs_(timeoutMs)
{
}

std::vector<usb::UsbDeviceInfo> RestartWatch::listDevices()
{
    std::vector<usb::UsbDeviceInfo> devices;
    if (transport_)
        devices = transport_->listDevices();
    if (!vendor_)
        return devices;
    // Counted before any vendor entry is added: interfaces are compared with the transport's
    // devices only, not with each other.
    const size_t onTransport = devices.size();
    std::map<std::string, uint32_t> arrivals;
    for (const VendorInterface &entry : vendor_->listInterfaces()) {
        usb::UsbDeviceInfo device;
        QString serial;
        if (!parseVendorInterfacePath(entry.path, &device.vendorId, &device.productId, &serial))
            continue;
        bool twin = false;
        for (size_t i = 0; i < onTransport && !twin; ++i)
            twin = sameIds(devices[i], device.vendorId, device.productId, serial);
        if (twin)
            continue; // the transport lists it, with its port
        device.serial = serial.toStdString();
        device.description = entry.description.toStdU16String();
        device.dfu = usb::UsbDeviceInfo::Dfu::DfuMode;
        device.interfacePath = entry.path.toStdString();
        const auto known = vendorArrivals_.find(device.interfacePath);
        // The first interface seen gets 0x80000000 and keeps it while listed; gone for one listing
        // and back, it gets the next free number, so stillThere() and wasThere() no longer match
        // it.
        device.arrival = known != vendorArrivals_.end() ? known->second : nextArrival_++;
        arrivals[device.interfacePath] = device.arrival;
        devices.push_back(std::move(device));
    }
    // Replacing the map drops the interfaces not listed this time, which is what makes a return
    // count as new.
    vendorArrivals_ = std::move(arrivals);
    return devices;
}

RestartWatch RestartWatch::arm(const std::shared_ptr<usb::UsbTransport> &transport, const std::string &dfuPath,
                               int timeoutMs, const std::shared_ptr<VendorDriverPath> &vendor)
{
    // The blank node only fills the constructor; the match below replaces it. Listing through this
    // watch seeds the arrivals that its later polls compare with.
    RestartWatch watch(transport, vendor, usb::UsbDeviceInfo(), timeoutMs);
    const std::vector<usb::UsbDeviceInfo> devices = watch.listDevices();
    // A node on the vendor way may be listed by the transport too (Windows'
    // libusb lists every device, whatever its driver): then by its IDs, so
    // that the port it has there decides.
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    const bool vendorPath = parseVendorInterfacePath(QString::fromStdString(dfuPath), &vendorId, &productId, &serial);
    for (const usb::UsbDeviceInfo &device : devices) {
        const bool isNode = device.dfu == usb::UsbDeviceInfo::Dfu::DfuMode
            && (device.interfacePath == dfuPath || (vendorPath && sameIds(device, vendorId, productId, serial)));
        if (isNode) {
            // Assigning a new NodeReturn clears the noted bus, so noteBus() must come second.
            watch.back_ = NodeReturn(device);
            watch.back_.noteBus(devices);
            return watch;
        }
    }
    // poll() returns any outcome but Pending at once, so this watch never looks at the bus again.
    watch.outcome_ = Outcome::Unwatched;
    return watch;
}

void RestartWatch::start()
{
    clock_.start();
}

RestartWatch::Outcome RestartWatch::poll()
{
    if (outcome_ != Outcome::Pending)
        return outcome_;
    const std::vector<usb::UsbDeviceInfo> devices = listDevices();
    // It must leave first: the bootloader that is still there has not
    // reset yet, and one that comes back is another device.
    if (!left_)
        left_ = !back_.stillThere(devices);
    if (left_) {
        // Every device counts here, since the node may return in either mode; found points into
        // devices, which lives until this call ends.
        const NodeReturn::Found found = back_.find(devices, [](const usb::UsbDeviceInfo &) { return true; });
        // Rewritten at each search, so the message names only the devices seen last. Ambiguity
        // leaves the outcome pending until a single device remains or the time runs out.
        ambiguous_ = found.ambiguous() ? NodeReturn::describe(found.possible) : QString();
        if (found.device) {
            outcome_ = found.device->dfu == usb::UsbDeviceInfo::Dfu::DfuMode ? Outcome::CameBackInDfu
                                                                             : Outcome::Restarted;
            returnedPath_ = found.device->interfacePath;
            return outcome_;
        }
    }
    // Checked after the search, so a node that shows up in the last poll still counts as returned,
    // even past the timeout.
    if (clock_.elapsed() >= timeoutMs_)
        outcome_ = left_ ? Outcome::NoUsbFunction : Outcome::NotLeft;
    return outcome_;
}

RestartWatch::Outcome RestartWatch::wait(const std::function<bool()> &stopped)
{
    start();
    while (poll() == Outcome::Pending) {
        // Five slices of 50 ms make up the 250 ms between polls, with a look at the stop before
        // each.
        for (int slept = 0; slept < POLL_INTERVAL_MS; slept += STOP_CHECK_MS) {
            if (stopped && stopped()) {
                outcome_ = Outcome::Unwatched;
                return outcome_;
            }
            QThread::msleep(STOP_CHECK_MS);
        }
    }
    return outcome_;
}

QString RestartWatch::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Pending: return QString();
    case Outcome::Restarted: return QStringLiteral("restarted");
    case Outcome::CameBackInDfu: return QStringLiteral("came-back-in-dfu-mode");
    case Outcome::NoUsbFunction: return QStringLiteral("no-usb-function");
    case Outcome::NotLeft: return QStringLiteral("not-left");
    case Outcome::Unwatched: return QStringLiteral("unwatched");
    }
    return QString();
}

QString RestartWatch::message() const
{
    // 2500 ms reads as 2.5 s, the default 10000 ms as 10 s.
    const double seconds = double(timeoutMs_) / 1000.0;
    switch (outcome_) {
    case Outcome::Pending:
        return QStringLiteral("waiting for the node to restart");
    case Outcome::Restarted:
        return QStringLiteral("restarted in its application");
    case Outcome::CameBackInDfu:
        return QStringLiteral("came back in DFU mode: the new firmware did not start (no runnable image at the "
                              "start address, or BOOT0 held high)");
    case Outcome::NoUsbFunction:
        // Only what was seen: nothing at its port, or no telling which device it is.
        return !ambiguous_.isEmpty()
            ? QStringLiteral("left DFU mode; its start cannot be confirmed: %1 could each be it").arg(ambiguous_)
            : QStringLiteral("left DFU mode and was not seen on USB within %1 s: its application may have no USB "
                             "function, or may still be starting")
                  .arg(seconds);
    case Outcome::NotLeft:
        return QStringLiteral("did not leave DFU mode within %1 s").arg(seconds);
    case Outcome::Unwatched:
        return QStringLiteral("its restart was not watched");
    }
    return QString();
}
