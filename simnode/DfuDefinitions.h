#pragma once
// USB, DFU 1.1 and DfuSe constants as the simulated device sees them. The
// node is a separate, Qt-free library, so it keeps its own copy of the wire
// values here (their one home on the device side).

#include <cstdint>
#include <string>

namespace simnode {

// Standard requests (USB 2.0, 9.4) and descriptor types (USB 2.0, 9.4.3).
constexpr uint8_t USB_REQ_GET_STATUS = 0x00;
constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 0x06;
constexpr uint8_t USB_REQ_GET_CONFIGURATION = 0x08;
constexpr uint8_t USB_REQ_SET_CONFIGURATION = 0x09;
constexpr uint8_t USB_REQ_GET_INTERFACE = 0x0A;
constexpr uint8_t USB_REQ_SET_INTERFACE = 0x0B;

constexpr uint8_t USB_DT_DEVICE = 0x01;
constexpr uint8_t USB_DT_CONFIG = 0x02;
constexpr uint8_t USB_DT_STRING = 0x03;
constexpr uint8_t USB_DT_INTERFACE = 0x04;
constexpr uint8_t USB_DT_DFU_FUNCTIONAL = 0x21; // USB DFU 1.1, 4.1.3

// bmRequestType: bit 7 direction (1 = device to host), bits 6..5 type, 4..0 recipient.
constexpr uint8_t USB_DIR_IN = 0x80;
constexpr uint8_t USB_TYPE_MASK = 0x60;
constexpr uint8_t USB_TYPE_STANDARD = 0x00;
constexpr uint8_t USB_TYPE_CLASS = 0x20;
constexpr uint8_t USB_RECIP_MASK = 0x1F;
constexpr uint8_t USB_RECIP_DEVICE = 0x00;
constexpr uint8_t USB_RECIP_INTERFACE = 0x01;

// DFU class requests (USB DFU 1.1, table 3.2), sent to the DFU interface.
constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_UPLOAD = 2;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint8_t DFU_CLRSTATUS = 4;
constexpr uint8_t DFU_GETSTATE = 5;
constexpr uint8_t DFU_ABORT = 6;
constexpr uint8_t DFU_REQUEST_OUT = 0x21;
constexpr uint8_t DFU_REQUEST_IN = 0xA1;
constexpr uint8_t DFU_INTERFACE = 0;       // the node has exactly one interface
constexpr int DFU_STATUS_LENGTH = 6;       // GETSTATUS reply (USB DFU 1.1, 6.1.2)
constexpr uint32_t DFU_MAX_POLL_MS = 0xFFFFFF; // bwPollTimeout is 24 bits wide

// Functional descriptor bmAttributes bits (USB DFU 1.1, 4.1.3).
constexpr uint8_t DFU_ATTR_CAN_DNLOAD = 0x01;
constexpr uint8_t DFU_ATTR_CAN_UPLOAD = 0x02;
constexpr uint8_t DFU_ATTR_MANIFESTATION_TOLERANT = 0x04;
constexpr uint8_t DFU_ATTR_WILL_DETACH = 0x08;
constexpr uint16_t DFU_VERSION_DFUSE = 0x011A; // bcdDFUVersion of ST's DfuSe devices

// Device states (USB DFU 1.1, 6.1.2).
enum DfuState : uint8_t {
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
enum DfuStatus : uint8_t {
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
constexpr int DFU_STATUS_COUNT = 16;

// DfuSe commands: byte 0 of a DNLOAD with wValue 0 (AN3156, 6.1; UM0391).
constexpr uint8_t DFUSE_CMD_GET_COMMANDS = 0x00;
constexpr uint8_t DFUSE_CMD_SET_ADDRESS_POINTER = 0x21;
constexpr uint8_t DFUSE_CMD_ERASE = 0x41;
constexpr uint8_t DFUSE_CMD_READ_UNPROTECT = 0x92;
constexpr uint16_t DFUSE_COMMAND_BLOCK = 0;    // wValue of a command download / Get Commands
constexpr uint16_t DFUSE_FIRST_DATA_BLOCK = 2; // wValue of the block at the address pointer
constexpr int DFUSE_ADDRESS_COMMAND_LENGTH = 5; // command byte + 32-bit little-endian address
constexpr uint32_t DFUSE_DEFAULT_POINTER = 0x08000000; // start of STM32 flash

// "dfuIDLE", "dfuDNBUSY", ...; "state N" outside the table.
std::string stateName(uint8_t state);
// "OK", "errTARGET", ...; "status N" outside the table.
std::string statusName(uint8_t status);
// The status whose name is given ("errWRITE"); false when no status has that name.
bool statusFromName(const std::string &name, uint8_t *status);

} // namespace simnode
