// Registers, in the wine prefix it runs in, a USB device in DFU mode as the
// chip maker's DfuSe driver would show it: instance USB\VID_0483&PID_DF11\<serial>,
// described "STM Device in DFU Mode", bound to the service given, with one
// interface of the DFU interface class. Under wine an interface made this way
// is returned with DIGCF_PRESENT only when its Control\Linked value is 1: the
// fixture sets it (the product keeps DIGCF_PRESENT). For the tests only.
//   dfu-interface-fixture add SERIAL [SERVICE]   (SERVICE: default STTub30)
//   dfu-interface-fixture remove SERIAL
// Exit status 0 on success; the failing call is printed otherwise.

#include <cstdio>
#include <cwctype>
#include <string>

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

namespace {

// The setup class of USB devices ("Universal Serial Bus controllers"), under
// which the DfuSe driver's devices are listed.
const GUID USB_SETUP_CLASS = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID DFU_CLASS = {0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};
const wchar_t *const CLASS_KEY =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{3fe809ab-fb91-4cb5-a643-69670d52366e}";

int failed(const char *call)
{
    std::fprintf(stderr, "dfu-interface-fixture: %s failed (error %lu)\n", call, GetLastError());
    return 1;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(towlower(c));
    return text;
}

bool setText(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property, const std::wstring &text, bool multi)
{
    std::wstring value = text + L'\0';
    if (multi)
        value += L'\0';
    return SetupDiSetDeviceRegistryPropertyW(set, device, property, reinterpret_cast<const BYTE *>(value.c_str()),
                                             DWORD(value.size() * sizeof(wchar_t)));
}

// Sets Control\Linked = 1 under each interface key of the class whose name
// holds serial.
int linkInterfaces(const std::wstring &serial)
{
    HKEY classKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CLASS_KEY, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return failed("RegOpenKeyExW (interface class)");
    wchar_t name[512];
    int linked = 0;
    for (DWORD i = 0;; ++i) {
        DWORD length = DWORD(sizeof(name) / sizeof(name[0]));
        if (RegEnumKeyExW(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (lower(name).find(lower(serial)) == std::wstring::npos)
            continue;
        HKEY control;
        const std::wstring path = std::wstring(name) + L"\\#\\Control";
        if (RegCreateKeyExW(classKey, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &control, nullptr)
            != ERROR_SUCCESS)
            continue;
        const DWORD one = 1;
        if (RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof(one))
            == ERROR_SUCCESS)
            ++linked;
        RegCloseKey(control);
    }
    RegCloseKey(classKey);
    return linked ? 0 : failed("linking the interface");
}

// quiet: a device that is not there is no failure (add clears an old one).
int remove(const std::wstring &serial, bool quiet)
{
    const std::wstring instance = L"USB\\VID_0483&PID_DF11\\" + serial;
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return failed("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    int status = 0;
    if (!SetupDiOpenDeviceInfoW(set, instance.c_str(), nullptr, 0, &device))
        status = quiet ? 0 : failed("SetupDiOpenDeviceInfoW");
    else if (!SetupDiRemoveDevice(set, &device))
        status = failed("SetupDiRemoveDevice");
    SetupDiDestroyDeviceInfoList(set);
    return status;
}

int add(const std::wstring &serial, const std::wstring &service)
{
    remove(serial, true);
    const std::wstring instance = L"USB\\VID_0483&PID_DF11\\" + serial;
    HDEVINFO set = SetupDiCreateDeviceInfoList(&USB_SETUP_CLASS, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return failed("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    int status = 0;
    if (!SetupDiCreateDeviceInfoW(set, instance.c_str(), &USB_SETUP_CLASS, L"STM Device in DFU Mode", nullptr, 0,
                                  &device))
        status = failed("SetupDiCreateDeviceInfoW");
    else if (!setText(set, &device, SPDRP_HARDWAREID, L"USB\\VID_0483&PID_DF11", true))
        status = failed("SetupDiSetDeviceRegistryPropertyW (hardware ID)");
    else if (!setText(set, &device, SPDRP_SERVICE, service, false))
        status = failed("SetupDiSetDeviceRegistryPropertyW (service)");
    else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
        status = failed("SetupDiRegisterDeviceInfo");
    else if (!SetupDiCreateDeviceInterfaceW(set, &device, &DFU_CLASS, nullptr, 0, nullptr))
        status = failed("SetupDiCreateDeviceInterfaceW");
    SetupDiDestroyDeviceInfoList(set);
    return status ? status : linkInterfaces(serial);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"add" && argc >= 3)
        return add(argv[2], argc >= 4 ? argv[3] : L"STTub30");
    if (command == L"remove" && argc == 3)
        return remove(argv[2], false);
    std::fprintf(stderr, "usage: dfu-interface-fixture add SERIAL [SERVICE] | remove SERIAL\n");
    return 2;
}
