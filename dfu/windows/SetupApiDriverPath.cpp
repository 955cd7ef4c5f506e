/*
 * Lists the present interfaces of the DFU class through SetupAPI and finds the kernel service
 * bound to a given USB device. Both methods open their own device information set, walk it by
 * index until the enumeration call fails, and destroy it before returning. The helpers above them
 * read text properties and paths and give an empty string on failure.
 */
#include "dfu/windows/SetupApiDriverPath.h"

#include "dfu/DeviceInterfaceEnumerator.h"

#include <iterator>
#include <vector>

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

namespace {

GUID dfuInterfaceClass()
{
    GUID guid;
    guid.Data1 = DFU_INTERFACE_CLASS.data1;
    guid.Data2 = DFU_INTERFACE_CLASS.data2;
    guid.Data3 = DFU_INTERFACE_CLASS.data3;
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = DFU_INTERFACE_CLASS.data4[i];
    return guid;
}

// A text registry property of a device; empty when it cannot be read.
QString textProperty(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property)
{
    DWORD type = 0;
    DWORD required = 0;
    // Asks for the size only. The call fails for lack of a buffer, so its result is ignored and
    // required is tested instead.
    SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, nullptr, 0, &required);
    if (required == 0)
        return QString();
    // required is in bytes: 14 bytes make 7 characters, plus one zero that ends the text even if
    // the stored value has no terminator.
    std::vector<wchar_t> text(required / sizeof(wchar_t) + 1, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE *>(text.data()),
                                           required, nullptr))
        return QString();
    return QString::fromWCharArray(text.data());
}

// The interface's path and its device; empty path when it cannot be read.
QString interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA *iface, SP_DEVINFO_DATA *device)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return QString();
    std::vector<BYTE> buffer(required + sizeof(wchar_t), 0);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not of the whole buffer, and refuses
    // the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, iface, detail, required, nullptr, device))
        return QString();
    return QString::fromWCharArray(detail->DevicePath);
}

} // namespace

std::vector<VendorInterface> SetupApiDriverPath::listInterfaces()
{
    std::vector<VendorInterface> found;
    const GUID guid = dfuInterfaceClass();
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface); ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        VendorInterface entry;
        // Must run before textProperty, because it fills the device that the description is read
        // from.
        entry.path = interfacePath(set, &iface, &device);
        if (entry.path.isEmpty())
            continue; // nothing to open it by
        entry.description = textProperty(set, &device, SPDRP_DEVICEDESC);
        found.push_back(entry);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

QString SetupApiDriverPath::serviceOf(quint16 vendorId, quint16 productId, const QString &serial)
{
    // 0x0483, 0xdf11 and serial ABC give USB\VID_0483&PID_df11\ABC. The hex digits come out in
    // lower case, so the comparison below ignores case.
    const QString wanted = QStringLiteral("USB\\VID_%1&PID_%2\\%3")
                               .arg(vendorId, 4, 16, QLatin1Char('0'))
                               .arg(productId, 4, 16, QLatin1Char('0'))
                               .arg(serial);
    // Searches all setup classes, since a device's class depends on the driver installed for it.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return QString();
    QString service;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        wchar_t id[512] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, id, DWORD(std::size(id)), nullptr))
            continue;
        // The whole instance id must match, serial included; without a match service stays empty.
        if (QString::fromWCharArray(id).compare(wanted, Qt::CaseInsensitive) == 0) {
            service = textProperty(set, &device, SPDRP_SERVICE);
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return service;
}
