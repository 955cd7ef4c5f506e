#pragma once
// Loads the chip maker's STDFU.dll at run time (the programs never link it:
// they start without it) and resolves its functions by name.
//
// Where it looks: the path the user named (a file, or the folder holding
// STDFU.dll) and nothing else when one is named; otherwise STDFU.dll in the
// program's own folder. The DLL is loaded from its full path with
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, so that
// the companion DLL shipped beside it is found there.
// Windows only; called from the thread that builds the device layers.

#include "dfu/StdfuFunctions.h"

#include <QString>

struct VendorDllLoad {
    bool loaded = false;
    StdfuFunctions functions; // filled when loaded
    QString path;             // the file tried; empty when none was
    // Why it was not loaded, in words for the user (not found, its companion
    // missing, not a 64-bit DLL, a function missing, named); empty when loaded.
    QString problem;
};

// named: the user's path; empty to look in the program's folder.
VendorDllLoad loadVendorDll(const QString &named);
