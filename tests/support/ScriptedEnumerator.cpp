/*
 * Plays the SetupAPI discovery walk over the entries list. The set is the fixed number 7, and the
 * member index travels from the interface data into the device info, which leads the later calls
 * back to the same entry. Making and destroying sets moves openSets up and down, so a test can see
 * one left unreleased.
 */
#include "ScriptedEnumerator.h"

#include <cstring>

namespace {
bool writeUtf16(const QString &text, quint8 *buffer, quint32 bufferBytes, quint32 *required)
{
    // The size counts UTF-16 bytes with the final zero: three characters need (3 + 1) * 2 = 8. It
    // is reported even when the buffer is null or too small, so a caller can ask for the size
    // first.
    const quint32 needed = quint32((text.size() + 1) * 2);
    if (required)
        *required = needed;
    if (!buffer || bufferBytes < needed)
        return false;
    std::memcpy(buffer, text.utf16(), needed);
    return true;
}
} // namespace

DeviceInfoSet ScriptedEnumerator::GetClassDevs(const InterfaceClassId &classId, quint32 flags)
{
    // A refused request does not count as an open set.
    if (classDevsFail || !(classId == DFU_INTERFACE_CLASS) || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
        return INVALID_DEVICE_INFO_SET;
    ++openSets;
    return 7;
}

bool ScriptedEnumerator::EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId,
                                              quint32 memberIndex, DeviceInterfaceData *data)
{
    if (set != 7 || memberIndex >= quint32(entries.size()))
        return false;
    data->classId = classId;
    data->memberIndex = memberIndex;
    return true;
}

bool ScriptedEnumerator::GetDeviceInterfaceDetail(DeviceInfoSet, const DeviceInterfaceData &data,
                                                  char16_t *pathBuffer, quint32 pathBufferBytes,
                                                  quint32 *requiredBytes, DeviceInfoData *deviceInfo)
{
    const Entry &entry = entries.at(int(data.memberIndex));
    if (!writeUtf16(entry.path, reinterpret_cast<quint8 *>(pathBuffer), pathBufferBytes, requiredBytes))
        return false;
    // This comes after the size is reported, so an unreadable path fails even with a large enough
    // buffer, and deviceInfo stays unfilled.
    if (!entry.pathReadable)
        return false;
    if (deviceInfo) {
        deviceInfo->memberIndex = data.memberIndex;
        deviceInfo->valid = true;
    }
    return true;
}

bool ScriptedEnumerator::GetDeviceRegistryProperty(DeviceInfoSet, const DeviceInfoData &deviceInfo,
                                                   DeviceProperty property, quint8 *buffer,
                                                   quint32 bufferBytes, quint32 *requiredBytes)
{
    if (!deviceInfo.valid || (property != DeviceProperty::DeviceDescription
                              && property != DeviceProperty::SerialNumber))
        return false;
    const Entry &entry = entries.at(int(deviceInfo.memberIndex));
    const QString &text = property == DeviceProperty::DeviceDescription ? entry.description : entry.serial;
    return writeUtf16(text, buffer, bufferBytes, requiredBytes);
}

void ScriptedEnumerator::DestroyDeviceInfoList(DeviceInfoSet)
{
    --openSets;
}
