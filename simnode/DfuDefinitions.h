#pragma once
// USB and DFU constants as the simulated device sees them.

#include "usb/DfuStandard.h"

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

// DFU 1.1 and DfuSe wire values (requests, states, statuses, commands) come
// from the one definition that host and device share.
using namespace dfu;
using DfuState = dfu::State;
using DfuStatus = dfu::Status;

constexpr uint8_t DFU_INTERFACE = 0;                   // the node has exactly one interface
constexpr uint32_t DFUSE_DEFAULT_POINTER = 0x08000000; // start of STM32 flash

// "dfuIDLE", "dfuDNBUSY", ...; "state N" outside the table.
std::string stateName(uint8_t state);
// "OK", "errTARGET", ...; "status N" outside the table.
std::string statusName(uint8_t status);
// The status whose name is given ("errWRITE"); false when no status has that name.
bool statusFromName(const std::string &name, uint8_t *status);

} // namespace simnode
