/*
 * Carries control requests from libusb handles to the simulated nodes and turns each answer into a
 * libusb return code. A device object records a node index and a connection number; the index
 * finds the node on the shared bus, and the connection tells a current device from one left over
 * after the node reappeared.
 */
#include "virtual-usb/VirtualObjects.h"

#include "virtual-usb/VirtualBus.h"

#include <cstdio>
#include <exception>

namespace vusb {

namespace {

// Byte counts and error codes share one int: libusb's errors are negative, so callers test the
// sign.
int mapOutcome(const simnode::Result &result)
{
    switch (result.outcome) {
    case simnode::Outcome::Ok: return result.transferred;
    case simnode::Outcome::Stall: return LIBUSB_ERROR_PIPE;
    case simnode::Outcome::Timeout: return LIBUSB_ERROR_TIMEOUT;
    case simnode::Outcome::NoDevice: return LIBUSB_ERROR_NO_DEVICE;
    }
    return LIBUSB_ERROR_OTHER;
}

void logTransfer(const libusb_device *device, const simnode::Request &r, int outcome)
{
    std::fprintf(stderr, "virtual USB %u-%u: control %02x %02x %04x %04x length %u -> %d%s%s\n",
                 unsigned(VirtualBus::BUS_NUMBER), unsigned(VirtualBus::portNumber(device->node)),
                 r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength, outcome,
                 outcome < 0 ? " " : "", outcome < 0 ? libusb_error_name(outcome) : "");
}

} // namespace

// The index outlives a mode change, so a stale device still resolves to its node; compare
// connections before relying on it.
simnode::SimulatedNode &nodeOf(const libusb_device *device)
{
    return VirtualBus::instance().node(device->node);
}

bool present(const libusb_device *device)
{
    simnode::SimulatedNode &node = nodeOf(device);
    return node.present() && node.connection() == device->connection;
}

void releaseDevice(libusb_device *device)
{
    // The count starts at 0, so a reference must be taken before the first release.
    if (--device->references == 0)
        delete device;
}

int transfer(libusb_device_handle *handle, const simnode::Request &request, uint8_t *data,
             unsigned timeoutMs)
{
    simnode::SimulatedNode &node = nodeOf(handle->device);
    const uint64_t before = node.virtualTimeUs();
    // Stays the result if control() throws.
    int outcome = LIBUSB_ERROR_OTHER;
    try {
        // A handle to the node's earlier appearance reaches nothing.
        outcome = node.present() && node.connection() != handle->device->connection
            ? LIBUSB_ERROR_NO_DEVICE
            : mapOutcome(node.control(request, data));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "virtual USB: %s\n", e.what()); // nothing may cross into C callers
    }
    // A request the node took longer to answer than the host waits for has
    // timed out on the host's side, whatever the node did with it.
    const uint64_t tookUs = node.virtualTimeUs() - before;
    // Strictly greater: with timeoutMs 100, 100000 us passes and 100001 us times out. Widening
    // first keeps large timeouts from overflowing 32 bits.
    if (outcome >= 0 && timeoutMs != 0 && tookUs > uint64_t(timeoutMs) * 1000)
        outcome = LIBUSB_ERROR_TIMEOUT;
    // Logged last, so the line shows the code the caller receives.
    if (logs(handle->device->context, LIBUSB_LOG_LEVEL_DEBUG))
        logTransfer(handle->device, request, outcome);
    return outcome;
}

} // namespace vusb
