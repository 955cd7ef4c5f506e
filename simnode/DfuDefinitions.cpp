#include "simnode/DfuDefinitions.h"

namespace simnode {

namespace {
const char *const stateNames[] = {
    "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
    "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
};
// USB DFU 1.1, 6.1.2, in code order.
const char *const statusNames[DFU_STATUS_COUNT] = {
    "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED", "errPROG",
    "errVERIFY", "errADDRESS", "errNOTDONE", "errFIRMWARE", "errVENDOR", "errUSBR", "errPOR",
    "errUNKNOWN", "errSTALLEDPKT",
};
} // namespace

std::string stateName(uint8_t state)
{
    if (state < sizeof(stateNames) / sizeof(stateNames[0]))
        return stateNames[state];
    return "state " + std::to_string(state);
}

std::string statusName(uint8_t status)
{
    if (status < DFU_STATUS_COUNT)
        return statusNames[status];
    return "status " + std::to_string(status);
}

bool statusFromName(const std::string &name, uint8_t *status)
{
    for (int code = 0; code < DFU_STATUS_COUNT; ++code) {
        if (name == statusNames[code]) {
            *status = uint8_t(code);
            return true;
        }
    }
    return false;
}

} // namespace simnode
