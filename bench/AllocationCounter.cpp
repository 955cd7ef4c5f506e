/*
 * On glibc builds without AddressSanitizer, puts its own malloc, calloc and realloc in front of
 * glibc's. Each passes the requested size to note(), which adds to the host or node counters while
 * counting is enabled, and then forwards the request. Nothing resets the counters, so a
 * measurement is the difference between two snapshots from counts().
 */
#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ARTNET_BENCH_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARTNET_BENCH_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(ARTNET_BENCH_COUNT_ALLOCATIONS) && defined(__GLIBC__)
// glibc's headers define __GLIBC__, not the compiler, so this test must stay below the includes.
#define ARTNET_BENCH_COUNT_ALLOCATIONS 1
#endif
#if !defined(ARTNET_BENCH_COUNT_ALLOCATIONS)
#define ARTNET_BENCH_COUNT_ALLOCATIONS 0
#endif

namespace {

// Plain atomics, constant-initialised: malloc may run before any constructor.
std::atomic<bool> enabled{false};
std::atomic<bool> onNodeSide{false};
std::atomic<uint64_t> hostCalls{0};
std::atomic<uint64_t> hostBytes{0};
std::atomic<uint64_t> nodeCalls{0};
std::atomic<uint64_t> nodeBytes{0};

// Runs inside malloc, so it must not allocate: that would call it again without end.
[[maybe_unused]] void note(size_t bytes)
{
    if (!enabled.load(std::memory_order_relaxed))
        return;
    const bool node = onNodeSide.load(std::memory_order_relaxed);
    (node ? nodeCalls : hostCalls).fetch_add(1, std::memory_order_relaxed);
    (node ? nodeBytes : hostBytes).fetch_add(bytes, std::memory_order_relaxed);
}

} // namespace

#if ARTNET_BENCH_COUNT_ALLOCATIONS
// glibc's allocator under its internal names; free, memalign and the rest stay
// glibc's own, which is the same allocator.
extern "C" {
void *__libc_malloc(size_t size) noexcept;
void *__libc_calloc(size_t count, size_t size) noexcept;
void *__libc_realloc(void *pointer, size_t size) noexcept;

void *malloc(size_t size) noexcept
{
    note(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    note(count * size);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept
{
    // Counts the whole new size, not the growth: going from 100 to 150 bytes adds one call and 150
    // bytes.
    note(size);
    return __libc_realloc(pointer, size);
}
}
#endif

bool AllocationCounter::available()
{
    return ARTNET_BENCH_COUNT_ALLOCATIONS != 0;
}

void AllocationCounter::setEnabled(bool on)
{
    enabled.store(on, std::memory_order_relaxed);
}

void AllocationCounter::setNodeSide(bool nodeSide)
{
    onNodeSide.store(nodeSide, std::memory_order_relaxed);
}

bool AllocationCounter::nodeSide()
{
    return onNodeSide.load(std::memory_order_relaxed);
}

AllocationCounter::Counts AllocationCounter::counts()
{
    // Four separate loads, so the figures belong together only while no other thread allocates.
    Counts c;
    c.hostCalls = hostCalls.load(std::memory_order_relaxed);
    c.hostBytes = hostBytes.load(std::memory_order_relaxed);
    c.nodeCalls = nodeCalls.load(std::memory_order_relaxed);
    c.nodeBytes = nodeBytes.load(std::memory_order_relaxed);
    return c;
}

AllocationCounter::Counts operator-(const AllocationCounter::Counts &a, const AllocationCounter::Counts &b)
{
    // The fields are unsigned, so a must be the later snapshot; swapped operands wrap to huge
    // numbers.
    return {a.hostCalls - b.hostCalls, a.hostBytes - b.hostBytes, a.nodeCalls - b.nodeCalls,
            a.nodeBytes - b.nodeBytes};
}
