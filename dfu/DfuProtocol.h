#pragma once
// Protocol constants of USB DFU 1.1 and ST's DfuSe extension (AN3156, UM0391).
// This is their one home in the host code.

#include <QString>
#include <QtGlobal>

namespace dfu {

// DFU class requests (USB DFU 1.1, table 3.2).
constexpr quint8 DFU_DETACH = 0;
constexpr quint8 DFU_DNLOAD = 1;
constexpr quint8 DFU_UPLOAD = 2;
constexpr quint8 DFU_GETSTATUS = 3;
constexpr quint8 DFU_CLRSTATUS = 4;
constexpr quint8 DFU_GETSTATE = 5;
constexpr quint8 DFU_ABORT = 6;

// bmRequestType of class requests to an interface.
constexpr quint8 DFU_REQUEST_OUT = 0x21;
constexpr quint8 DFU_REQUEST_IN = 0xA1;

// Device states (USB DFU 1.1, 6.1.2).
enum State : quint8 {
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

// Status codes (USB DFU 1.1, 6.1.2).
enum Status : quint8 {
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

// "dfuIDLE", "dfuDNBUSY", ...; "state N" for values outside the table.
QString stateName(quint8 state);
// "OK", "errTARGET", ...; "status N" for values outside the table.
QString statusName(quint8 status);
// A short description of a status for the user ("address outside the memory map", ...).
QString statusDescription(quint8 status);

// DfuSe commands: the first byte of a DNLOAD with wValue 0 (AN3156, 6.1).
constexpr quint8 DFUSE_CMD_GET_COMMANDS = 0x00;
constexpr quint8 DFUSE_CMD_SET_ADDRESS_POINTER = 0x21;
constexpr quint8 DFUSE_CMD_ERASE = 0x41;
constexpr quint8 DFUSE_CMD_READ_UNPROTECT = 0x92;
constexpr quint16 DFUSE_COMMAND_BLOCK = 0;  // wValue of a command download
constexpr quint16 DFUSE_FIRST_DATA_BLOCK = 2; // wValue of the block at the address pointer
constexpr int DFUSE_COMMAND_LENGTH = 5;     // command byte + 32-bit little-endian address

// The alternate setting that holds the node's identity text on Zemvar's own bootloader.
constexpr quint8 ZEMVAR_INFO_ALTERNATE = 1;

} // namespace dfu
