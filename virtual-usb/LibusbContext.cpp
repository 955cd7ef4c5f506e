// libusb entry points: contexts, options, version and error names.

#include "virtual-usb/VirtualBus.h"
#include "virtual-usb/VirtualObjects.h"

#include <libusb-1.0/libusb.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

using vusb::VirtualBus;

namespace {

// The context that a null context argument names, with its count of
// libusb_init(NULL) calls.
libusb_context *defaultContext = nullptr;
// The default context is destroyed when this returns to 0. Contexts made through a non-null
// argument are not counted. Guarded by the bus mutex, like the two variables around it.
int defaultContextUsers = 0;
// The level new contexts start with: LIBUSB_DEBUG, or a level set with a
// null context.
int initialLogLevel = -1;

// Clamps the variable to the known range: "9" gives LIBUSB_LOG_LEVEL_DEBUG, "-3" gives
// LIBUSB_LOG_LEVEL_NONE, and text without a leading number gives 0 through atoi, which is also
// NONE.
int levelFromEnvironment()
{
    const char *value = std::getenv("LIBUSB_DEBUG");
    if (!value || !*value)
        return LIBUSB_LOG_LEVEL_NONE;
    const int level = std::atoi(value);
    return level < LIBUSB_LOG_LEVEL_NONE ? LIBUSB_LOG_LEVEL_NONE
                                         : level > LIBUSB_LOG_LEVEL_DEBUG ? LIBUSB_LOG_LEVEL_DEBUG : level;
}

libusb_context *createContext()
{
    auto *context = new (std::nothrow) libusb_context;
    if (!context)
        return nullptr;
    // A negative value means no level has been chosen yet. The environment is therefore consulted
    // when the first context is made, and not at all if a null-context call has already set a
    // level.
    if (initialLogLevel < 0)
        initialLogLevel = levelFromEnvironment();
    context->logLevel = initialLogLevel;
    return context;
}

void destroyContext(libusb_context *context)
{
    // Entries are indexed by node, and a node that was never listed through this context has a
    // null one.
    for (libusb_device *device : context->devices) {
        if (!device)
            continue;
        // Must come before the release, which may give up the last reference and with it the
        // object.
        device->context = nullptr; // a handle that outlives its context logs by the default level
        vusb::releaseDevice(device);
    }
    delete context;
}

// A given context changes alone. A null one changes the level for contexts created later and, if
// it exists, the default context, but leaves other existing contexts as they are. The caller holds
// the bus mutex.
void setLogLevel(libusb_context *context, int level)
{
    if (context) {
        context->logLevel = level;
        return;
    }
    initialLogLevel = level;
    if (defaultContext)
        defaultContext->logLevel = level;
}

} // namespace

namespace vusb {

// Still returns null when no default context exists, so callers must check the result, as
// libusb_get_device_list does.
libusb_context *contextOf(libusb_context *context)
{
    return context ? context : defaultContext;
}

bool logs(const libusb_context *context, int level)
{
    // Without a context the starting level applies, and an undecided one counts as 0; LIBUSB_DEBUG
    // is not read here. A current level of 2 lets messages of levels 1 and 2 through but not 3.
    const int current = context ? context->logLevel : (initialLogLevel < 0 ? 0 : initialLogLevel);
    return current >= level;
}

} // namespace vusb

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **context)
{
    VirtualBus &bus = VirtualBus::instance();
    std::lock_guard<std::mutex> lock(bus.mutex());
    std::string error;
    // Runs on each libusb_init, before any context is made, so a failure here leaves nothing to
    // undo. The message is printed whatever the log level, as no context exists yet to ask.
    if (!bus.start(&error)) {
        std::fprintf(stderr, "virtual USB: %s\n", error.c_str());
        return LIBUSB_ERROR_OTHER;
    }
    if (context) {
        *context = createContext();
        return *context ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_MEM;
    }
    // A second libusb_init(NULL) reuses the existing context and only raises the count. The count
    // is raised after creation succeeds, so a failed call needs no matching libusb_exit.
    if (!defaultContext && !(defaultContext = createContext()))
        return LIBUSB_ERROR_NO_MEM;
    ++defaultContextUsers;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *context)
{
    VirtualBus &bus = VirtualBus::instance();
    std::lock_guard<std::mutex> lock(bus.mutex());
    // Passing the default context by its pointer counts the same as passing null.
    if (!context || context == defaultContext) {
        // After two libusb_init(NULL) calls the first exit lowers the count to 1 and returns, and
        // the second reaches 0 and goes on. With no default context the test stops before the
        // decrement, so a surplus exit cannot make the count negative.
        if (!defaultContext || --defaultContextUsers > 0)
            return;
        context = defaultContext;
        defaultContext = nullptr;
        defaultContextUsers = 0;
    }
    destroyContext(context);
    // Reached only when a context was really destroyed, not when the default context still has
    // users.
    bus.flush();
}

void LIBUSB_CALL libusb_set_debug(libusb_context *context, int level)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    setLogLevel(context, level);
}

void LIBUSB_CALL libusb_set_log_cb(libusb_context *, libusb_log_cb, int)
{
    // Messages always go to standard error.
}

int LIBUSB_CALL libusb_set_option(libusb_context *context, enum libusb_option option, ...)
{
    std::lock_guard<std::mutex> lock(VirtualBus::instance().mutex());
    switch (option) {
    case LIBUSB_OPTION_LOG_LEVEL: {
        // The variable argument is read only for this option, since the others handled here take
        // none. va_end comes before the range check so that each way out has closed the list.
        va_list args;
        va_start(args, option);
        const int level = va_arg(args, int);
        va_end(args);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
            return LIBUSB_ERROR_INVALID_PARAM;
        setLogLevel(context, level);
        return LIBUSB_SUCCESS;
    }
    case LIBUSB_OPTION_USE_USBDK:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
        return LIBUSB_SUCCESS; // the bus has no hot-plug events to stop
    default:
        return LIBUSB_ERROR_INVALID_PARAM;
    }
}

const struct libusb_version *LIBUSB_CALL libusb_get_version(void)
{
    // The libusb release whose interface this library provides.
    static const libusb_version version = {1, 0, 26, 0, "", "Zemvar Artnet virtual USB bus"};
    // The structure is static, so the pointer stays valid for the life of the program and must not
    // be freed.
    return &version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    switch (capability) {
    // Detaching is reported as supported because the calls exist; on a present node they answer
    // LIBUSB_ERROR_NOT_FOUND, as no kernel driver is bound.
    case LIBUSB_CAP_HAS_CAPABILITY:
    case LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER:
        return 1;
    default:
        return 0; // no hot-plug events, no HID access
    }
}

// Hot-plug events are not offered (see libusb_has_capability); these answer
// a program that asks anyway, so that it falls back to polling the device
// list instead of failing to load.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context *, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void *,
                                                 libusb_hotplug_callback_handle *)
{
    // Neither the callback nor the handle pointer is used, so the caller's handle keeps its old
    // value.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// Registration never succeeds, so there is nothing to remove.
void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context *, libusb_hotplug_callback_handle)
{
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *)
{
    // Returns at once without waiting for the timeout or touching the completion flag.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_setlocale(const char *)
{
    return LIBUSB_SUCCESS; // messages are in English only
}

// Returns string literals, which the caller must not free. Only 0 and the listed negative codes
// have names; a positive value such as a transfer's byte count gives the fallback.
const char *LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
    }
}

// Covers the same codes as libusb_error_name, so a code added to one belongs in the other too.
const char *LIBUSB_CALL libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/output error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error (the device stalled the request)";
    case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER: return "Other error";
    default: return "Unknown error";
    }
}

} // extern "C"
