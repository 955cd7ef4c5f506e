// A stand-in for the chip maker's STDFU.dll, for the tests under wine: the
// functions this program declares (dfu/StdfuFunctions.h), exported by name
// and answered by simulated nodes, so that the real loading, resolving and
// calling code runs. Never shipped.
//
// The nodes: the simulation description in ARTNET_STANDIN_NODES (a
// personality name or a JSON file, as ARTNET_DFU_SIMULATE takes), else one
// zemvar-node. STDFU_Open takes a SetupAPI interface path and opens the node
// with its serial. Built without STDFU_Getstatus when STANDIN_LACKS_GETSTATUS
// is defined (a library that lacks one function).
//
// As the DfuSe driver does, a node's interface is present only while the
// node is in DFU mode: when a node leaves (its new firmware starts), its
// interface is hidden (under wine: its Control\Linked value set to 0, as the
// fixture program sets it to 1), and shown again when the program lets the
// library go, since the next process finds the node in DFU mode again.
//
// To try a program's stop: ARTNET_STANDIN_DNLOAD_MS makes each DNLOAD of a
// data block take that long (a slow node), and ARTNET_STANDIN_HANG_AFTER=N
// makes every data block's DNLOAD after the first N never return (a library
// stuck in its driver): the program must end without it.

#include "SerialPathLibrary.h"
#include "dfu/StdfuFunctions.h"
#include "usb/simulated/SimulatedTransport.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <cstring>

// The stand-in companion DLL that the chip maker's library needs beside it.
extern "C" __declspec(dllimport) int standinCompanionReady();

#define STANDIN_EXPORT extern "C" __declspec(dllexport) uint32_t STDFU_CALL

namespace {

std::shared_ptr<usb::UsbTransport> &transport()
{
    static std::shared_ptr<usb::UsbTransport> nodes = [] {
        const char *description = std::getenv("ARTNET_STANDIN_NODES");
        std::string error;
        return SimulatedTransport::create(description && *description ? description : "zemvar-node", &error);
    }();
    return nodes;
}

SerialPathLibrary &library()
{
    static SerialPathLibrary nodes(transport());
    return nodes;
}

const wchar_t *const CLASS_KEY =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{3fe809ab-fb91-4cb5-a643-69670d52366e}";

std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(towlower(c));
    return text;
}

// Sets Control\Linked of each interface of the class whose key names serial.
void setLinked(const std::string &serial, DWORD linked)
{
    HKEY classKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CLASS_KEY, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return;
    const std::wstring wanted = lower(std::wstring(serial.begin(), serial.end()));
    wchar_t name[512];
    for (DWORD i = 0;; ++i) {
        DWORD length = DWORD(sizeof(name) / sizeof(name[0]));
        if (RegEnumKeyExW(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (lower(name).find(wanted) == std::wstring::npos)
            continue;
        HKEY control;
        const std::wstring path = std::wstring(name) + L"\\#\\Control";
        if (RegOpenKeyExW(classKey, path.c_str(), 0, KEY_WRITE, &control) != ERROR_SUCCESS)
            continue;
        RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&linked), sizeof(linked));
        RegCloseKey(control);
    }
    RegCloseKey(classKey);
}

// The serials of the nodes seen in DFU mode, and of those hidden since they left.
std::mutex presenceMutex;
std::set<std::string> seenInDfu;
std::set<std::string> hidden;

// After a call: hides the interface of each node that has left DFU mode.
void notePresence()
{
    std::set<std::string> present;
    for (const usb::DfuInterfaceInfo &info : transport()->listDfuInterfaces())
        present.insert(info.serial);
    std::lock_guard<std::mutex> lock(presenceMutex);
    for (const std::string &serial : seenInDfu) {
        if (!present.count(serial) && hidden.insert(serial).second)
            setLinked(serial, 0);
    }
    seenInDfu.insert(present.begin(), present.end());
}

int numberFrom(const char *variable)
{
    const char *text = std::getenv(variable);
    return text && *text ? std::atoi(text) : -1;
}

// Delays or holds a data block's DNLOAD as the variables above say.
void dnloadTiming(uint32_t block)
{
    static const int delayMs = numberFrom("ARTNET_STANDIN_DNLOAD_MS");
    static const int hangAfter = numberFrom("ARTNET_STANDIN_HANG_AFTER");
    static std::atomic<int> blocks{0};
    if (block < 2)
        return; // DfuSe commands, not data
    if (hangAfter >= 0 && blocks.fetch_add(1) >= hangAfter)
        for (;;)
            Sleep(60000);
    if (delayMs > 0)
        Sleep(DWORD(delayMs));
}

DfuHandle *handleOf(void **handle)
{
    return handle && *handle ? static_cast<DfuHandle *>(*handle) : nullptr;
}

} // namespace

STANDIN_EXPORT STDFU_Open(char *path, void **handle)
{
    if (!standinCompanionReady() || !handle)
        return STDFU_OPENDRIVERERROR;
    DfuHandle opened;
    const uint32_t code = library().STDFU_Open(path, &opened);
    if (code == STDFU_NOERROR)
        *handle = new DfuHandle(std::move(opened)); // the library is never asked to close it
    return code;
}

STANDIN_EXPORT STDFU_GetDeviceDescriptor(void **handle, void *descriptor)
{
    return library().STDFU_GetDeviceDescriptor(handleOf(handle), static_cast<quint8 *>(descriptor));
}

STANDIN_EXPORT STDFU_GetDFUDescriptor(void **handle, uint32_t *interfaceNumber, uint32_t *alternates,
                                      void *descriptor)
{
    quint32 number = 0;
    quint32 count = 0;
    const uint32_t code =
        library().STDFU_GetDFUDescriptor(handleOf(handle), &number, &count, static_cast<quint8 *>(descriptor));
    *interfaceNumber = number;
    *alternates = count;
    return code;
}

STANDIN_EXPORT STDFU_GetInterfaceDescriptor(void **handle, uint32_t configuration, uint32_t interfaceNumber,
                                            uint32_t alternate, void *descriptor)
{
    return library().STDFU_GetInterfaceDescriptor(handleOf(handle), configuration, interfaceNumber, alternate,
                                                  static_cast<quint8 *>(descriptor));
}

STANDIN_EXPORT STDFU_GetStringDescriptor(void **handle, uint32_t index, char *buffer, uint32_t length)
{
    return library().STDFU_GetStringDescriptor(handleOf(handle), index, buffer, length);
}

STANDIN_EXPORT STDFU_SelectCurrentConfiguration(void **handle, uint32_t configuration, uint32_t interfaceNumber,
                                                uint32_t alternate)
{
    return library().STDFU_SelectCurrentConfiguration(handleOf(handle), configuration, interfaceNumber, alternate);
}

STANDIN_EXPORT STDFU_Dnload(void **handle, uint8_t *buffer, uint32_t length, uint32_t block)
{
    dnloadTiming(block);
    const uint32_t code = library().STDFU_Dnload(handleOf(handle), buffer, length, quint16(block));
    notePresence();
    return code;
}

STANDIN_EXPORT STDFU_Upload(void **handle, uint8_t *buffer, uint32_t length, uint32_t block)
{
    return library().STDFU_Upload(handleOf(handle), buffer, length, quint16(block));
}

#ifndef STANDIN_LACKS_GETSTATUS
STANDIN_EXPORT STDFU_Getstatus(void **handle, void *status)
{
    DfuStatus answer;
    const uint32_t code = library().STDFU_Getstatus(handleOf(handle), &answer);
    uint8_t *record = static_cast<uint8_t *>(status);
    record[0] = answer.bStatus;
    record[1] = uint8_t(answer.bwPollTimeout);
    record[2] = uint8_t(answer.bwPollTimeout >> 8);
    record[3] = uint8_t(answer.bwPollTimeout >> 16);
    record[4] = answer.bState;
    record[5] = answer.iString;
    notePresence();
    return code;
}
#endif

STANDIN_EXPORT STDFU_Clrstatus(void **handle)
{
    return library().STDFU_Clrstatus(handleOf(handle));
}

STANDIN_EXPORT STDFU_Abort(void **handle)
{
    return library().STDFU_Abort(handleOf(handle));
}

// The nodes' state files are written when the program lets the library go
// (or ends), as a node keeps its flash: the next process finds what this one
// wrote; the interfaces hidden since their nodes left are shown again.
// Nothing else is done in the loader's lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_DETACH || !transport())
        return TRUE;
    transport()->keepState();
    for (const std::string &serial : hidden)
        setLinked(serial, 1);
    return TRUE;
}
