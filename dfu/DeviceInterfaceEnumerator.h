#pragma once
// Discovery of DFU interfaces, through an interface shaped like the five
// Windows SetupAPI calls that the device scan is written against: open a set
// of the present interfaces of one class, enumerate them by member index, read
// an interface's path (a two-call size/data pattern) and a device property
// into a caller's byte buffer, and release the set.
//
// Implementations: TransportDeviceEnumerator (over a usb::UsbTransport, for
// libusb and the simulated node), RoutedDeviceEnumerator (libusb and the
// chip maker's DfuSe driver together, Windows) and a scripted fake in the tests.

#include <QtGlobal>

// A device interface class identifier, laid out like a GUID.
struct InterfaceClassId {
    quint32 data1;
    quint16 data2;
    quint16 data3;
    quint8 data4[8];
    bool operator==(const InterfaceClassId &o) const;
};

// The class under which DFU devices are registered:
// {3FE809AB-FB91-4CB5-A643-69670D52366E}.
constexpr InterfaceClassId DFU_INTERFACE_CLASS = {
    0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};

// Flags of GetClassDevs.
constexpr quint32 DIGCF_PRESENT = 0x02;
constexpr quint32 DIGCF_DEVICEINTERFACE = 0x10;

using DeviceInfoSet = qintptr;
constexpr DeviceInfoSet INVALID_DEVICE_INFO_SET = -1;

// One enumerated interface.
struct DeviceInterfaceData {
    InterfaceClassId classId{};
    quint32 memberIndex = 0;
};

// The device an interface belongs to, filled by GetDeviceInterfaceDetail.
struct DeviceInfoData {
    quint32 memberIndex = 0;
    bool valid = false;
};

// Device properties that GetDeviceRegistryProperty reads.
enum class DeviceProperty {
    DeviceDescription, // the product string, UTF-16
    SerialNumber,      // the USB serial-number string, UTF-16
    // Where two ways to a node exist (Windows), the way this one takes
    // (driverRouteName), the kernel service bound to a node neither way
    // reaches, and why it cannot be reached; not there elsewhere.
    DriverRoute,
    DriverService,
    DriverProblem,
};

class DeviceInterfaceEnumerator {
public:
    virtual ~DeviceInterfaceEnumerator() = default;

    // A set of the present interfaces of classId, fixed at this moment;
    // INVALID_DEVICE_INFO_SET when none can be made.
    virtual DeviceInfoSet GetClassDevs(const InterfaceClassId &classId, quint32 flags) = 0;
    // The interface at memberIndex (from 0) of the set; false past the last one.
    virtual bool EnumDeviceInterfaces(DeviceInfoSet set, const InterfaceClassId &classId,
                                      quint32 memberIndex, DeviceInterfaceData *interfaceData) = 0;
    // The interface's path as UTF-16 text with its terminating zero, written to
    // pathBuffer (pathBufferBytes bytes). With a null buffer only *requiredBytes
    // is set (when not null) and the result is false. A buffer too small fails.
    // On success *deviceInfo (when not null) names the interface's device.
    virtual bool GetDeviceInterfaceDetail(DeviceInfoSet set, const DeviceInterfaceData &interfaceData,
                                          char16_t *pathBuffer, quint32 pathBufferBytes,
                                          quint32 *requiredBytes, DeviceInfoData *deviceInfo) = 0;
    // A device property as UTF-16 text with its terminating zero, written to
    // buffer (bufferBytes bytes); fails when it does not fit (then
    // *requiredBytes, when not null, says how many bytes it needs).
    virtual bool GetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData &deviceInfo,
                                           DeviceProperty property, quint8 *buffer,
                                           quint32 bufferBytes, quint32 *requiredBytes) = 0;
    // Releases a set from GetClassDevs.
    virtual void DestroyDeviceInfoList(DeviceInfoSet set) = 0;
};
