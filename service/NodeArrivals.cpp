/*
 * Decides when a bus listing is due, from hot-plug events or elapsed time, and compares each
 * listing with the one before. The transport's callback touches only the atomic flag and onEvent_;
 * the owner calls due(), lists, then calls update().
 */
#include "service/NodeArrivals.h"

#include "usb/UsbTransport.h"

namespace {

bool sameNode(const DfuDeviceInfo &a, const DfuDeviceInfo &b)
{
    return a.path == b.path && a.serial == b.serial;
}

bool listedIn(const QList<DfuDeviceInfo> &list, const DfuDeviceInfo &info)
{
    for (const DfuDeviceInfo &entry : list) {
        if (sameNode(entry, info))
            return true;
    }
    return false;
}

} // namespace

NodeArrivals::NodeArrivals(const std::shared_ptr<usb::UsbTransport> &transport, std::function<void()> onEvent)
    : onEvent_(std::move(onEvent))
{
    if (transport)
        events_ = transport->watchArrivals([this] {
            // Set before onEvent_ runs, so that an owner it wakes finds due() true.
            event_ = true;
            if (onEvent_)
                onEvent_();
        });
}

// Defined here, where ArrivalWatch is a complete type, as unique_ptr needs to delete it.
NodeArrivals::~NodeArrivals() = default;

qint64 NodeArrivals::pollIntervalMs() const
{
    return events_ ? EVENT_SAFETY_POLL_MS : POLL_INTERVAL_MS;
}

bool NodeArrivals::due()
{
    const bool event = event_.exchange(false);
    // At a 500 ms interval, 450 ms elapsed is already due: 450 + 50 is not below 500.
    if (!event && sinceListing_.isValid() && sinceListing_.elapsed() + TIMER_SLACK_MS < pollIntervalMs())
        return false;
    sinceListing_.start();
    return true;
}

NodeArrivals::Change NodeArrivals::update(const QList<DfuDeviceInfo> &listed)
{
    Change change;
    change.first = !listed_;
    listed_ = true;
    change.present = listed;
    if (!change.first) {
        for (const DfuDeviceInfo &info : listed) {
            if (!listedIn(present_, info))
                change.arrived.append(info);
        }
        for (const DfuDeviceInfo &info : qAsConst(present_)) {
            if (!listedIn(listed, info))
                change.left.append(info);
        }
    }
    present_ = listed;
    return change;
}
