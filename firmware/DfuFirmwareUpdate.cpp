// The firmware update procedure. (Being written.)
#include "dfu/DfuFirmware.h"

bool DfuFirmware::UpdateFirmware(DfuDevice &, const QString &, bool)
{
    setError(QStringLiteral("not available yet"));
    return false;
}
