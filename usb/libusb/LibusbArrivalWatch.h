#pragma once
// libusb's hot-plug events for a transport's context: a callback registered
// for every device arriving or leaving, and a thread of its own that lets
// libusb deliver them. Only where libusb has hot-plug support (Linux, macOS).

#include "usb/UsbTransport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct libusb_context;

class LibusbArrivalWatch : public usb::ArrivalWatch {
public:
    // Null when libusb cannot give hot-plug events on this platform or the
    // registration fails. onChange runs on the watch's thread.
    static std::unique_ptr<LibusbArrivalWatch> start(std::shared_ptr<libusb_context> context,
                                                     std::function<void()> onChange);
    // Stops the thread (within its 200 ms event time-out) and deregisters.
    ~LibusbArrivalWatch() override;

private:
    LibusbArrivalWatch(std::shared_ptr<libusb_context> context, std::function<void()> onChange);
    void run();

    std::shared_ptr<libusb_context> context_;
    std::function<void()> onChange_;
    int callback_ = 0; // libusb_hotplug_callback_handle
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
