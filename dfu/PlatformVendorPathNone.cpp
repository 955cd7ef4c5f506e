/*
 * Serves platforms with no second way: null path, empty error.
 */
#include "dfu/PlatformVendorPath.h"

PlatformVendorPath platformVendorPath(const QString &)
{
    return {};
}
