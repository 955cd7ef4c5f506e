/*
 * Computes modelled durations from fixed rates and, for sector erases, from a table of points;
 * under any model but Stm32f405 they are all 0.
 */
#include "simnode/NodeTiming.h"

namespace simnode {

namespace {
struct ErasePoint {
    uint64_t bytes;
    uint64_t us;
};
// DS8626 Table 40, typical, x32 parallelism.
constexpr ErasePoint erasePoints[] = {
    {0, 0},
    {16 * 1024, 250000},
    {64 * 1024, 550000},
    {128 * 1024, 1000000},
};
constexpr size_t erasePointCount = sizeof(erasePoints) / sizeof(erasePoints[0]);
} // namespace

NodeTiming::NodeTiming(TimingModel model)
    : enabled_(model == TimingModel::Stm32f405)
{
}

uint64_t NodeTiming::transferUs(uint32_t dataBytes) const
{
    return enabled_ ? REQUEST_US + BYTE_US * dataBytes : 0;
}

uint64_t NodeTiming::eraseUs(uint32_t sectorBytes) const
{
    if (!enabled_)
        return 0;
    // Starting at 1 leaves a point below, and stopping at the last index keeps larger sizes on the
    // final line. For 32 KB, upper ends at 2: 250000 + 16384 * 300000 / 49152 = 350000 us.
    size_t upper = 1;
    while (upper + 1 < erasePointCount && erasePoints[upper].bytes < sectorBytes)
        ++upper;
    const ErasePoint &a = erasePoints[upper - 1];
    const ErasePoint &b = erasePoints[upper];
    // On the line through a and b; beyond the last point it continues.
    return a.us + (uint64_t(sectorBytes) - a.bytes) * (b.us - a.us) / (b.bytes - a.bytes);
}

uint64_t NodeTiming::massEraseUs() const
{
    return enabled_ ? MASS_ERASE_US : 0;
}

uint64_t NodeTiming::programUs(uint32_t bytes) const
{
    // Widened before adding 3, so lengths near the 32-bit limit cannot wrap; 5 bytes make 2 words,
    // 32 us.
    return enabled_ ? (uint64_t(bytes) + 3) / 4 * WORD_PROGRAM_US : 0;
}

uint64_t NodeTiming::manifestUs() const
{
    return enabled_ ? MANIFEST_US : 0;
}

} // namespace simnode
