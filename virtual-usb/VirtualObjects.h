#pragma once
// The objects behind libusb's opaque handles, and the helpers the entry
// points share. Every helper here expects the caller to hold
// VirtualBus::mutex().

#include "simnode/SimulatedNode.h"

#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A libusb context: its log level and the device objects it has handed out,
// one per node, created on first listing. The context holds one reference on
// each; libusb_exit() drops them.
struct libusb_context {
    int logLevel = LIBUSB_LOG_LEVEL_NONE;
    // By node index: the device of the node's present appearance; null
    // until listed.
    std::vector<libusb_device *> devices;
};

// One appearance of a node on the bus as a libusb device: a node that
// changes mode is a new device. Freed when its last reference goes.
struct libusb_device {
    libusb_context *context = nullptr;
    std::size_t node = 0;  // index on the VirtualBus
    uint32_t connection = 0; // the node's connection() this device stands for
    uint8_t address = 0;     // its bus address
    int references = 0;
};

// An open device.
struct libusb_device_handle {
    libusb_device *device = nullptr; // holds a reference
    uint32_t claimedInterfaces = 0;  // bit n: interface n claimed through this handle
    bool autoDetachKernelDriver = false;
};

namespace vusb {

// The context a call names, the default context for null; null when the
// default context is not initialised.
libusb_context *contextOf(libusb_context *context);

// The node behind a device or handle.
simnode::SimulatedNode &nodeOf(const libusb_device *device);
// Whether the device is on the bus now: its node present and still the
// appearance the device stands for.
bool present(const libusb_device *device);

// Releases one reference; frees the device when it was the last.
void releaseDevice(libusb_device *device);

// One control transfer to the handle's node, with the outcome mapped to
// libusb's codes: the number of bytes moved, or LIBUSB_ERROR_PIPE (the node
// stalled), LIBUSB_ERROR_TIMEOUT (the node did not answer, or its modelled
// time for the request exceeded timeoutMs; 0 means no limit) or
// LIBUSB_ERROR_NO_DEVICE (the node is gone).
int transfer(libusb_device_handle *handle, const simnode::Request &request, uint8_t *data,
             unsigned timeoutMs);

// Whether messages of the given libusb level are printed for this context.
bool logs(const libusb_context *context, int level);

} // namespace vusb
