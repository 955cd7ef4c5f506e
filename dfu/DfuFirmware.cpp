#include "dfu/DfuFirmware.h"

#include <vector>

namespace {

// The description buffer holds up to 125 UTF-16 characters and their
// terminating zero; a longer description does not fit and is not read.
// The longest USB string (126 UTF-16 units, a descriptor's 253 bytes less its
// two-byte header) with its terminating zero.
constexpr quint32 DESCRIPTION_BUFFER_BYTES = 254;

// UTF-16 text up to its terminating zero, or up to the buffer's end.
QString utf16Text(const char16_t *text, size_t maxUnits)
{
    size_t length = 0;
    while (length < maxUnits && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, int(length));
}

// A text property of the route a device takes; empty when discovery has none.
QString routeText(DeviceInterfaceEnumerator &setup, DeviceInfoSet set, const DeviceInfoData &device,
                  DeviceProperty property)
{
    quint32 required = 0;
    if (setup.GetDeviceRegistryProperty(set, device, property, nullptr, 0, &required) || required == 0)
        return QString();
    std::vector<char16_t> text(required / sizeof(char16_t) + 1, 0);
    if (!setup.GetDeviceRegistryProperty(set, device, property, reinterpret_cast<quint8 *>(text.data()),
                                         required, nullptr))
        return QString();
    return utf16Text(text.data(), text.size());
}

} // namespace

DfuFirmware::DfuFirmware()
    : DfuFirmware(DfuBackend::fromEnvironment())
{
}

DfuFirmware::DfuFirmware(DfuBackend backend)
    : QObject(nullptr)
    , backend_(std::move(backend))
{
}

DfuFirmware::~DfuFirmware() = default;

qint32 DfuFirmware::ScanDevices()
{
    enumerationCounter_ = 0;
    devices_.clear();
    DeviceInterfaceEnumerator *setup = backend_.discovery.get();
    if (!setup)
        return 0;
    const DeviceInfoSet set = setup->GetClassDevs(interfaceClass_, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_DEVICE_INFO_SET)
        return 0;

    DeviceInterfaceData interfaceData;
    while (setup->EnumDeviceInterfaces(set, interfaceClass_, quint32(enumerationCounter_), &interfaceData)) {
        DfuDeviceInfo info;
        quint32 required = 0;
        setup->GetDeviceInterfaceDetail(set, interfaceData, nullptr, 0, &required, nullptr);
        std::vector<char16_t> path(required / sizeof(char16_t) + 1, 0);
        DeviceInfoData deviceInfo;
        if (required > 0
            && setup->GetDeviceInterfaceDetail(set, interfaceData, path.data(), required, nullptr, &deviceInfo))
            info.path = utf16Text(path.data(), path.size());
        else
            info.path = QString::fromLatin1(DfuDeviceInfo::PATH_ERROR);

        // Sized in bytes like the property call's buffer; one more unit keeps
        // the text terminated whatever the call wrote.
        char16_t description[DESCRIPTION_BUFFER_BYTES / sizeof(char16_t) + 1] = {};
        if (setup->GetDeviceRegistryProperty(set, deviceInfo, DeviceProperty::DeviceDescription,
                                             reinterpret_cast<quint8 *>(description),
                                             DESCRIPTION_BUFFER_BYTES, nullptr))
            info.description = utf16Text(description, DESCRIPTION_BUFFER_BYTES / sizeof(char16_t));
        else
            info.description = QString::fromLatin1(DfuDeviceInfo::PROPERTY_ERROR);

        char16_t serial[128] = {};
        if (setup->GetDeviceRegistryProperty(set, deviceInfo, DeviceProperty::SerialNumber,
                                             reinterpret_cast<quint8 *>(serial),
                                             sizeof(serial) - sizeof(char16_t), nullptr))
            info.serial = utf16Text(serial, sizeof(serial) / sizeof(char16_t));
        info.route = routeText(*setup, set, deviceInfo, DeviceProperty::DriverRoute);
        info.driver = routeText(*setup, set, deviceInfo, DeviceProperty::DriverService);
        info.problem = routeText(*setup, set, deviceInfo, DeviceProperty::DriverProblem);

        devices_.append(info);
        ++enumerationCounter_;
    }
    setup->DestroyDeviceInfoList(set);
    return qint32(devices_.size());
}
