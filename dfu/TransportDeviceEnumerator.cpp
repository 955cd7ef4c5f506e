/*
 * Answers device discovery calls from the list of DFU interfaces that a USB transport gives.
 * GetClassDevs stores one listing in sets_ under a new number, and the later calls find it by that
 * number through members() and index into it. A caller counts memberIndex up until
 * EnumDeviceInterfaces returns false, takes the path and a DeviceInfoData from
 * GetDeviceInterfaceDetail, and passes the latter on to GetDeviceRegistryProperty. After
 * DestroyDeviceInfoList the number is unknown and these calls fail.
 */
#include "dfu/TransportDeviceEnumerator.h"

#include "usb/UsbStandard.h"

#include <cstring>

bool InterfaceClassId::operator==(const InterfaceClassId &o) const
{
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3
        && std::memcmp(data4, o.data4, sizeof(data4)) == 0;
}

namespace {

// Copies text and its terminating zero as UTF-16 into buffer when it fits.
bool copyUtf16(const std::u16string &text, quint8 *buffer, quint32 bufferBytes,
               quint32 *requiredBytes)
{
    // Counted in bytes with the terminating zero: a text of 3 units needs (3 + 1) * 2 = 8. The
    // size is reported before the fit is checked, so a call with a null buffer returns false but
    // still tells the caller how much to allocate.
    const quint32 needed = quint32((text.size() + 1) * sizeof(char16_t));
    if (requiredBytes)
        *requiredBytes = needed;
    if (!buffer || bufferBytes < needed)
        return false;
    std::memcpy(buffer, text.c_str(), needed);
    return true;
}

} // namespace

TransportDeviceEnumerator::TransportDeviceEnumerator(std::shared_ptr<usb::UsbTransport> transport)
    : transport_(std::move(transport))
{
}

DeviceInfoSet TransportDeviceEnumerator::GetClassDevs(const InterfaceClassId &classId, quint32)
{
    if (!transport_ || !(classId == DFU_INTERFACE_CLASS))
        return INVALID_DEVICE_INFO_SET;
    const DeviceInfoSet set = nextSet_++;
    // An empty listing still makes a valid set; the first EnumDeviceInterfaces on it then returns
    // false.
    sets_[set] = transport_->listDfuInterfaces();
    return set;
}

const std::vector<usb::DfuInterfaceInfo> *TransportDeviceEnumerator::members(DeviceInfoSet set) const
{
    // The pointer leads into sets_. Adding other sets to the map leaves it valid, erasing this one
    // does not.
    const auto it = sets_.find(set);
    return it == sets_.end() ? nullptr : &it->second;
}

bool TransportDeviceEnumerator::EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId,
                                                     quint32 memberIndex,
                                                     DeviceInterfaceData *interfaceData)
{
    const auto *list = members(set);
    if (!list || !interfaceData || memberIndex >= list->size())
        return false;
    // classId is copied through without a check; a set holds only DFU interfaces because
    // GetClassDevs refuses other classes.
    interfaceData->classId = classId;
    interfaceData->memberIndex = memberIndex;
    return true;
}

bool TransportDeviceEnumerator::GetDeviceInterfaceDetail(DeviceInfoSet set,
                                                         const DeviceInterfaceData &interfaceData,
                                                         char16_t *pathBuffer, quint32 pathBufferBytes,
                                                         quint32 *requiredBytes,
                                                         DeviceInfoData *deviceInfo)
{
    const auto *list = members(set);
    if (!list || interfaceData.memberIndex >= list->size())
        return false;
    const std::string &path = (*list)[interfaceData.memberIndex].path;
    // Paths are ASCII (bus, ports, interface), so widening each byte is exact.
    const std::u16string wide(path.begin(), path.end());
    // A size query stops here, so deviceInfo is filled only by the call whose buffer was large
    // enough.
    if (!copyUtf16(wide, reinterpret_cast<quint8 *>(pathBuffer), pathBufferBytes, requiredBytes))
        return false;
    if (deviceInfo) {
        deviceInfo->memberIndex = interfaceData.memberIndex;
        deviceInfo->valid = true;
    }
    return true;
}

bool TransportDeviceEnumerator::GetDeviceRegistryProperty(DeviceInfoSet set,
                                                          const DeviceInfoData &deviceInfo,
                                                          DeviceProperty property, quint8 *buffer,
                                                          quint32 bufferBytes, quint32 *requiredBytes)
{
    const auto *list = members(set);
    // Besides a known set, this needs a deviceInfo that GetDeviceInterfaceDetail has marked valid.
    if (!list || !deviceInfo.valid || deviceInfo.memberIndex >= list->size())
        return false;
    // One way to a node only: no route to name.
    if (property != DeviceProperty::DeviceDescription && property != DeviceProperty::SerialNumber)
        return false;
    const usb::DfuInterfaceInfo &info = (*list)[deviceInfo.memberIndex];
    if (property == DeviceProperty::DeviceDescription) {
        // An empty description means the product string could not be read
        // (typically no permission to open the device yet).
        if (info.description.empty())
            return false;
        return copyUtf16(info.description, buffer, bufferBytes, requiredBytes);
    }
    // The transports give the serial as UTF-8; widening its bytes one by
    // one would sign-extend every non-ASCII byte ("É" became two U+FFxx).
    return copyUtf16(usb::utf8ToUtf16(info.serial), buffer, bufferBytes, requiredBytes);
}

void TransportDeviceEnumerator::DestroyDeviceInfoList(DeviceInfoSet set)
{
    sets_.erase(set);
}
