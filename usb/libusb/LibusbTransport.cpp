/*
 * Lists USB devices through libusb, picks out their DFU interfaces and opens the one that a path
 * names. Each listing or open takes a fresh device list and derives path texts and sorting keys
 * from a device's bus, ports or address. The strings cache outlives a listing and is shared by
 * concurrent ones: forgetStrings drops absent devices first, then stringsOf answers from strings_
 * or reads the device while reading_ marks it as being read. An open enumerates again and compares
 * path texts, so listing and opening must build them with the same pathOf.
 */
#include "usb/libusb/LibusbTransport.h"

#include "usb/UsbStandard.h"
#include "usb/libusb/LibusbArrivalWatch.h"
#include "usb/libusb/LibusbDeviceLink.h"

#include <libusb.h>

#include <algorithm>

namespace {

struct ConfigFree {
    void operator()(libusb_config_descriptor *config) const { libusb_free_config_descriptor(config); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// Closes the handle on each way out of readStrings, including the return after a failed descriptor
// read.
struct HandleClose {
    void operator()(libusb_device_handle *handle) const { libusb_close(handle); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleClose>;

// The most port numbers a device can have below its root hub (USB 3.0 allows 7).
constexpr int MAX_PORT_DEPTH = 7;
// Time-out of the string descriptor requests made while listing, in ms.
constexpr unsigned STRING_TIMEOUT_MS = 1000;

// A string descriptor's text in the device's first language; empty when the
// device has none at index or does not answer (*answered false then).
std::u16string readString(libusb_device_handle *handle, uint8_t index, bool *answered)
{
    // Index 0 means the device has no such string, which counts as answered: *answered stays as it
    // was and the device is not asked.
    if (index == 0)
        return {};
    unsigned char buffer[usb::USB_STRING_DESCRIPTOR_MAX];
    // The descriptor type goes in the high byte of wValue and the string index in the low one:
    // type 3 and index 2 give 0x0302. Index 0, as in the first request, asks for the table of
    // languages.
    const uint16_t stringRequest = uint16_t(usb::USB_DT_STRING << 8);
    int n = libusb_control_transfer(handle, usb::USB_DIR_IN, usb::USB_REQ_GET_DESCRIPTOR,
                                    stringRequest, 0, buffer, sizeof(buffer), STRING_TIMEOUT_MS);
    // Taken out before the second request overwrites the same buffer. A failed first request
    // counts as zero bytes, since a negative n must not be turned into a size.
    const uint16_t language = usb::firstLanguage(buffer, n > 0 ? size_t(n) : 0);
    n = libusb_control_transfer(handle, usb::USB_DIR_IN, usb::USB_REQ_GET_DESCRIPTOR,
                                uint16_t(stringRequest | index), language, buffer, sizeof(buffer),
                                STRING_TIMEOUT_MS);
    // The flag is only ever cleared here, so one flag can gather the outcome of several strings.
    if (n <= 0) {
        *answered = false;
        return {};
    }
    return usb::stringDescriptorText(buffer, size_t(n));
}

// Sorting key of a path: bus, ports (or address), interface.
std::vector<int> sortKey(libusb_device *device, uint8_t interfaceNumber)
{
    // Keys compare number by number, so port 2 sorts before port 10, which a comparison of path
    // texts would reverse.
    std::vector<int> key{libusb_get_bus_number(device)};
    uint8_t ports[MAX_PORT_DEPTH];
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    if (depth > 0)
        key.insert(key.end(), ports, ports + depth);
    else
        key.push_back(1000 + libusb_get_device_address(device));
    key.push_back(interfaceNumber);
    return key;
}

} // namespace

// A device list from libusb_get_device_list, released with the references it holds.
class LibusbTransport::DeviceList {
public:
    explicit DeviceList(libusb_context *context)
    {
        // A null context would make libusb use its default context, so it is not passed on: the
        // list is then empty and begin() equals end(). A negative n is an error code and also
        // gives an empty list.
        const ssize_t n = context ? libusb_get_device_list(context, &devices_) : 0;
        count_ = n > 0 ? size_t(n) : 0;
    }
    ~DeviceList()
    {
        // The 1 drops the list's reference on each device. A device pointer kept beyond the list
        // therefore needs a reference of its own, as the strings cache takes.
        if (devices_)
            libusb_free_device_list(devices_, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    libusb_device *const *begin() const { return devices_; }
    libusb_device *const *end() const { return devices_ + count_; }

private:
    libusb_device **devices_ = nullptr;
    size_t count_ = 0;
};

LibusbTransport::LibusbTransport()
{
    libusb_context *context = nullptr;
    const int result = libusb_init(&context);
    if (result != LIBUSB_SUCCESS) {
        // context_ stays null from here on, which is what the device list and openInterface test
        // for.
        startError_ = std::string("libusb could not start: ") + libusb_error_name(result);
        return;
    }
    context_.reset(context, [](libusb_context *c) { libusb_exit(c); });
}

LibusbTransport::~LibusbTransport()
{
    // This body runs before the members are destroyed, so the cached devices are given back while
    // context_ still holds the libusb context.
    for (const KnownStrings &known : strings_)
        libusb_unref_device(known.device);
}

std::vector<uint8_t> LibusbTransport::dfuInterfaces(libusb_device *device, bool runtime)
{
    libusb_config_descriptor *raw = nullptr;
    // A device that is not configured has no active configuration, so its first one, at index 0,
    // is tried next. When both fail there is nothing to free and the device counts as having no
    // DFU interface.
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS
        && libusb_get_config_descriptor(device, 0, &raw) != LIBUSB_SUCCESS)
        return {};
    const ConfigPtr config(raw);
    std::vector<uint8_t> numbers;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &alt = interface.altsetting[a];
            // DFU mode is what can be flashed; a run-time interface
            // (protocol 1) belongs to a device running its application.
            if (alt.bInterfaceClass == usb::USB_CLASS_APPLICATION_SPECIFIC
                && alt.bInterfaceSubClass == usb::USB_SUBCLASS_DFU
                && alt.bInterfaceProtocol
                    == (runtime ? usb::USB_PROTOCOL_DFU_RUNTIME : usb::USB_PROTOCOL_DFU_MODE)) {
                numbers.push_back(alt.bInterfaceNumber);
                // One matching alternate setting is enough: an interface with four DFU alternate
                // settings is still one entry in numbers, and so one path in a listing.
                break;
            }
        }
    }
    return numbers;
}

std::string LibusbTransport::pathOf(libusb_device *device, uint8_t interfaceNumber)
{
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(device));
    uint8_t ports[MAX_PORT_DEPTH];
    const int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
    // Zero (no port chain) and a negative error code both lead to the address form. Bus 1 with
    // ports 2 and 3 grows as "usb:1", "-2", ".3" and then ":0" for interface 0.
    if (depth > 0) {
        for (int i = 0; i < depth; ++i)
            path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    } else {
        path += "@" + std::to_string(libusb_get_device_address(device));
    }
    return path + ":" + std::to_string(interfaceNumber);
}

bool LibusbTransport::readStrings(libusb_device *device, usb::DfuInterfaceInfo &info)
{
    libusb_device_handle *raw = nullptr;
    if (libusb_open(device, &raw) != LIBUSB_SUCCESS)
        return false;
    // From here the handle is closed on return. No interface is claimed, as string requests go to
    // the device's control endpoint.
    const HandlePtr handle(raw);
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
        return false;
    bool answered = true;
    // The second string is read even when the first did not come, so info gets whatever the device
    // gave. With two requests of up to 1000 ms for each string, a silent device can hold this call
    // for about 4 s.
    info.description = readString(handle.get(), descriptor.iProduct, &answered);
    info.serial = usb::utf16ToUtf8(readString(handle.get(), descriptor.iSerialNumber, &answered));
    return answered;
}

void LibusbTransport::forgetStrings(const DeviceList &present)
{
    const std::lock_guard<std::mutex> lock(stringsMutex_);
    for (auto it = strings_.begin(); it != strings_.end();) {
        // Comparing pointers is enough because the cache's reference keeps a libusb_device from
        // being freed and its address reused. An empty list drops all entries, and the strings are
        // then read again when next needed.
        if (std::find(present.begin(), present.end(), it->device) == present.end()) {
            // The reference goes first, while the iterator is still valid; erase then yields the
            // next entry.
            libusb_unref_device(it->device);
            it = strings_.erase(it);
        } else {
            ++it;
        }
    }
}

void LibusbTransport::stringsOf(libusb_device *device, usb::DfuInterfaceInfo &info)
{
    {
        std::unique_lock<std::mutex> lock(stringsMutex_);
        // Several workers list the bus at once (each waiting for its node to
        // restart): one of them reads a device, the others wait for it, so a
        // node is asked once however many listings see it.
        stringsRead_.wait(lock, [&] { return std::find(reading_.begin(), reading_.end(), device) == reading_.end(); });
        // The search must come after the wait, because the reader waited for may just have filled
        // the cache. If its read was incomplete there is no entry, and this call becomes the next
        // reader under the same lock, so a device is in reading_ at most once.
        for (const KnownStrings &known : strings_) {
            if (known.device == device) {
                info.description = known.description;
                info.serial = known.serial;
                return;
            }
        }
        reading_.push_back(device);
    }
    // Read without the lock: a slow device must not hold up the listings of
    // other devices. Strings that did not all come are read again next time.
    const bool complete = readStrings(device, info);
    const std::lock_guard<std::mutex> lock(stringsMutex_);
    // The entry is certain to be there: this call added it, and the wait above keeps other calls
    // from adding or removing one for the same device.
    reading_.erase(std::find(reading_.begin(), reading_.end(), device));
    if (complete)
        strings_.push_back({libusb_ref_device(device), info.description, info.serial});
    // Waiters may be waiting for different devices, so all are woken; those whose device is still
    // being read go back to waiting.
    stringsRead_.notify_all();
}

std::vector<usb::DfuInterfaceInfo> LibusbTransport::listDfuInterfaces()
{
    std::vector<std::pair<std::vector<int>, usb::DfuInterfaceInfo>> found;
    const DeviceList devices(context_.get());
    // Must come before stringsOf, so that only strings of present devices are left to answer from.
    forgetStrings(devices);
    for (libusb_device *device : devices) {
        const std::vector<uint8_t> numbers = dfuInterfaces(device);
        if (numbers.empty())
            continue;
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;
        usb::DfuInterfaceInfo info;
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        stringsOf(device, info);
        for (uint8_t number : numbers) {
            // IDs and strings belong to the device, so one info serves all its interfaces; only
            // the path changes before each copy into found.
            info.path = pathOf(device, number);
            found.emplace_back(sortKey(device, number), info);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<usb::DfuInterfaceInfo> list;
    for (auto &entry : found)
        list.push_back(std::move(entry.second));
    return list;
}

std::unique_ptr<usb::UsbDeviceLink> LibusbTransport::open(const std::string &path, usb::UsbError *error)
{
    return openInterface(path, false, error);
}

std::unique_ptr<usb::UsbDeviceLink> LibusbTransport::openRuntime(const std::string &path, usb::UsbError *error)
{
    return openInterface(path, true, error);
}

std::unique_ptr<usb::UsbDeviceLink> LibusbTransport::openInterface(const std::string &path, bool runtime,
                                                                   usb::UsbError *error)
{
    // Gives the code below a place to write the reason even when the caller passed no error
    // pointer.
    usb::UsbError ignored = usb::UsbError::None;
    usb::UsbError &why = error ? *error : ignored;
    // Tested first because an empty device list would otherwise end as NotFound and hide that
    // there is no bus.
    if (!context_) {
        why = usb::UsbError::NoBus;
        return nullptr;
    }
    const DeviceList devices(context_.get());
    for (libusb_device *device : devices) {
        // Only interfaces of the wanted kind are compared. A path such as "usb:1-2.3:0" whose
        // device has meanwhile switched to its application is thus NotFound for open(), though
        // openRuntime() may find it.
        for (uint8_t number : dfuInterfaces(device, runtime)) {
            if (pathOf(device, number) != path)
                continue;
            libusb_device_handle *handle = nullptr;
            // libusb_open takes a reference on the device for the handle, so the handle stays
            // valid when the device list is released on return.
            const int result = libusb_open(device, &handle);
            if (result != LIBUSB_SUCCESS) {
                why = LibusbDeviceLink::errorFrom(result);
                return nullptr;
            }
            return LibusbDeviceLink::claim(context_, handle, number, &why);
        }
    }
    why = usb::UsbError::NotFound;
    return nullptr;
}

std::vector<uint8_t> LibusbTransport::configBytes(libusb_device *device)
{
    // libusb hands out the configuration parsed; it is laid out as bytes
    // again (interfaces with their class descriptors) so that one parser of
    // DFU functions serves every backend.
    libusb_config_descriptor *raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS
        && libusb_get_config_descriptor(device, 0, &raw) != LIBUSB_SUCCESS)
        return {};
    const ConfigPtr config(raw);
    // Nine bytes in descriptor order. The two zeros after the type hold the place of the total
    // length, known only at the end; the later zero says there is no configuration string.
    std::vector<uint8_t> bytes{usb::USB_CONFIG_DESCRIPTOR_LENGTH, usb::USB_DT_CONFIG, 0, 0,
                               config->bNumInterfaces, config->bConfigurationValue, 0, config->bmAttributes,
                               config->MaxPower};
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &alt = interface.altsetting[a];
            // Also nine bytes, one group for each alternate setting. Endpoint descriptors are not
            // laid out, so the result serves for parsing interfaces and their class descriptors
            // only.
            bytes.insert(bytes.end(), {usb::USB_INTERFACE_DESCRIPTOR_LENGTH, usb::USB_DT_INTERFACE,
                                       alt.bInterfaceNumber, alt.bAlternateSetting, alt.bNumEndpoints,
                                       alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol,
                                       alt.iInterface});
            // Class descriptors (the DFU functional one) come as extra bytes.
            if (alt.extra && alt.extra_length > 0)
                bytes.insert(bytes.end(), alt.extra, alt.extra + alt.extra_length);
        }
    }
    // Low byte first, as USB numbers are: one interface with 9 extra bytes makes 9 + 9 + 9 = 27,
    // stored as 0x1B, 0x00; 300 bytes would be 0x2C, 0x01.
    bytes[usb::USB_CONFIG_TOTAL_LENGTH_OFFSET] = uint8_t(bytes.size() & 0xFF);
    bytes[usb::USB_CONFIG_TOTAL_LENGTH_OFFSET + 1] = uint8_t(bytes.size() >> 8);
    return bytes;
}

std::vector<usb::UsbDeviceInfo> LibusbTransport::listDevices()
{
    std::vector<std::pair<std::vector<int>, usb::UsbDeviceInfo>> found;
    const DeviceList devices(context_.get());
    forgetStrings(devices);
    for (libusb_device *device : devices) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;
        usb::UsbDeviceInfo info;
        const std::string interfacePath = pathOf(device, 0);
        // Cuts off the interface number at the last colon, as the first one belongs to the "usb:"
        // prefix: "usb:1-2.3:0" becomes "usb:1-2.3".
        info.port = interfacePath.substr(0, interfacePath.rfind(':'));
        info.arrival = libusb_get_device_address(device);
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        usb::describeDfuFunction(configBytes(device), info);
        if (info.dfu != usb::UsbDeviceInfo::Dfu::None) {
            const std::vector<uint8_t> numbers =
                dfuInterfaces(device, info.dfu == usb::UsbDeviceInfo::Dfu::Runtime);
            info.interfacePath = pathOf(device, numbers.empty() ? 0 : numbers.front());
            usb::DfuInterfaceInfo strings;
            stringsOf(device, strings);
            info.serial = strings.serial;
            info.description = strings.description;
        }
        found.emplace_back(sortKey(device, 0), std::move(info));
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<usb::UsbDeviceInfo> list;
    for (auto &entry : found)
        list.push_back(std::move(entry.second));
    return list;
}

std::unique_ptr<usb::ArrivalWatch> LibusbTransport::watchArrivals(std::function<void()> onChange)
{
    return LibusbArrivalWatch::start(context_, std::move(onChange));
}

std::string LibusbTransport::libraryVersion()
{
    // Needs no context, so the version can be had even when libusb could not start.
    const libusb_version *version = libusb_get_version();
    std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "."
        + std::to_string(version->micro) + "." + std::to_string(version->nano);
    // A null or empty description adds nothing, which avoids a bare "()" at the end.
    if (version->describe && *version->describe)
        text += std::string(" (") + version->describe + ")";
    return text;
}
