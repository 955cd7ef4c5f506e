// Reading device memory back. (Being written.)
#include "dfu/DfuFirmware.h"

bool DfuFirmware::ReadMemory(DfuDevice &, quint32, quint32, quint8 *)
{
    setError(tr("Reading device memory is not available yet."));
    return false;
}
