#pragma once
// Tests that cannot run under wine say so and skip there; on Windows itself
// and on Linux they run.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// Whether this Windows program runs under wine rather than on Windows.
inline bool runsUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Under wine a UDP socket bound to one loopback address (127.0.0.x) is bound
// to every address instead, so the simulated Art-Net nodes and the poller of
// one process share port 6454 and the poll never reaches a node. Windows
// binds the address it is given; scripts/windows polls a Linux artnet-rig
// from the Windows program instead.
#define SKIP_IN_PROCESS_ARTNET_UNDER_WINE()                                                                        \
    do {                                                                                                           \
        if (runsUnderWine())                                                                                       \
            QSKIP("wine binds a socket for 127.0.0.x to every address: simulated Art-Net nodes in the poller's "  \
                  "process cannot be reached (scripts/windows polls a Linux rig instead)");                        \
    } while (false)
