/*
 * Turns libusb hot-plug events into calls of a plain function. start() registers the callback and
 * then launches a thread whose loop lets libusb deliver events; the destructor ends that loop
 * before it deregisters.
 */
#include "usb/libusb/LibusbArrivalWatch.h"

#include <libusb.h>

namespace {

// How long one round of event handling waits, so that the thread notices a
// stop request within this time.
constexpr long EVENT_WAIT_US = 200000;

// user is the address of the watch's onChange_, so the watch must outlive the registration.
int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *, libusb_hotplug_event, void *user)
{
    (*static_cast<std::function<void()> *>(user))();
    return 0; // stay registered
}

} // namespace

std::unique_ptr<LibusbArrivalWatch> LibusbArrivalWatch::start(std::shared_ptr<libusb_context> context,
                                                              std::function<void()> onChange)
{
    if (!context || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return nullptr;
    // The watch is built on the heap first because libusb keeps the address of its onChange_,
    // which stays the same when the unique_ptr is returned. With no flags set, devices already
    // plugged in are not reported.
    std::unique_ptr<LibusbArrivalWatch> watch(new LibusbArrivalWatch(std::move(context), std::move(onChange)));
    libusb_hotplug_callback_handle handle = 0;
    const int status = libusb_hotplug_register_callback(
        watch->context_.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
        LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        onHotplug, &watch->onChange_, &handle);
    if (status != LIBUSB_SUCCESS)
        return nullptr;
    watch->callback_ = handle;
    watch->thread_ = std::thread(&LibusbArrivalWatch::run, watch.get());
    return watch;
}

LibusbArrivalWatch::LibusbArrivalWatch(std::shared_ptr<libusb_context> context, std::function<void()> onChange)
    : context_(std::move(context))
    , onChange_(std::move(onChange))
{
}

LibusbArrivalWatch::~LibusbArrivalWatch()
{
    stop_ = true;
    // When registration failed, no thread was started, and joining it would throw.
    if (thread_.joinable())
        thread_.join();
    libusb_hotplug_deregister_callback(context_.get(), callback_);
}

void LibusbArrivalWatch::run()
{
    while (!stop_) {
        timeval wait{0, EVENT_WAIT_US};
        // Returns after an event or the wait, and then stop_ is looked at again.
        libusb_handle_events_timeout_completed(context_.get(), &wait, nullptr);
    }
}
