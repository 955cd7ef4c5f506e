// Reading a DfuSe file for the update. (Being written.)
#include "dfu/DfuFirmware.h"

bool DfuFirmware::LoadDfuFile(const QString &, DfuImage &, QString *error)
{
    if (error)
        *error = QStringLiteral("not available yet");
    return false;
}
