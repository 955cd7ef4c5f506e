#pragma once
// Counts heap allocations (malloc, calloc, realloc, and everything built on
// them: operator new, QByteArray, QString) made by this process, split into
// two sides: the updater's own ("host") and those made while a simulated
// node handles a request ("node"), which a real node would not cost the host.
//
// Counting replaces glibc's malloc entry points in the benchmark program and
// forwards to glibc's own allocator. Builds with AddressSanitizer keep the
// sanitizer's allocator instead; there available() is false and the counts
// stay zero.
//
// The counts are process-wide and not tied to a thread; the benchmark runs
// the update on one thread and nothing else allocates meanwhile.

#include <cstdint>

class AllocationCounter {
public:
    struct Counts {
        uint64_t hostCalls = 0;
        uint64_t hostBytes = 0;
        uint64_t nodeCalls = 0;
        uint64_t nodeBytes = 0;
    };

    // True when this build counts allocations at all.
    static bool available();
    // Counting is off until enabled; it costs two relaxed atomic adds per call.
    static void setEnabled(bool enabled);
    // While true, allocations count on the node side.
    static void setNodeSide(bool nodeSide);
    static bool nodeSide();
    static Counts counts();
};

// Counts::operator- for the change between two snapshots.
AllocationCounter::Counts operator-(const AllocationCounter::Counts &a, const AllocationCounter::Counts &b);
