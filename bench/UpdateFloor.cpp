#include "bench/UpdateFloor.h"

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "simnode/DfuDefinitions.h"
#include "simnode/NodeTiming.h"

namespace {

// A command or block: its DNLOAD, then the GETSTATUS that starts it and the
// GETSTATUS that reads its result.
void addStep(UpdateFloor &floor, const simnode::NodeTiming &timing, uint32_t dnloadBytes)
{
    floor.busUs += timing.transferUs(dnloadBytes) + 2 * timing.transferUs(simnode::DFU_STATUS_LENGTH);
    floor.requests += 3;
}

} // namespace

UpdateFloor UpdateFloor::of(const QList<MemorySector> &sectors, quint32 address, quint32 size,
                            quint16 transferSize, simnode::TimingModel model)
{
    const simnode::NodeTiming timing(model);
    UpdateFloor floor;
    DfuImage image;
    image.address = address;
    image.size = size;
    // The sectors the update erases, by the update's own rule.
    for (const MemorySector &sector : DfuFirmware::imageSectors(sectors, transferSize, image)) {
        floor.deviceUs += timing.eraseUs(sector.size);
        addStep(floor, timing, dfu::DFUSE_COMMAND_LENGTH);
        ++floor.erases;
    }
    addStep(floor, timing, dfu::DFUSE_COMMAND_LENGTH); // Set Address Pointer
    floor.blocks = dfu::blockCount(size, transferSize);
    for (uint64_t i = 0; i < floor.blocks; ++i) {
        floor.deviceUs += timing.programUs(transferSize);
        addStep(floor, timing, transferSize);
    }
    // Leave: the node keeps the pointer at the image, so no second Set Address Pointer.
    floor.busUs += timing.transferUs(0) + timing.transferUs(simnode::DFU_STATUS_LENGTH);
    floor.requests += 2;
    floor.deviceUs += timing.manifestUs();

    floor.readBackUs = timing.transferUs(dfu::DFUSE_COMMAND_LENGTH) + 2 * timing.transferUs(simnode::DFU_STATUS_LENGTH)
        + floor.blocks * timing.transferUs(transferSize) + timing.transferUs(0);
    return floor;
}
