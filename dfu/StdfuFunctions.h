#pragma once
// The chip maker's STDFU.dll as this program calls it: our own declarations
// of the ten functions (and the optional ABORT), one pointer type each, and
// the table that a loader fills by name. Every function returns a 32-bit code,
// STDFU_NOERROR (0x12340000) being success. The first argument of every
// function but STDFU_Open is the address of the library's device handle.
//
// Integer arguments are passed as 32-bit values: on x64 they travel in
// registers, and a 32-bit value with its upper bits zero reads correctly
// whether the library takes a 16-bit or a 32-bit argument there.
//
// Plain C types only, so that a stand-in library of the tests is built from
// these same declarations.

#include <cstdint>
#include <memory>

#if defined(_WIN32) && !defined(_WIN64)
#define STDFU_CALL __stdcall // 32-bit Windows: the library's functions are stdcall
#else
#define STDFU_CALL // x64 has one calling convention
#endif

extern "C" {
typedef uint32_t(STDFU_CALL *StdfuOpenFn)(char *path, void **handle);
typedef uint32_t(STDFU_CALL *StdfuGetDeviceDescriptorFn)(void **handle, void *descriptor);
typedef uint32_t(STDFU_CALL *StdfuGetDfuDescriptorFn)(void **handle, uint32_t *interfaceNumber,
                                                      uint32_t *alternateSettings, void *descriptor);
typedef uint32_t(STDFU_CALL *StdfuGetInterfaceDescriptorFn)(void **handle, uint32_t configuration,
                                                            uint32_t interfaceNumber,
                                                            uint32_t alternateSetting, void *descriptor);
typedef uint32_t(STDFU_CALL *StdfuGetStringDescriptorFn)(void **handle, uint32_t index, char *buffer,
                                                         uint32_t length);
typedef uint32_t(STDFU_CALL *StdfuSelectCurrentConfigurationFn)(void **handle, uint32_t configuration,
                                                                uint32_t interfaceNumber,
                                                                uint32_t alternateSetting);
typedef uint32_t(STDFU_CALL *StdfuTransferFn)(void **handle, uint8_t *buffer, uint32_t length,
                                              uint32_t blockNumber);
typedef uint32_t(STDFU_CALL *StdfuGetstatusFn)(void **handle, void *status);
typedef uint32_t(STDFU_CALL *StdfuRequestFn)(void **handle);
}

// The GETSTATUS record the library fills: the 6-byte payload of DFU 1.1
// (6.1.2): bStatus, bwPollTimeout (3 bytes, little-endian), bState, iString.
constexpr int STDFU_STATUS_BYTES = 6;

// The functions of one loaded library. module keeps the library loaded for
// as long as any table or handle refers to it.
struct StdfuFunctions {
    StdfuOpenFn open = nullptr;
    StdfuGetDeviceDescriptorFn getDeviceDescriptor = nullptr;
    StdfuGetDfuDescriptorFn getDfuDescriptor = nullptr;
    StdfuGetInterfaceDescriptorFn getInterfaceDescriptor = nullptr;
    StdfuGetStringDescriptorFn getStringDescriptor = nullptr;
    StdfuSelectCurrentConfigurationFn selectCurrentConfiguration = nullptr;
    StdfuTransferFn dnload = nullptr;
    StdfuTransferFn upload = nullptr;
    StdfuGetstatusFn getstatus = nullptr;
    StdfuRequestFn clrstatus = nullptr;
    // Not one of the ten: used when the library has it, else ABORT is
    // answered STDFU_NOTIMPLEMENTED.
    StdfuRequestFn abort = nullptr;
    std::shared_ptr<void> module;
};
