// Opening a device and building its memory map. (Being written.)
#include "dfu/DfuFirmware.h"

bool DfuFirmware::OpenDevice(DfuDevice &, int)
{
    setError(QStringLiteral("not available yet"));
    return false;
}

bool DfuFirmware::CreateMappingFromDevice(DfuDevice &)
{
    return false;
}
