#pragma once

#include "dfu/DeviceInterfaceEnumerator.h"
#include "usb/UsbTransport.h"

#include <map>
#include <memory>
#include <vector>

// Discovery over a USB transport: every DFU interface the transport lists is
// one member of the DFU interface class. A set is a snapshot taken when it is
// made, so member indices stay valid until the set is released.
class TransportDeviceEnumerator : public DeviceInterfaceEnumerator {
public:
    explicit TransportDeviceEnumerator(std::shared_ptr<usb::UsbTransport> transport);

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
    const std::vector<usb::DfuInterfaceInfo> *members(DeviceInfoSet set) const;

    std::shared_ptr<usb::UsbTransport> transport_;
    std::map<DeviceInfoSet, std::vector<usb::DfuInterfaceInfo>> sets_;
    DeviceInfoSet nextSet_ = 1;
};
