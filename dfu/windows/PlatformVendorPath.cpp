/*
 * Tries to load the vendor library and returns a SetupApiDriverPath that carries either the
 * library or the reason it is missing.
 */
#include "dfu/PlatformVendorPath.h"

#include "dfu/StdfuDllLibrary.h"
#include "dfu/windows/SetupApiDriverPath.h"
#include "dfu/windows/VendorDll.h"

PlatformVendorPath platformVendorPath(const QString &libraryPath)
{
    const QString named = libraryPath.isEmpty() ? qEnvironmentVariable(VENDOR_LIBRARY_VARIABLE) : libraryPath;
    VendorDllLoad load = loadVendorDll(named);
    auto path = std::make_shared<SetupApiDriverPath>();
    PlatformVendorPath platform;
    if (load.loaded) {
        path->library = std::make_shared<StdfuDllLibrary>(std::move(load.functions));
    } else {
        path->libraryProblem = load.problem.isEmpty()
            ? QStringLiteral("STDFU.dll is not beside this program")
            : load.problem;
        // Reported as an error only when a library was named, by argument or environment variable;
        // otherwise libraryProblem alone records it.
        if (!named.isEmpty())
            platform.error = load.problem;
    }
    platform.path = std::move(path);
    return platform;
}
