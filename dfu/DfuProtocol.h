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
// The alternate setting of the internal flash: every erase runs with it
// selected, and the update writes into its sectors (a DfuSe ROM erases
// internal flash alone, AN3156).
constexpr quint8 FLASH_ALTERNATE = 0;

// The blocks of blockSize bytes that bytes take, the last one padded: what
// the update sends and reads back, and what the tools count. 0 when
// blockSize is 0.
constexpr quint64 blockCount(quint64 bytes, quint32 blockSize)
{
    return blockSize == 0 ? 0 : bytes / blockSize + (bytes % blockSize ? 1 : 0);
}

} // namespace dfu
