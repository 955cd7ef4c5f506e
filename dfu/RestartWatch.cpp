#include "dfu/RestartWatch.h"

#include "dfu/RuntimeSwitch.h"

#include <QThread>

RestartWatch::RestartWatch(std::shared_ptr<usb::UsbTransport> transport, usb::UsbDeviceInfo node, int timeoutMs)
    : transport_(std::move(transport))
    , back_(std::move(node))
    , timeoutMs_(timeoutMs)
{
}

RestartWatch RestartWatch::arm(const std::shared_ptr<usb::UsbTransport> &transport, const std::string &dfuPath,
                               int timeoutMs)
{
    if (transport) {
        const std::vector<usb::UsbDeviceInfo> devices = transport->listDevices();
        for (const usb::UsbDeviceInfo &device : devices) {
            if (device.dfu == usb::UsbDeviceInfo::Dfu::DfuMode && device.interfacePath == dfuPath) {
                RestartWatch watch(transport, device, timeoutMs);
                watch.back_.noteBus(devices);
                return watch;
            }
        }
    }
    RestartWatch unwatched(transport, usb::UsbDeviceInfo(), timeoutMs);
    unwatched.outcome_ = Outcome::Unwatched;
    return unwatched;
}

void RestartWatch::start()
{
    clock_.start();
}

RestartWatch::Outcome RestartWatch::poll()
{
    if (outcome_ != Outcome::Pending)
        return outcome_;
    const std::vector<usb::UsbDeviceInfo> devices = transport_->listDevices();
    // It must leave first: the bootloader that is still there has not
    // reset yet, and one that comes back is another device.
    if (!left_)
        left_ = !back_.stillThere(devices);
    if (left_) {
        const NodeReturn::Found found = back_.find(devices, [](const usb::UsbDeviceInfo &) { return true; });
        ambiguous_ = found.ambiguous() ? NodeReturn::describe(found.possible) : QString();
        if (found.device) {
            outcome_ = found.device->dfu == usb::UsbDeviceInfo::Dfu::DfuMode ? Outcome::CameBackInDfu
                                                                             : Outcome::Restarted;
            returnedPath_ = found.device->interfacePath;
            return outcome_;
        }
    }
    if (clock_.elapsed() >= timeoutMs_)
        outcome_ = left_ ? Outcome::NoUsbFunction : Outcome::NotLeft;
    return outcome_;
}

RestartWatch::Outcome RestartWatch::wait(const std::function<bool()> &stopped)
{
    start();
    while (poll() == Outcome::Pending) {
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
