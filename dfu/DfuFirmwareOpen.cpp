// Opening a device and reading its memory map.
#include "dfu/DfuFirmware.h"

#include "dfu/MemoryLayout.h"
#include "usb/UsbStandard.h"

#include <QDebug>
#include <QtEndian>

namespace {

// The download block size of each bootloader version the updater knows, by
// the device descriptor's bcdDevice: used only for a device whose DFU
// functional descriptor gives no wTransferSize.
struct BootloaderVersion {
    quint16 bcdDevice;
    quint16 transferSize;
};
const BootloaderVersion bootloaderVersions[] = {
    {0x011A, 1024}, // Zemvar's own bootloader (it reports DfuSe's bcdDFUVersion)
    {0x0200, 1024}, // STM32 ROM bootloader v2.0 (G0, G4, H7, U5 chips)
    {0x2100, 2048}, // STM32 ROM bootloader v2.1 (F407 Discovery)
    {0x2200, 2048}, // STM32 ROM bootloader v2.2 (F405, F411, F427, L4, F0 chips)
};

// The buffer a layout text is read into; a string descriptor never holds more.
constexpr quint32 LAYOUT_BUFFER_LENGTH = 512;

// How the user knows an entry: its description when there is one, and its path.
QString entryName(const DfuDeviceInfo &entry)
{
    if (entry.description.isEmpty() || entry.description == QLatin1String(DfuDeviceInfo::PROPERTY_ERROR))
        return entry.path;
    return QStringLiteral("%1 (%2)").arg(entry.description, entry.path);
}

QString codeText(quint32 code)
{
    return QStringLiteral("%1 (%2)").arg(dfuLibraryCodeMessage(code), dfuLibraryCodeName(code));
}

} // namespace

bool DfuFirmware::OpenDevice(DfuDevice &device, int index)
{
    clearError();
    forgetDeviceState();
    bootloaderVersion_ = -1;
    if (index < 0 || index >= devices_.size()) {
        qDebug() << "Incorrect device num";
        setError(DfuFailure(DfuFailureKind::NoDevice,
                            devices_.isEmpty()
                                ? tr("No DFU device was found: connect a node in DFU mode and scan again.")
                                : tr("There is no device number %1: the last scan found %2.")
                                      .arg(index)
                                      .arg(devices_.size())));
        return false;
    }
    if (device.handle) {
        qDebug() << "Closeing open device " << index;
        device.close(); // drops the handle: the interface and the device are released
    }

    const DfuDeviceInfo &entry = devices_.at(index);
    const QByteArray path = entry.path.toLocal8Bit();
    const quint32 code = lib().STDFU_Open(path.constData(), &device.handle);
    if (code != STDFU_NOERROR) {
        qDebug() << "STDFU_Open failed";
        setError(DfuFailure(DfuFailure::kindOfCode(code, true),
                            tr("Could not open %1: %2.").arg(entryName(entry), codeText(code)), code));
        return false;
    }

    const quint16 tableSize = tableTransferSize(device);
    bool mapped = false;
    try {
        mapped = CreateMappingFromDevice(device);
    } catch (const DfuError &error) {
        if (!lastFailure().failed())
            setError(DfuFailure(DfuFailureKind::Other, tr("The memory map of the device cannot be read: %1.")
                                                           .arg(QString::fromStdString(error.what()))));
    }
    if (!mapped) {
        qDebug() << "Error CreateMappingFromDevice";
        device.close();
        return false;
    }
    chooseTransferSize(device, tableSize);
    device.closed = 0;
    device.deviceIndex = index;
    return true;
}

quint16 DfuFirmware::tableTransferSize(DfuDevice &device)
{
    quint8 descriptor[usb::USB_DEVICE_DESCRIPTOR_LENGTH] = {};
    if (lib().STDFU_GetDeviceDescriptor(&device.handle, descriptor) != STDFU_NOERROR)
        return 0;
    const quint16 bcdDevice = qFromLittleEndian<quint16>(descriptor + usb::USB_DEVICE_BCD_DEVICE_OFFSET);
    device.vendorId = qFromLittleEndian<quint16>(descriptor + usb::USB_DEVICE_ID_VENDOR_OFFSET);
    device.productId = qFromLittleEndian<quint16>(descriptor + usb::USB_DEVICE_ID_PRODUCT_OFFSET);
    bootloaderVersion_ = bcdDevice;
    for (const BootloaderVersion &version : bootloaderVersions) {
        if (version.bcdDevice == bcdDevice)
            return version.transferSize;
    }
    qDebug() << "Unsupported bootloader version=" << bcdDevice;
    return 0;
}

// DfuSe places block n at the address pointer + (n - 2) x the device's own
// transfer size (AN3156), so a size guessed from the version table would
// leave gaps or overlaps wherever the device reports another.
void DfuFirmware::chooseTransferSize(DfuDevice &device, quint16 tableSize)
{
    if (functionalTransferSize_ == 0) {
        if (tableSize > 0)
            device.transferSize = tableSize;
        return; // neither says: the size stays as it was
    }
    if (tableSize > 0 && tableSize != functionalTransferSize_)
        qDebug().noquote() << QStringLiteral("The bootloader version gives %1-byte blocks, the device's DFU "
                                             "descriptor %2: using %2")
                                  .arg(tableSize)
                                  .arg(functionalTransferSize_);
    device.transferSize = functionalTransferSize_;
}

bool DfuFirmware::CreateMappingFromDevice(DfuDevice &device)
{
    functionalTransferSize_ = 0;
    quint32 interfaceNumber = 0;
    quint32 alternates = 0;
    quint8 functional[usb::DFU_FUNCTIONAL_DESCRIPTOR_LENGTH] = {};
    const quint32 code =
        lib().STDFU_GetDFUDescriptor(&device.handle, &interfaceNumber, &alternates, functional);
    if (code != STDFU_NOERROR) {
        qDebug() << "STDFU_GetDFUDescriptor returned " << code;
        setError(DfuFailure(DfuFailure::kindOfCode(code, false),
                            tr("The DFU descriptor of the device cannot be read: %1.").arg(codeText(code)), code));
        return false;
    }
    functionalTransferSize_ =
        qFromLittleEndian<quint16>(functional + usb::DFU_FUNCTIONAL_TRANSFER_SIZE_OFFSET);

    for (quint32 alternate = 0; alternate < alternates; ++alternate) {
        if (!mapAlternate(device, interfaceNumber, alternate))
            return false; // the sectors appended so far stay; OpenDevice closes the record
    }
    return true;
}

bool DfuFirmware::mapAlternate(DfuDevice &device, quint32 interfaceNumber, quint32 alternate)
{
    quint8 descriptor[usb::USB_INTERFACE_DESCRIPTOR_LENGTH] = {};
    const quint32 code = lib().STDFU_GetInterfaceDescriptor(&device.handle, 0, interfaceNumber,
                                                            alternate, descriptor);
    if (code != STDFU_NOERROR) {
        qDebug() << "STDFU_GetInterfaceDescriptor returned  " << code;
        setError(DfuFailure(DfuFailure::kindOfCode(code, false),
                            tr("The descriptor of alternate setting %1 cannot be read: %2.")
                                .arg(alternate)
                                .arg(codeText(code)),
                            code));
        return false;
    }
    // iInterface 0 names no string; it is asked for all the same and gives
    // no sectors.
    const quint8 stringIndex = descriptor[usb::USB_INTERFACE_I_INTERFACE_OFFSET];
    if (stringIndex == 0)
        qDebug() << "STDFU_GetInterfaceDescriptor bad value in iInterface";

    // A text that cannot be read (a stall, the node unplugged) leaves the map
    // incomplete, and an update or an erase over a partial map would go
    // wrong in the user's name: the open fails instead.
    char text[LAYOUT_BUFFER_LENGTH] = {};
    const quint32 read = lib().STDFU_GetStringDescriptor(&device.handle, stringIndex, text, LAYOUT_BUFFER_LENGTH);
    if (read != STDFU_NOERROR) {
        qDebug() << "STDFU_GetStringDescriptor returned " << read;
        setError(DfuFailure(DfuFailure::kindOfCode(read, false),
                            tr("The memory layout of alternate setting %1 cannot be read: %2.")
                                .arg(alternate)
                                .arg(codeText(read)),
                            read));
        return false;
    }
    const QString layout = QString::fromUtf8(text, int(qstrnlen(text, LAYOUT_BUFFER_LENGTH)));
    try {
        device.sectors += MemoryLayout::parse(layout, quint8(alternate));
        if (device.sectors.size() > MemoryLayout::MAX_SECTORS)
            throw DfuError("the memory layout names too many sectors");
    } catch (const DfuError &error) {
        setError(DfuFailure(DfuFailureKind::Other, tr("Alternate setting %1 announces a memory layout that cannot be read "
                                                      "(\"%2\"): %3.")
                                                       .arg(alternate)
                                                       .arg(layout, QString::fromStdString(error.what()))));
        throw;
    }
    return true;
}
