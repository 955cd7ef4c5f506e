/*
 * Takes one node from its running application to DFU mode as a small state machine: start() sends
 * the requests, poll() compares the bus with what back_ knows of the node, and both leave the
 * outcome in state_. Failures go through fail(), which sets state, reason and message together.
 * start() has to come first, since it starts the clock that poll() measures against. Nothing sets
 * state_ back to Pending, so one object serves one switch.
 */
#include "dfu/RuntimeSwitch.h"

#include "dfu/PrintableText.h"
#include "usb/DfuStandard.h"

#include <QThread>
#include <algorithm>

namespace {

// The longest detach time asked for: a node that waits longer for its reset
// gains nothing, and this host sends the reset at once.
constexpr uint16_t MAX_DETACH_MS = 1000;
// Holds for each control request by itself: start() can spend it twice, on DETACH and on the
// GETSTATUS after a reset, which makes up to 4 s without the open and the reset.
constexpr unsigned REQUEST_TIMEOUT_MS = 2000;

// How a failed DETACH reads: the device gone (or going) rather than
// refusing. A stall is the node's own answer (USB DFU 1.1, 6.1.1: a request
// it does not support now), never a device that dropped off.
bool leaving(usb::UsbError error)
{
    return error == usb::UsbError::Io || error == usb::UsbError::NoDevice || error == usb::UsbError::NotFound
        || error == usb::UsbError::Timeout;
}

} // namespace

RuntimeSwitch::RuntimeSwitch(std::shared_ptr<usb::UsbTransport> transport, usb::UsbDeviceInfo node, int timeoutMs)
    : transport_(std::move(transport))
    , back_(std::move(node))
    , timeoutMs_(timeoutMs)
{
}

QString RuntimeSwitch::nameOf(const usb::UsbDeviceInfo &node)
{
    return node.serial.empty() ? QStringLiteral("the device at %1").arg(printableText(QString::fromStdString(node.port)))
                               : QStringLiteral("node %1").arg(printableText(QString::fromStdString(node.serial)));
}

RuntimeSwitch::State RuntimeSwitch::fail(Failure failure, const QString &message)
{
    state_ = State::Failed;
    failure_ = failure;
    message_ = message;
    return state_;
}

DfuFailureKind RuntimeSwitch::failureKind() const
{
    switch (failure_) {
    case Failure::CannotOpen:
        // CannotOpen is the one reason that needs openError_ to be sorted further. What is not
        // Access, NoDriver or Busy counts as Lost, and so does None, which openError_ holds when
        // there was no transport to open with.
        if (openError_ == usb::UsbError::Access || openError_ == usb::UsbError::NoDriver)
            return DfuFailureKind::AccessDenied;
        return openError_ == usb::UsbError::Busy ? DfuFailureKind::Busy : DfuFailureKind::Lost;
    case Failure::Refused:
        return DfuFailureKind::Refused;
    case Failure::ResetIgnored:
        return DfuFailureKind::Other;
    case Failure::TimedOut:
        return DfuFailureKind::NoDevice;
    // With no default label, a compiler that checks switches over enums can point out a new
    // Failure that has no kind here.
    case Failure::None:
    case Failure::Ambiguous:
        break;
    }
    return DfuFailureKind::None;
}

RuntimeSwitch::State RuntimeSwitch::start()
{
    // Started before the bus is listed and the interface opened, so the time spent in start()
    // counts too: if it takes 3 s of the default 10 s, poll() has 7 s left.
    clock_.start();
    const QString name = nameOf(node());
    // The bus has to be noted before DETACH is sent; a list taken later could already show the
    // node in DFU mode.
    if (transport_)
        back_.noteBus(transport_->listDevices());
    usb::UsbError error = usb::UsbError::None;
    std::unique_ptr<usb::UsbDeviceLink> link =
        transport_ ? transport_->openRuntime(node().interfacePath, &error) : nullptr;
    // A null transport_ ends here too, with error still None.
    if (!link) {
        openError_ = error;
        QString text = QStringLiteral("%1 runs its application, but its DFU run-time interface cannot be opened (%2).")
                           .arg(name, QString::fromLatin1(usb::usbErrorName(error)));
        if (error == usb::UsbError::NoDriver || error == usb::UsbError::Access)
#ifdef _WIN32
            text += QStringLiteral(" That interface needs a WinUSB driver of its own, as DFU mode does (the chip "
                                   "maker's STDFU.dll offers no switch of a running node): see docs/windows.md, "
                                   "\"Nodes that run their application\".");
#else
            text += QStringLiteral(" The udev rule packaging/linux/70-zemvar-artnet-dfu.rules, which covers run-time "
                                   "interfaces too, must be installed (see the README's \"Troubleshooting\" "
                                   "section), then the node plugged in again.");
#endif
        return fail(Failure::CannotOpen, text);
    }
    // detach() returns state_, which stays Pending unless the node refused, so a refused DETACH is
    // not followed by a reset.
    if (detach(*link) == State::Pending)
        resetIfNeeded(*link);
    link.reset(); // a handle held open can keep the node from re-enumerating
    return state_;
}

RuntimeSwitch::State RuntimeSwitch::detach(usb::UsbDeviceLink &link)
{
    // The smaller of the node's own limit and ours goes out with DETACH: a node that gives 5000 is
    // asked for 1000, one that gives 255 for 255.
    const uint16_t timeout = std::min(node().detachTimeoutMs, MAX_DETACH_MS);
    const usb::ControlSetup detach{dfu::DFU_REQUEST_OUT, dfu::DFU_DETACH, timeout, link.interfaceNumber(), 0};
    const usb::TransferResult sent = link.control(detach, nullptr, REQUEST_TIMEOUT_MS);
    // A node that detaches by itself often drops off before its
    // acknowledgement: a failed DETACH may well have worked.
    if (!sent.ok() && !leaving(sent.error))
        return fail(Failure::Refused,
                    QStringLiteral("%1 refused to switch to DFU mode: it answered DETACH with \"%2\". Its application "
                                   "may not allow a switch now; nothing was written.")
                        .arg(nameOf(node()), QString::fromLatin1(usb::usbErrorName(sent.error))));
    return state_;
}

RuntimeSwitch::State RuntimeSwitch::resetIfNeeded(usb::UsbDeviceLink &link)
{
    if (node().attributes & dfu::DFU_ATTR_WILL_DETACH)
        return state_; // it re-enumerates by itself; a reset would be wrong
    // A node that doesn't detach by itself waits for this reset only as long as DETACH told it to,
    // so nothing slow may come between the two.
    const usb::UsbError reset = link.resetDevice();
    if (reset != usb::UsbError::None)
        return state_; // re-enumerated as another device, or gone: switching
    // The reset came back as if nothing happened. Over WinUSB that is all a
    // reset does; a node that still answers on this handle never left.
    uint8_t status[dfu::DFU_STATUS_LENGTH] = {};
    const usb::ControlSetup getStatus{dfu::DFU_REQUEST_IN, dfu::DFU_GETSTATUS, 0, link.interfaceNumber(),
                                      dfu::DFU_STATUS_LENGTH};
    const usb::TransferResult answer = link.control(getStatus, status, REQUEST_TIMEOUT_MS);
    // A stall counts as an answer, because only a device that is still there can send one. After
    // other errors the node is taken to have left, and the switch stays Pending for poll() to
    // settle.
    if (!answer.ok() && answer.error != usb::UsbError::Stall)
        return state_;
    // Failing here gives the user the reason at once, where poll() could only run into its time
    // limit.
    return fail(Failure::ResetIgnored, QStringLiteral("%1 did not switch to DFU mode: it does not detach by itself and the USB reset did not "
                          "reach it (on Windows, WinUSB cannot reset a port). Replug the node while it is held "
                          "in its bootloader, or give it firmware that sets bitWillDetach.")
                                           .arg(nameOf(node())));
}

RuntimeSwitch::State RuntimeSwitch::poll()
{
    // A finished switch is not looked at again, so Switched and Failed are final. This also keeps
    // a null transport_ from being used below, since start() has then ended in Failed.
    if (state_ != State::Pending)
        return state_;
    const std::vector<usb::UsbDeviceInfo> devices = transport_->listDevices();
    const NodeReturn::Found found = back_.find(
        devices, [](const usb::UsbDeviceInfo &d) { return d.dfu == usb::UsbDeviceInfo::Dfu::DfuMode; });
    // Ends the switch at once without waiting for the time limit, and dfuPath_ stays empty so that
    // no candidate can be opened by mistake.
    if (found.ambiguous())
        return fail(Failure::Ambiguous,
                    QStringLiteral("%1 was switched to DFU mode, but %2 could each be it; neither is written. "
                                   "Unplug the other node and try again.")
                        .arg(nameOf(node()), NodeReturn::describe(found.possible)));
    // Tested before the clock, so a node found by a late look still counts: with a limit of 10000
    // ms, a poll at 10100 ms that finds it gives Switched.
    if (found.device) {
        dfuPath_ = found.device->interfacePath;
        state_ = State::Switched;
        return state_;
    }
    if (clock_.elapsed() >= timeoutMs_)
        return fail(Failure::TimedOut, QStringLiteral("%1 was told to switch to DFU mode but did not appear in DFU mode within %2 s "
                                   "(a first driver install on Windows can take a minute).")
                        .arg(nameOf(node()))
                        .arg(double(timeoutMs_) / 1000.0));
    return state_;
}

RuntimeSwitch::State RuntimeSwitch::wait(const std::function<bool()> &stopped)
{
    if (start() != State::Pending)
        return state_;
    while (poll() == State::Pending) {
        // Splits the 250 ms between two looks at the bus into five sleeps of 50 ms and asks
        // stopped() before each one.
        for (int slept = 0; slept < POLL_INTERVAL_MS; slept += STOP_CHECK_MS) {
            // A stop is not a failure: state_ stays Pending and no message is set, so the caller
            // could still go on with poll().
            if (stopped && stopped())
                return state_;
            QThread::msleep(STOP_CHECK_MS);
        }
    }
    return state_;
}
