#pragma once
// The platform's second way to nodes in DFU mode, beside libusb. Windows:
// SetupAPI and the chip maker's STDFU.dll (dfu/windows/); elsewhere none,
// libusb alone (dfu/PlatformVendorPathNone.cpp). CMake builds one of the two.

#include "dfu/VendorDriverPath.h"

#include <QString>
#include <memory>

// The environment variable that names STDFU.dll (a file, or the folder
// holding it) for both programs.
constexpr const char *VENDOR_LIBRARY_VARIABLE = "ARTNET_DFU_VENDOR_LIBRARY";

struct PlatformVendorPath {
    std::shared_ptr<VendorDriverPath> path; // null where the platform has none
    // Why a library the user named (libraryPath or the variable) could not be
    // loaded; empty otherwise. Without a named one, the program's own folder
    // is tried, and what failed there shows on the devices it would serve.
    QString error;
};

PlatformVendorPath platformVendorPath(const QString &libraryPath);
