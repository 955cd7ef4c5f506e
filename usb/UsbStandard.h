#pragma once
// USB 2.0 chapter 9 values and descriptor helpers that the host side needs to
// find a DFU interface and read its descriptors. Their one home on the host;
// standard C++ only, like the transport interface.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb {

// bmRequestType bits (USB 2.0, 9.3.1).
constexpr uint8_t USB_DIR_IN = 0x80;            // device to host
constexpr uint8_t USB_RECIPIENT_INTERFACE = 0x01;

// Standard requests (USB 2.0, table 9-4).
constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 0x06;
constexpr uint8_t USB_REQ_SET_INTERFACE = 0x0B;

// Descriptor types (USB 2.0, table 9-5) and the DFU functional descriptor
// (USB DFU 1.1, 4.1.3).
constexpr uint8_t USB_DT_DEVICE = 0x01;
constexpr uint8_t USB_DT_CONFIG = 0x02;
constexpr uint8_t USB_DT_STRING = 0x03;
constexpr uint8_t USB_DT_INTERFACE = 0x04;
constexpr uint8_t USB_DT_DFU_FUNCTIONAL = 0x21;

// Descriptor lengths in bytes.
constexpr size_t USB_DEVICE_DESCRIPTOR_LENGTH = 18;
constexpr size_t USB_CONFIG_DESCRIPTOR_LENGTH = 9;
constexpr size_t USB_INTERFACE_DESCRIPTOR_LENGTH = 9;
constexpr size_t DFU_FUNCTIONAL_DESCRIPTOR_LENGTH = 9;
// A string descriptor is at most 255 bytes: bLength is one byte.
constexpr uint16_t USB_STRING_DESCRIPTOR_MAX = 255;

// Field offsets used by the host.
constexpr size_t USB_DEVICE_ID_VENDOR_OFFSET = 8;        // idVendor, little-endian
constexpr size_t USB_DEVICE_ID_PRODUCT_OFFSET = 10;      // idProduct, little-endian
constexpr size_t USB_DEVICE_BCD_DEVICE_OFFSET = 12;      // bcdDevice, little-endian
constexpr size_t USB_DEVICE_I_PRODUCT_OFFSET = 15;
constexpr size_t USB_DEVICE_I_SERIAL_OFFSET = 16;
constexpr size_t USB_CONFIG_TOTAL_LENGTH_OFFSET = 2;     // wTotalLength, little-endian
constexpr size_t USB_INTERFACE_NUMBER_OFFSET = 2;
constexpr size_t USB_INTERFACE_ALTERNATE_OFFSET = 3;
constexpr size_t USB_INTERFACE_CLASS_OFFSET = 5;
constexpr size_t USB_INTERFACE_SUBCLASS_OFFSET = 6;
constexpr size_t USB_INTERFACE_I_INTERFACE_OFFSET = 8;
constexpr size_t DFU_FUNCTIONAL_ATTRIBUTES_OFFSET = 2;
constexpr size_t DFU_FUNCTIONAL_DETACH_TIMEOUT_OFFSET = 3; // wDetachTimeOut, little-endian
constexpr size_t DFU_FUNCTIONAL_TRANSFER_SIZE_OFFSET = 5; // wTransferSize, little-endian

// A DFU interface: application-specific class, DFU subclass (USB DFU 1.1, 4.2.1).
constexpr uint8_t USB_CLASS_APPLICATION_SPECIFIC = 0xFE;
constexpr uint8_t USB_SUBCLASS_DFU = 0x01;
// The protocol of an interface in DFU mode; 1 is the runtime interface of a
// device that still runs its application (USB DFU 1.1, 4.2.1 and 4.2.3).
constexpr uint8_t USB_PROTOCOL_DFU_MODE = 0x02;
constexpr uint8_t USB_PROTOCOL_DFU_RUNTIME = 0x01;
constexpr size_t USB_INTERFACE_PROTOCOL_OFFSET = 7;

// The language asked for when a device's language table cannot be read.
constexpr uint16_t USB_LANGID_EN_US = 0x0409;

// The 9-byte descriptor of interface `number`, alternate setting `alternate`,
// in a full configuration descriptor; null when there is none.
const uint8_t *findInterfaceDescriptor(const std::vector<uint8_t> &configuration, uint8_t number,
                                       uint8_t alternate);
// The numbers of the interfaces in DFU mode (class 0xFE, subclass 1,
// protocol 2) of a full configuration descriptor, each once, in order.
std::vector<uint8_t> dfuModeInterfaces(const std::vector<uint8_t> &configuration);
// The same for run-time interfaces (protocol 1).
std::vector<uint8_t> dfuRuntimeInterfaces(const std::vector<uint8_t> &configuration);
// How many alternate settings interface `number` has in the configuration.
unsigned countAlternateSettings(const std::vector<uint8_t> &configuration, uint8_t number);
// The DFU functional descriptor that belongs to interface `number` (it may
// follow any of its alternate settings); null when there is none. *length
// receives its bLength (DFU 1.0 devices send 7 bytes, DFU 1.1 ones 9).
const uint8_t *findDfuFunctionalDescriptor(const std::vector<uint8_t> &configuration,
                                           uint8_t number, size_t *length);

// The text of a string descriptor (UTF-16LE after its two header bytes),
// bounded by both bLength and the bytes received.
std::u16string stringDescriptorText(const uint8_t *descriptor, size_t received);
// The first LANGID of a language table (string descriptor 0); the US English
// one when the table is empty or malformed.
uint16_t firstLanguage(const uint8_t *descriptor, size_t received);

// UTF-16 to UTF-8 and back; an unpaired surrogate or a malformed UTF-8
// sequence becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string &text);
std::u16string utf8ToUtf16(const std::string &text);

} // namespace usb
