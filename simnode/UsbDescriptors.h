#pragma once
// The USB descriptors of a node, built once from its description. In DFU
// mode: device, configuration (one interface with one alternate setting per
// layout text, then the DFU functional descriptor) and strings. In
// application mode: the application's device with one interface, the DFU
// run-time interface and its functional descriptor, or a vendor-specific
// interface when the application offers none.

#include "simnode/NodeDescription.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simnode {

// String descriptor indexes.
constexpr uint8_t STRING_LANGUAGES = 0;
constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
constexpr uint8_t STRING_SERIAL = 3;
constexpr uint8_t STRING_FIRST_ALTERNATE = 4; // iInterface of alternate setting 0
constexpr uint16_t LANGUAGE_EN_US = 0x0409;

class UsbDescriptors {
public:
    // DFU mode's descriptors.
    explicit UsbDescriptors(const NodeConfig &config);
    // The application's descriptors.
    static UsbDescriptors application(const NodeConfig &config);

    const std::vector<uint8_t> &device() const { return device_; }         // 18 bytes
    const std::vector<uint8_t> &configuration() const { return config_; } // wTotalLength bytes
    const std::vector<uint8_t> &functional() const { return functional_; } // 9 bytes
    // The string descriptor at index (0: the language table); null for an
    // index the node does not have.
    const std::vector<uint8_t> *string(uint8_t index) const;
    // The text of string index as UTF-8; empty for index 0 or unknown ones.
    std::string text(uint8_t index) const;

    // UTF-8 to UTF-16; malformed sequences become U+FFFD.
    static std::u16string toUtf16(const std::string &utf8);

private:
    // What differs between the two modes.
    struct Shape {
        uint16_t productId;
        uint16_t bcdDevice;
        std::string product;
        std::string serial;
        uint8_t interfaceClass;
        uint8_t interfaceSubClass;
        uint8_t interfaceProtocol;
        bool functional; // the DFU functional descriptor follows the interface
        std::vector<std::string> interfaceNames; // one per alternate setting
    };
    UsbDescriptors(const NodeConfig &config, const Shape &shape);

    std::vector<uint8_t> device_;
    std::vector<uint8_t> config_;
    std::vector<uint8_t> functional_;
    std::vector<std::vector<uint8_t>> strings_;
    std::vector<std::string> texts_;
};

} // namespace simnode
