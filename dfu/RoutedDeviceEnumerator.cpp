/*
 * Presents the DFU interfaces of both driver ways through calls in the style of SetupAPI.
 * GetClassDevs() takes a snapshot, merged by mergeDriverRoutes(), and hands out a number for it;
 * the other calls look up an entry by that number and a member index, so one enumeration sees the
 * same list throughout even if the bus changes. EnumDeviceInterfaces() and
 * GetDeviceInterfaceDetail() each fill in the index that the next step needs. A snapshot is kept
 * until DestroyDeviceInfoList() drops it.
 */
#include "dfu/RoutedDeviceEnumerator.h"

#include <cstring>

namespace {

// Copies text and its terminating zero as UTF-16 into buffer when it fits.
bool copyUtf16(const QString &text, quint8 *buffer, quint32 bufferBytes, quint32 *requiredBytes)
{
    // Sizes are in bytes with the zero included: "ABC" needs (3 + 1) * 2 = 8.
    const quint32 needed = quint32((text.size() + 1) * sizeof(char16_t));
    // Set before the fit is tested, so a first call with a null buffer fails but tells the size to
    // allocate.
    if (requiredBytes)
        *requiredBytes = needed;
    if (!buffer || bufferBytes < needed)
        return false;
    std::memcpy(buffer, text.utf16(), needed);
    return true;
}

} // namespace

RoutedDeviceEnumerator::RoutedDeviceEnumerator(std::shared_ptr<usb::UsbTransport> transport,
                                               std::shared_ptr<VendorDriverPath> vendor)
    : transport_(std::move(transport))
    , vendor_(std::move(vendor))
{
}

QList<RoutedInterface> RoutedDeviceEnumerator::current()
{
    std::vector<UsbSideInterface> usbSide;
    if (transport_) {
        for (usb::DfuInterfaceInfo &info : transport_->listDfuInterfaces()) {
            UsbSideInterface entry;
            entry.info = std::move(info);
            // Whether libusb can use the device's driver shows only when it
            // opens it; the link is closed again at once.
            transport_->open(entry.info.path, &entry.openError);
            usbSide.push_back(std::move(entry));
        }
    }
    if (!vendor_)
        return mergeDriverRoutes(usbSide, {}, QString(), nullptr);
    // The problem text is passed on only while library is unset.
    const QString problem = vendor_->library ? QString() : vendor_->libraryProblem;
    return mergeDriverRoutes(usbSide, vendor_->listInterfaces(), problem,
                             [this](const usb::DfuInterfaceInfo &info) {
                                 return vendor_->serviceOf(info.vendorId, info.productId,
                                                           QString::fromStdString(info.serial));
                             });
}

DeviceInfoSet RoutedDeviceEnumerator::GetClassDevs(const InterfaceClassId &classId, quint32)
{
    if (!(classId == DFU_INTERFACE_CLASS))
        return INVALID_DEVICE_INFO_SET;
    // Numbers count upwards, so that of a destroyed set does not soon stand for a newer list.
    const DeviceInfoSet set = nextSet_++;
    sets_[set] = current();
    return set;
}

const RoutedInterface *RoutedDeviceEnumerator::member(DeviceInfoSet set, quint32 index) const
{
    const auto it = sets_.find(set);
    // An index equal to the size ends an enumeration: with two entries, 0 and 1 succeed and 2
    // gives null. The returned pointer is into the stored list and must not outlive the set.
    if (it == sets_.end() || index >= quint32(it->second.size()))
        return nullptr;
    return &it->second.at(int(index));
}

bool RoutedDeviceEnumerator::EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId,
                                                  quint32 memberIndex, DeviceInterfaceData *interfaceData)
{
    if (!member(set, memberIndex) || !interfaceData)
        return false;
    interfaceData->classId = classId;
    interfaceData->memberIndex = memberIndex;
    return true;
}

bool RoutedDeviceEnumerator::GetDeviceInterfaceDetail(DeviceInfoSet set,
                                                      const DeviceInterfaceData &interfaceData,
                                                      char16_t *pathBuffer, quint32 pathBufferBytes,
                                                      quint32 *requiredBytes, DeviceInfoData *deviceInfo)
{
    const RoutedInterface *entry = member(set, interfaceData.memberIndex);
    if (!entry
        || !copyUtf16(entry->path, reinterpret_cast<quint8 *>(pathBuffer), pathBufferBytes, requiredBytes))
        return false;
    // Reached only once the path was copied: a call that merely asks for the size leaves
    // deviceInfo as it was.
    if (deviceInfo) {
        deviceInfo->memberIndex = interfaceData.memberIndex;
        deviceInfo->valid = true;
    }
    return true;
}

bool RoutedDeviceEnumerator::GetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData &deviceInfo,
                                                       DeviceProperty property, quint8 *buffer,
                                                       quint32 bufferBytes, quint32 *requiredBytes)
{
    // GetDeviceInterfaceDetail() sets valid, so that call has to succeed first.
    const RoutedInterface *entry = deviceInfo.valid ? member(set, deviceInfo.memberIndex) : nullptr;
    if (!entry)
        return false;
    switch (property) {
    case DeviceProperty::DeviceDescription:
        // As on the one-way discovery: an unreadable product string fails.
        return !entry->description.isEmpty() && copyUtf16(entry->description, buffer, bufferBytes, requiredBytes);
    // Unlike the description, an empty serial succeeds, giving just the 2 bytes of the terminating
    // zero.
    case DeviceProperty::SerialNumber:
        return copyUtf16(entry->serial, buffer, bufferBytes, requiredBytes);
    case DeviceProperty::DriverRoute:
        return copyUtf16(driverRouteName(entry->route), buffer, bufferBytes, requiredBytes);
    case DeviceProperty::DriverService:
        return copyUtf16(entry->driver, buffer, bufferBytes, requiredBytes);
    case DeviceProperty::DriverProblem:
        return copyUtf16(entry->problem, buffer, bufferBytes, requiredBytes);
    }
    return false;
}

void RoutedDeviceEnumerator::DestroyDeviceInfoList(DeviceInfoSet set)
{
    // Erasing an unknown number does nothing, so a repeated call has no effect.
    sets_.erase(set);
}
