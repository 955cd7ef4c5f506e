#pragma once
// Discovery over both ways to a node (Windows): libusb's list, each device
// tried once with an open to learn whether libusb can use its driver, and the
// chip maker's DfuSe driver's interfaces from SetupAPI, merged by
// mergeDriverRoutes. Every GetClassDevs looks on both paths again, so a node
// that came back under the other driver (after a DETACH or a leave) is found.
// A set is a snapshot, valid until it is released.

#include "dfu/DeviceInterfaceEnumerator.h"
#include "dfu/DriverRoutes.h"

#include <QList>
#include <map>
#include <memory>

class RoutedDeviceEnumerator : public DeviceInterfaceEnumerator {
public:
    RoutedDeviceEnumerator(std::shared_ptr<usb::UsbTransport> transport,
                           std::shared_ptr<VendorDriverPath> vendor);

    // The merged list as it is now (what a set holds).
    QList<RoutedInterface> current();

    DeviceInfoSet GetClassDevs(const InterfaceClassId &classId, quint32 flags) override;
    bool EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId,
                              quint32 memberIndex, DeviceInterfaceData *interfaceData) override;
    bool GetDeviceInterfaceDetail(DeviceInfoSet set, const DeviceInterfaceData &interfaceData,
                                  char16_t *pathBuffer, quint32 pathBufferBytes,
                                  quint32 *requiredBytes, DeviceInfoData *deviceInfo) override;
    bool GetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData &deviceInfo,
                                   DeviceProperty property, quint8 *buffer, quint32 bufferBytes,
                                   quint32 *requiredBytes) override;
    void DestroyDeviceInfoList(DeviceInfoSet set) override;

private:
    const RoutedInterface *member(DeviceInfoSet set, quint32 index) const;

    std::shared_ptr<usb::UsbTransport> transport_;
    std::shared_ptr<VendorDriverPath> vendor_;
    std::map<DeviceInfoSet, QList<RoutedInterface>> sets_;
    DeviceInfoSet nextSet_ = 1;
};
