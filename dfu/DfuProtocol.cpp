#include "dfu/DfuProtocol.h"

namespace dfu {

QString stateName(quint8 state)
{
    static const char *const names[] = {
        "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
    };
    if (state < sizeof(names) / sizeof(names[0]))
        return QString::fromLatin1(names[state]);
    return QStringLiteral("state %1").arg(state);
}

namespace {
struct StatusText {
    const char *name;
    const char *description;
};
// USB DFU 1.1, 6.1.2, in code order.
const StatusText statusTexts[] = {
    {"OK", "no error"},
    {"errTARGET", "the address is outside the memory the device allows"},
    {"errFILE", "the file is not meant for this device"},
    {"errWRITE", "the device could not write the memory"},
    {"errERASE", "the memory erase failed"},
    {"errCHECK_ERASED", "the memory erase check failed"},
    {"errPROG", "the program memory function failed"},
    {"errVERIFY", "the written memory failed verification"},
    {"errADDRESS", "the address is out of range"},
    {"errNOTDONE", "the download ended before all data was received"},
    {"errFIRMWARE", "the device's firmware is corrupt"},
    {"errVENDOR", "a vendor-specific error (read protection may be active)"},
    {"errUSBR", "an unexpected USB reset was detected"},
    {"errPOR", "an unexpected power-on reset was detected"},
    {"errUNKNOWN", "an unknown error"},
    {"errSTALLEDPKT", "the device stalled an unexpected request"},
};
constexpr quint8 statusCount = sizeof(statusTexts) / sizeof(statusTexts[0]);
} // namespace

QString statusName(quint8 status)
{
    if (status < statusCount)
        return QString::fromLatin1(statusTexts[status].name);
    return QStringLiteral("status %1").arg(status);
}

QString statusDescription(quint8 status)
{
    if (status < statusCount)
        return QString::fromLatin1(statusTexts[status].description);
    return QStringLiteral("an undefined status (%1)").arg(status);
}

} // namespace dfu
