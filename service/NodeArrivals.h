#pragma once
// Notices DFU nodes coming and going: libusb's hot-plug events where the
// transport gives them, otherwise a listing every POLL_INTERVAL_MS. The owner
// lists the devices when due() says so (it alone knows when listing is
// allowed: never while device work runs) and hands the listing to update(),
// which says what arrived and what left since the one before.
//
// Threading: the event callback runs on the transport's thread; everything
// else on the owner's thread.

#include "dfu/DfuDeviceInfo.h"

#include <QElapsedTimer>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>

namespace usb {
class ArrivalWatch;
class UsbTransport;
} // namespace usb

class NodeArrivals {
public:
    // How often the devices are listed without hot-plug events, and how often
    // anyway with them (an event can be missed), in milliseconds.
    static constexpr qint64 POLL_INTERVAL_MS = 500;
    static constexpr qint64 EVENT_SAFETY_POLL_MS = 5000;

    struct Change {
        QList<DfuDeviceInfo> present; // the listing, in its order
        QList<DfuDeviceInfo> arrived; // present now and not in the listing before
        QList<DfuDeviceInfo> left;    // in the listing before and gone now
        bool first = false;           // the first listing: nothing counts as arrived
        bool changed() const { return !arrived.isEmpty() || !left.isEmpty(); }
    };

    // Asks transport for hot-plug events (none when it is null or has none).
    // onEvent, when given, is called on the transport's thread after each
    // event, so that an owner waiting for something can wake up; it must not
    // list devices itself.
    explicit NodeArrivals(const std::shared_ptr<usb::UsbTransport> &transport,
                          std::function<void()> onEvent = std::function<void()>());
    ~NodeArrivals();
    NodeArrivals(const NodeArrivals &) = delete;
    NodeArrivals &operator=(const NodeArrivals &) = delete;

    bool hasEvents() const { return events_ != nullptr; }
    // POLL_INTERVAL_MS without events, EVENT_SAFETY_POLL_MS with them.
    qint64 pollIntervalMs() const;
    // Whether the devices should be listed now: never listed yet, an event
    // came since the last listing, or the poll interval has passed (less
    // TIMER_SLACK_MS, so that a timer of that interval, which may fire a
    // little early, finds a listing due on every tick). True takes the event
    // and starts the interval anew: the caller lists at once, so that an
    // event that comes meanwhile makes the next call true again.
    bool due();
    static constexpr qint64 TIMER_SLACK_MS = 50;
    // Records a listing made now. Two entries are the same node when path and
    // serial number match: a node replugged with another serial number at
    // the same port counts as leaving and arriving.
    Change update(const QList<DfuDeviceInfo> &listed);
    // The last listing handed to update().
    const QList<DfuDeviceInfo> &present() const { return present_; }

private:
    std::atomic<bool> event_{false};
    std::function<void()> onEvent_;
    // After event_ and onEvent_: destroyed first, so that no callback runs
    // once they are gone.
    std::unique_ptr<usb::ArrivalWatch> events_;
    QElapsedTimer sinceListing_; // since due() last said a listing was due
    bool listed_ = false;        // update() has had a listing
    QList<DfuDeviceInfo> present_;
};
