#pragma once
// Gives a simulated node an application to start after its leave: a vector
// table at an address of its flash, as DfuFileMaker::runnable() writes one.

#include "dfu/DfuBackend.h"

#include <QtGlobal>

namespace NodeApplication {
// Into node index of the simulated nodes backend runs over; false when
// backend has no simulated node there.
bool install(const DfuBackend &backend, int index, quint32 address);
} // namespace NodeApplication
