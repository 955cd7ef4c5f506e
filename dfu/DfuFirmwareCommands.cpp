// The DfuSe command layer. (Being written.)
#include "dfu/DfuFirmware.h"

bool DfuFirmware::SetAddressPointer(DfuDevice &, quint32) { return false; }
bool DfuFirmware::Read(DfuDevice &, quint32, quint32, quint8 *, quint16) { return false; }
bool DfuFirmware::WriteBlock(DfuDevice &, quint32, const quint8 *, quint32, quint32) { return false; }
bool DfuFirmware::EraseSectors(DfuDevice &) { return true; }
bool DfuFirmware::LeaveDfu(DfuDevice &, quint32) { return false; }
