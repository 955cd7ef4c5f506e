/*
 * Parses cached USB descriptor bytes into libusb structures. A device descriptor is checked and
 * copied field by field, while a configuration goes through two stages. First buildTree walks the
 * bytes once and collects them in a ConfigTree of growable vectors, because the number of
 * settings, endpoints and extra bytes is known only at the end. Then Packer measures that tree,
 * makes one allocation and copies everything into it, setting the pointers between the parts. The
 * caller's output pointer is written only after both stages succeed, and the tree is discarded on
 * return.
 */
#include "virtual-usb/DescriptorParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vusb {

namespace {

// These lengths are minimums. A longer descriptor is accepted, and the bytes past the known fields
// are skipped.
constexpr std::size_t DEVICE_DESCRIPTOR_LENGTH = 18;  // USB 2.0, table 9-8
constexpr std::size_t CONFIG_DESCRIPTOR_LENGTH = 9;   // USB 2.0, table 9-10
constexpr std::size_t INTERFACE_DESCRIPTOR_LENGTH = 9; // USB 2.0, table 9-12
constexpr std::size_t ENDPOINT_DESCRIPTOR_LENGTH = 7; // USB 2.0, table 9-13
constexpr std::size_t AUDIO_ENDPOINT_LENGTH = 9;      // adds bRefresh, bSynchAddress

// USB sends 16-bit fields low byte first, so the bytes 0x34 0x12 give 0x1234 whatever the host's
// byte order. Two bytes must be readable at p.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// The tree before it is packed into one block.
struct EndpointNode {
    // The pointer members of desc stay null while the node is in the tree; Packer::fill sets them,
    // since only then are the final addresses known.
    libusb_endpoint_descriptor desc{};
    std::vector<uint8_t> extra;
};
struct AltNode {
    libusb_interface_descriptor desc{};
    std::vector<uint8_t> extra;
    std::vector<EndpointNode> endpoints;
};
struct InterfaceNode {
    uint8_t number = 0;
    std::vector<AltNode> alts;
};
struct ConfigTree {
    libusb_config_descriptor desc{};
    std::vector<uint8_t> extra;
    std::vector<InterfaceNode> interfaces;
};

// Needs at least INTERFACE_DESCRIPTOR_LENGTH readable bytes at d, which buildTree checks first.
AltNode makeAlt(const uint8_t *d)
{
    AltNode alt;
    alt.desc.bLength = d[0];
    alt.desc.bDescriptorType = d[1];
    alt.desc.bInterfaceNumber = d[2];
    alt.desc.bAlternateSetting = d[3];
    // Holds the count the device claims only for now; buildTree replaces it with the number of
    // endpoints it collected.
    alt.desc.bNumEndpoints = d[4];
    alt.desc.bInterfaceClass = d[5];
    alt.desc.bInterfaceSubClass = d[6];
    alt.desc.bInterfaceProtocol = d[7];
    alt.desc.iInterface = d[8];
    return alt;
}

EndpointNode makeEndpoint(const uint8_t *d, std::size_t length)
{
    EndpointNode ep;
    ep.desc.bLength = d[0];
    ep.desc.bDescriptorType = d[1];
    ep.desc.bEndpointAddress = d[2];
    ep.desc.bmAttributes = d[3];
    ep.desc.wMaxPacketSize = le16(d + 4);
    ep.desc.bInterval = d[6];
    // The two audio fields are read only if the descriptor is long enough to contain them; with
    // the usual 7 bytes they stay 0.
    if (length >= AUDIO_ENDPOINT_LENGTH) {
        ep.desc.bRefresh = d[7];
        ep.desc.bSynchAddress = d[8];
    }
    return ep;
}

// Files one alternate setting under its interface, in order of first appearance.
void addAlt(ConfigTree &tree, AltNode alt)
{
    // Settings of one interface need not be adjacent in the bytes. Given interface/setting pairs
    // 0/0, 1/0, 0/1, the result is interface 0 with settings 0 and 1, then interface 1 with
    // setting 0.
    for (InterfaceNode &intf : tree.interfaces) {
        if (intf.number == alt.desc.bInterfaceNumber) {
            intf.alts.push_back(std::move(alt));
            return;
        }
    }
    InterfaceNode intf;
    intf.number = alt.desc.bInterfaceNumber;
    intf.alts.push_back(std::move(alt));
    tree.interfaces.push_back(std::move(intf));
}

// Where the bytes of an unknown descriptor go: after the configuration, after
// an alternate setting or after an endpoint, whichever came last.
std::vector<uint8_t> &extraTarget(ConfigTree &tree, AltNode *alt)
{
    // The returned reference points into a vector that later insertions may move, so use it before
    // another setting or endpoint is added.
    if (!alt)
        return tree.extra;
    if (!alt->endpoints.empty())
        return alt->endpoints.back().extra;
    return alt->extra;
}

int buildTree(const std::vector<uint8_t> &bytes, ConfigTree &tree)
{
    const uint8_t *d = bytes.data();
    // The size test comes first, so that d[0] and d[1] are read only when they exist.
    if (bytes.size() < CONFIG_DESCRIPTOR_LENGTH || d[1] != LIBUSB_DT_CONFIG
        || d[0] < CONFIG_DESCRIPTOR_LENGTH)
        return LIBUSB_ERROR_IO;
    tree.desc.bLength = d[0];
    tree.desc.bDescriptorType = d[1];
    tree.desc.wTotalLength = le16(d + 2);
    tree.desc.bConfigurationValue = d[5];
    tree.desc.iConfiguration = d[6];
    tree.desc.bmAttributes = d[7];
    tree.desc.MaxPower = d[8];
    // Bounds the walk by the smaller of the declared and the received length: bytes after
    // wTotalLength are ignored, and a short buffer is never read past its end.
    const std::size_t total = std::min<std::size_t>(tree.desc.wTotalLength, bytes.size());

    // Kept flat during the walk so that alts.back() is the setting that following endpoints and
    // unknown descriptors belong to, even when its interface appeared earlier.
    std::vector<AltNode> alts; // in descriptor order; filed under interfaces at the end
    // For example, with a total of 36, settings at 9 and 18 and a 9-byte descriptor of unknown
    // type at 27 give two settings, the second with 9 extra bytes, and the walk stops at 36.
    for (std::size_t pos = d[0]; pos < total;) {
        const std::size_t length = d[pos];
        // A length below 2 could not cover the length and type bytes, and 0 would keep pos in
        // place forever.
        if (length < 2 || pos + length > total)
            return LIBUSB_ERROR_IO;
        const uint8_t type = d[pos + 1];
        if (type == LIBUSB_DT_INTERFACE && length >= INTERFACE_DESCRIPTOR_LENGTH) {
            alts.push_back(makeAlt(d + pos));
        } else if (type == LIBUSB_DT_ENDPOINT && length >= ENDPOINT_DESCRIPTOR_LENGTH && !alts.empty()) {
            alts.back().endpoints.push_back(makeEndpoint(d + pos, length));
        } else {
            // Also takes interface or endpoint descriptors too short for their fields, and
            // endpoints that come before any interface, so their bytes are kept rather than lost.
            std::vector<uint8_t> &extra = extraTarget(tree, alts.empty() ? nullptr : &alts.back());
            extra.insert(extra.end(), d + pos, d + pos + length);
        }
        pos += length;
    }
    for (AltNode &alt : alts) {
        // Readers loop up to bNumEndpoints over the packed array, so it must match the endpoints
        // collected and not the device's claim.
        alt.desc.bNumEndpoints = uint8_t(alt.endpoints.size());
        addAlt(tree, std::move(alt));
    }
    tree.desc.bNumInterfaces = uint8_t(tree.interfaces.size());
    return LIBUSB_SUCCESS;
}

// Packs the tree into one block: the configuration, then the arrays of
// interfaces, alternate settings and endpoints, then every extra byte. Each
// structure's size is a multiple of its alignment, so the arrays stay aligned.
class Packer {
public:
    explicit Packer(const ConfigTree &tree) : tree_(tree) {}

    libusb_config_descriptor *pack()
    {
        // This first pass must count exactly what fill() copies, because fill() does no bounds
        // checks of its own.
        std::size_t alts = 0, endpoints = 0, extraBytes = tree_.extra.size();
        for (const InterfaceNode &intf : tree_.interfaces) {
            alts += intf.alts.size();
            for (const AltNode &alt : intf.alts) {
                endpoints += alt.endpoints.size();
                extraBytes += alt.extra.size();
                for (const EndpointNode &ep : alt.endpoints)
                    extraBytes += ep.extra.size();
            }
        }
        const std::size_t size = sizeof(libusb_config_descriptor)
            + tree_.interfaces.size() * sizeof(libusb_interface)
            + alts * sizeof(libusb_interface_descriptor)
            + endpoints * sizeof(libusb_endpoint_descriptor) + extraBytes;
        auto *block = static_cast<unsigned char *>(std::calloc(1, size));
        if (!block)
            return nullptr;
        auto *config = reinterpret_cast<libusb_config_descriptor *>(block);
        // Each cursor starts where the previous array ends. The byte area comes last because it
        // needs no alignment.
        interfaces_ = reinterpret_cast<libusb_interface *>(config + 1);
        alts_ = reinterpret_cast<libusb_interface_descriptor *>(interfaces_ + tree_.interfaces.size());
        endpoints_ = reinterpret_cast<libusb_endpoint_descriptor *>(alts_ + alts);
        bytes_ = reinterpret_cast<unsigned char *>(endpoints_ + endpoints);
        fill(config);
        return config;
    }

private:
    const unsigned char *copyExtra(const std::vector<uint8_t> &extra)
    {
        if (extra.empty())
            return nullptr;
        // Returns where the copy starts and moves the cursor past it, so successive calls lay the
        // extras end to end.
        unsigned char *at = bytes_;
        std::memcpy(at, extra.data(), extra.size());
        bytes_ += extra.size();
        return at;
    }

    void fill(libusb_config_descriptor *config)
    {
        *config = tree_.desc;
        config->interface = interfaces_;
        config->extra = copyExtra(tree_.extra);
        config->extra_length = int(tree_.extra.size());
        for (const InterfaceNode &intf : tree_.interfaces) {
            libusb_interface *outIntf = interfaces_++;
            // Taken before the inner loop advances alts_, so it points at this interface's first
            // setting; the rest follow contiguously.
            outIntf->altsetting = alts_;
            outIntf->num_altsetting = int(intf.alts.size());
            for (const AltNode &alt : intf.alts) {
                libusb_interface_descriptor *outAlt = alts_++;
                *outAlt = alt.desc;
                outAlt->endpoint = alt.endpoints.empty() ? nullptr : endpoints_;
                outAlt->extra = copyExtra(alt.extra);
                outAlt->extra_length = int(alt.extra.size());
                for (const EndpointNode &ep : alt.endpoints) {
                    libusb_endpoint_descriptor *outEp = endpoints_++;
                    *outEp = ep.desc;
                    outEp->extra = copyExtra(ep.extra);
                    outEp->extra_length = int(ep.extra.size());
                }
            }
        }
    }

    // Held by reference, so the tree must outlive the Packer.
    const ConfigTree &tree_;
    libusb_interface *interfaces_ = nullptr;
    libusb_interface_descriptor *alts_ = nullptr;
    libusb_endpoint_descriptor *endpoints_ = nullptr;
    unsigned char *bytes_ = nullptr;
};

} // namespace

int DescriptorParser::parseDevice(const std::vector<uint8_t> &bytes, libusb_device_descriptor *out)
{
    const uint8_t *d = bytes.data();
    // A rejected buffer leaves *out untouched.
    if (bytes.size() < DEVICE_DESCRIPTOR_LENGTH || d[0] < DEVICE_DESCRIPTOR_LENGTH
        || d[1] != LIBUSB_DT_DEVICE)
        return LIBUSB_ERROR_IO;
    out->bLength = d[0];
    out->bDescriptorType = d[1];
    out->bcdUSB = le16(d + 2);
    out->bDeviceClass = d[4];
    out->bDeviceSubClass = d[5];
    out->bDeviceProtocol = d[6];
    out->bMaxPacketSize0 = d[7];
    out->idVendor = le16(d + 8);
    out->idProduct = le16(d + 10);
    out->bcdDevice = le16(d + 12);
    out->iManufacturer = d[14];
    out->iProduct = d[15];
    out->iSerialNumber = d[16];
    out->bNumConfigurations = d[17];
    return LIBUSB_SUCCESS;
}

int DescriptorParser::parseConfig(const std::vector<uint8_t> &bytes, libusb_config_descriptor **out)
{
    ConfigTree tree;
    // Only the vectors in buildTree throw here; Packer reports a failed allocation by returning
    // null instead.
    try {
        const int status = buildTree(bytes, tree);
        if (status != LIBUSB_SUCCESS)
            return status;
    } catch (const std::bad_alloc &) {
        return LIBUSB_ERROR_NO_MEM;
    }
    libusb_config_descriptor *config = Packer(tree).pack();
    if (!config)
        return LIBUSB_ERROR_NO_MEM;
    *out = config;
    return LIBUSB_SUCCESS;
}

} // namespace vusb
