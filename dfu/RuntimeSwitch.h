#pragma once
// Switches a node that runs its application into DFU mode through its DFU
// run-time interface (USB DFU 1.1, 5.1): DETACH, and a USB reset when the
// node does not detach by itself (bitWillDetach 0); then it waits until the
// node is back on the bus in DFU mode (NodeReturn).
//
// Used from one thread. start() sends the requests at once; poll() looks
// at the bus once and never blocks, so that a window can poll from a timer
// and stay responsive; wait() does both for a command-line tool.

#include "dfu/DfuError.h"
#include "dfu/NodeReturn.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class RuntimeSwitch {
public:
    // How long to wait for the node in DFU mode by default, and how often to
    // look: re-enumeration through a chain of hubs can take seconds, and a
    // Windows driver install on first contact a minute (--wait).
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;
    static constexpr int POLL_INTERVAL_MS = 250;
    // How often wait() looks at its stop.
    static constexpr int STOP_CHECK_MS = 50;

    enum class State {
        Pending,  // sent; the node is not back in DFU mode yet
        Switched, // the node is in DFU mode: dfuPath() opens it
        Failed,   // message() says why
    };

    // node: a run-time device as listDevices() gave it.
    RuntimeSwitch(std::shared_ptr<usb::UsbTransport> transport, usb::UsbDeviceInfo node,
                  int timeoutMs = DEFAULT_TIMEOUT_MS);

    // Claims the run-time interface, sends DETACH (and the reset), releases
    // the interface. Failed when the node could not be switched.
    State start();
    // Looks for the node in DFU mode once; Failed once the time is up.
    State poll();
    // start(), then poll() every POLL_INTERVAL_MS until it ends, or until
    // stopped() (when given) is true: then Pending is returned at once (at
    // most STOP_CHECK_MS after the stop), and the node may or may not be in
    // DFU mode by now. stopped() is called on this thread.
    State wait(const std::function<bool()> &stopped = {});

    // Why a switch failed.
    enum class Failure {
        None,
        CannotOpen,   // the run-time interface could not be opened (no driver, no permission)
        Refused,      // DETACH was refused (stalled): the node's answer, at once
        ResetIgnored, // the node needs a reset and the reset did not reach it
        TimedOut,     // the node did not appear in DFU mode in time
        Ambiguous,    // two or more new DFU-mode devices could be the node (NodeReturn)
    };

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    // The failure as the device layer's kind, for scripts (the tool's JSON
    // "kind"): AccessDenied, Busy or Lost when the run-time interface could
    // not be opened, Refused when DETACH was refused, NoDevice when the node
    // did not appear in DFU mode in time, Other when the reset did not reach
    // it; None while nothing failed and for Ambiguous (the user must choose).
    DfuFailureKind failureKind() const;
    QString message() const { return message_; }
    // Switched: the path of the node's DFU-mode interface.
    const std::string &dfuPath() const { return dfuPath_; }
    const usb::UsbDeviceInfo &node() const { return back_.before(); }
    // "node 3276384A3034" or "the device at sim:0": how messages name it,
    // printable (printableText) since the serial comes from the device.
    static QString nameOf(const usb::UsbDeviceInfo &node);

private:
    State fail(Failure failure, const QString &message);
    // DETACH, then the reset where the node needs one; empty or why not.
    State detach(usb::UsbDeviceLink &link);
    State resetIfNeeded(usb::UsbDeviceLink &link);

    std::shared_ptr<usb::UsbTransport> transport_;
    NodeReturn back_;
    int timeoutMs_;
    QElapsedTimer clock_;
    State state_ = State::Pending;
    Failure failure_ = Failure::None;
    usb::UsbError openError_ = usb::UsbError::None; // why the run-time interface could not be opened
    QString message_;
    std::string dfuPath_;
};
