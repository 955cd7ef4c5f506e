#include "dfu/UsbDfuLibrary.h"

UsbDfuLibrary::UsbDfuLibrary(std::shared_ptr<usb::UsbTransport> transport) : transport_(std::move(transport)) {}
quint32 UsbDfuLibrary::STDFU_Open(const char *, DfuHandle *) { return STDFU_NOTFOUND; }
quint32 UsbDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *, quint8 *) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *, quint32 *, quint32 *, quint8 *) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *, quint32, quint32, quint32, quint8 *) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *, quint32, char *, quint32) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *, quint32, quint32, quint32) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_Dnload(DfuHandle *, const quint8 *, quint32, quint16) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_Upload(DfuHandle *, quint8 *, quint32, quint16) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_Getstatus(DfuHandle *, DfuStatus *) { return STDFU_DRIVERISCLOSED; }
quint32 UsbDfuLibrary::STDFU_Clrstatus(DfuHandle *) { return STDFU_DRIVERISCLOSED; }

QString dfuLibraryCodeName(quint32 code) { return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')); }
QString dfuLibraryCodeMessage(quint32 code) { return dfuLibraryCodeName(code); }
