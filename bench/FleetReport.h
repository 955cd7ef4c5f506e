#pragma once
// The "fleet" section of the table: flash --all of many nodes against one
// node, in wall time, and the host's CPU share, in process and over the
// virtual USB bus.

#include "bench/BenchTable.h"
#include "bench/FleetRun.h"

class FleetReport {
public:
    explicit FleetReport(BenchTable &table)
        : table_(table)
    {
    }

    // one and many: the same job on one node and on many, the same way
    // (in process or over the bus).
    void add(const FleetRun &one, const FleetRun &many, double scale);

private:
    BenchTable &table_;
};
