#pragma once
// What became of a node after it was told to leave DFU mode: it must first
// leave the bus, then it comes back as its application, or as the
// bootloader again (no runnable image at the leave address, or BOOT0 held
// high), or with no USB function at all (then its start cannot be seen over
// USB). NodeReturn finds it again.
//
// It looks on both ways to a node where there are two (Windows: libusb, and
// the chip maker's DfuSe driver through SetupAPI): the node may leave on one
// and come back on the other. An interface of the DfuSe driver that libusb
// does not list as well (same VID, PID and serial) counts as a device in DFU
// mode without a port, so that NodeReturn's serial rule applies to it.
//
// Used from one thread: arm() before the leave (it notes the node as it is
// on the bus), start() once the leave is sent, then poll() until it ends;
// poll() looks at the bus once and never blocks.

#include "dfu/NodeReturn.h"
#include "dfu/VendorDriverPath.h"

#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class RestartWatch {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;
    static constexpr int POLL_INTERVAL_MS = 250;
    // How often wait() looks at its stop.
    static constexpr int STOP_CHECK_MS = 50;

    enum class Outcome {
        Pending,
        Restarted,     // a device with the node's serial (or at its port) came back, not in DFU mode
        CameBackInDfu, // the node came back in DFU mode: the new firmware did not start
        NoUsbFunction, // it left DFU mode and was not seen on USB in time: its start cannot be confirmed over USB
        NotLeft,       // it was still in DFU mode, as it was, when the time was up
        Unwatched,     // the node could not be found on the bus before the leave, or the wait was stopped
    };

    // dfuPath: the node's DFU-mode interface path (DfuDeviceInfo::path): the
    // transport's, or a SetupAPI interface path of vendor's way. vendor: the
    // second way (DfuBackend::vendor), null where there is none. A node
    // found on neither way gives an Unwatched watch.
    static RestartWatch arm(const std::shared_ptr<usb::UsbTransport> &transport, const std::string &dfuPath,
                            int timeoutMs = DEFAULT_TIMEOUT_MS,
                            const std::shared_ptr<VendorDriverPath> &vendor = nullptr);

    // The leave was sent: the time starts now.
    void start();
    Outcome poll();
    // start(), then poll() every POLL_INTERVAL_MS until it ends, or until
    // stopped() (when given) is true: then the watch ends Unwatched at once
    // (at most STOP_CHECK_MS after the stop). stopped() is called on this thread.
    Outcome wait(const std::function<bool()> &stopped = {});

    Outcome outcome() const { return outcome_; }
    // The outcome in words for the user.
    QString message() const;
    // The outcome's name in JSON and report lines: "restarted",
    // "came-back-in-dfu-mode", "no-usb-function", "not-left", "unwatched";
    // empty while pending. Scripts read these: never rename one.
    static QString outcomeName(Outcome outcome);
    // Restarted or CameBackInDfu: the interface path of the device the node
    // came back as (empty for an application without a DFU interface).
    const std::string &returnedPath() const { return returnedPath_; }
    // The rule that knows the node (as it was before the leave, and the
    // devices on the bus then): after NoUsbFunction, it still knows the node
    // should it come back later (LateReturns).
    const NodeReturn &nodeReturn() const { return back_; }
    // Whether the outcome is a failure of the update (the new firmware did
    // not start).
    static bool failed(Outcome outcome) { return outcome == Outcome::CameBackInDfu; }

private:
    RestartWatch(std::shared_ptr<usb::UsbTransport> transport, std::shared_ptr<VendorDriverPath> vendor,
                 usb::UsbDeviceInfo node, int timeoutMs);
    // The devices on both ways now (see above). An interface of the vendor
    // way keeps its arrival while it stays listed and gets a new one when it
    // comes back, as a device that arrives again at a port does.
    std::vector<usb::UsbDeviceInfo> listDevices();

    std::shared_ptr<usb::UsbTransport> transport_;
    std::shared_ptr<VendorDriverPath> vendor_;
    std::map<std::string, uint32_t> vendorArrivals_; // by interface path, as last listed
    // Above the arrivals a transport gives (bus addresses, counts), so that
    // the two never meet on a bus without ports.
    uint32_t nextArrival_ = 0x80000000u;
    NodeReturn back_;
    int timeoutMs_;
    QElapsedTimer clock_;
    bool left_ = false;
    QString ambiguous_; // the devices that could each be the node; empty when none could
    Outcome outcome_ = Outcome::Pending;
    std::string returnedPath_;
};
