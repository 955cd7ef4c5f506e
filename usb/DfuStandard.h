#pragma once
// Wire values of USB DFU 1.1 and ST's DfuSe extension (AN3156, UM0391), and
// the names the standard gives them. Their one home: the host's command layer
// and the simulated device both use them. Standard C++ only.

#include <cstdint>

namespace dfu {

// DFU class requests (USB DFU 1.1, table 3.2), sent to the DFU interface.
constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_UPLOAD = 2;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint8_t DFU_CLRSTATUS = 4;
constexpr uint8_t DFU_GETSTATE = 5;
constexpr uint8_t DFU_ABORT = 6;

// bmRequestType of class requests to an interface.
constexpr uint8_t DFU_REQUEST_OUT = 0x21;
constexpr uint8_t DFU_REQUEST_IN = 0xA1;

// The GETSTATUS reply: bStatus, bwPollTimeout (24 bits), bState, iString (6.1.2).
constexpr int DFU_STATUS_LENGTH = 6;
constexpr uint32_t DFU_MAX_POLL_MS = 0xFFFFFF;

// Functional descriptor bmAttributes bits (USB DFU 1.1, 4.1.3).
constexpr uint8_t DFU_ATTR_CAN_DNLOAD = 0x01;
constexpr uint8_t DFU_ATTR_CAN_UPLOAD = 0x02;
constexpr uint8_t DFU_ATTR_MANIFESTATION_TOLERANT = 0x04;
constexpr uint8_t DFU_ATTR_WILL_DETACH = 0x08;
// bcdDFUVersion of ST's DfuSe devices.
constexpr uint16_t DFU_VERSION_DFUSE = 0x011A;

// Device states (USB DFU 1.1, 6.1.2).
enum State : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};
constexpr int STATE_COUNT = 11;

// Status codes (USB DFU 1.1, 6.1.2).
enum Status : uint8_t {
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};
constexpr int STATUS_COUNT = 16;

// The standard's name of a state ("dfuDNBUSY") or status ("errTARGET");
// null for a value outside the table.
inline const char *stateText(uint8_t state)
{
    static const char *const names[STATE_COUNT] = {
        "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY", "dfuDNLOAD-IDLE",
        "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
    };
    return state < STATE_COUNT ? names[state] : nullptr;
}

inline const char *statusText(uint8_t status)
{
    static const char *const names[STATUS_COUNT] = {
        "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED", "errPROG",
        "errVERIFY", "errADDRESS", "errNOTDONE", "errFIRMWARE", "errVENDOR", "errUSBR", "errPOR",
        "errUNKNOWN", "errSTALLEDPKT",
    };
    return status < STATUS_COUNT ? names[status] : nullptr;
}

// DfuSe commands: byte 0 of a DNLOAD with wValue 0 (AN3156, 6.1; UM0391).
constexpr uint8_t DFUSE_CMD_GET_COMMANDS = 0x00;
constexpr uint8_t DFUSE_CMD_SET_ADDRESS_POINTER = 0x21;
constexpr uint8_t DFUSE_CMD_ERASE = 0x41;
constexpr uint8_t DFUSE_CMD_READ_UNPROTECT = 0x92;
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;    // wValue of a command download / Get Commands
constexpr uint16_t DFUSE_FIRST_DATA_BLOCK = 2; // wValue of the block at the address pointer
constexpr int DFUSE_COMMAND_LENGTH = 5;        // command byte + 32-bit little-endian address

} // namespace dfu
