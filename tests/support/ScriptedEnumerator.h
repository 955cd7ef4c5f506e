#pragma once
// A scripted fake of the discovery interface: a list of interfaces whose
// path or description can be made unreadable, and a count of open sets.

#include "dfu/DeviceInterfaceEnumerator.h"

#include <QList>
#include <QString>

class ScriptedEnumerator : public DeviceInterfaceEnumerator {
public:
    struct Entry {
        QString path;
        QString description;
        bool pathReadable = true;
        QString serial;
    };
    QList<Entry> entries;
    bool classDevsFail = false; // GetClassDevs returns the invalid set
    int openSets = 0;           // sets made and not yet released

    DeviceInfoSet GetClassDevs(const InterfaceClassId &classId, quint32 flags) override;
    bool EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId, quint32 memberIndex,
                              DeviceInterfaceData *interfaceData) override;
    bool GetDeviceInterfaceDetail(DeviceInfoSet set, const DeviceInterfaceData &interfaceData,
                                  char16_t *pathBuffer, quint32 pathBufferBytes, quint32 *requiredBytes,
                                  DeviceInfoData *deviceInfo) override;
    bool GetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData &deviceInfo,
                                   DeviceProperty property, quint8 *buffer, quint32 bufferBytes,
                                   quint32 *requiredBytes) override;
    void DestroyDeviceInfoList(DeviceInfoSet set) override;
};
