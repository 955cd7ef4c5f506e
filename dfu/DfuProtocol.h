#pragma once
// The host's side of the DFU 1.1 / DfuSe constants: the wire values live in
// usb/DfuStandard.h; this adds their names and descriptions as Qt text.

#include "usb/DfuStandard.h"

#include <QString>
#include <QtGlobal>

namespace dfu {

// "dfuIDLE", "dfuDNBUSY", ...; "state N" for values outside the table.
QString stateName(quint8 state);
// "OK", "errTARGET", ...; "status N" for values outside the table.
QString statusName(quint8 status);
// A short description of a status for the user ("address outside the memory map", ...).
QString statusDescription(quint8 status);
// An address as the messages write it: "0x0800C000" (at least eight digits).
QString addressText(quint64 address);

// The alternate setting that holds the node's identity text on Zemvar's own bootloader.
constexpr quint8 ZEMVAR_INFO_ALTERNATE = 1;

} // namespace dfu
