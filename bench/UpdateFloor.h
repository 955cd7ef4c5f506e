#pragma once
// The least time a DfuSe host can take for an update, on the node's own time
// model: the device's work (erase the sectors the image covers, program the
// blocks, manifest) plus the least traffic that work needs. Every command
// (one erase per sector, one Set Address Pointer) and every data block costs
// its DNLOAD, one GETSTATUS that starts the operation and one that reads its
// result; the leave request costs its zero-length DNLOAD and the one
// GETSTATUS that the node answers before it detaches.

#include "dfu/MemorySector.h"
#include "simnode/NodeDescription.h"

#include <QList>
#include <cstdint>

struct UpdateFloor {
    uint64_t deviceUs = 0;  // erase, program and manifestation
    uint64_t busUs = 0;     // the least traffic
    uint64_t requests = 0;  // control requests in that traffic
    uint64_t erases = 0;    // sectors erased
    uint64_t blocks = 0;    // data blocks of transferSize bytes
    // The least traffic that reads the written blocks back: one Set Address
    // Pointer, an UPLOAD of transferSize per block with consecutive block
    // numbers, one ABORT back to dfuIDLE.
    uint64_t readBackUs = 0;

    uint64_t totalUs() const { return deviceUs + busUs; }

    // For an image of size bytes at address, written in blocks of
    // transferSize (the last one padded) into the sectors of sectors that
    // the update erases, on a node with the given time model.
    static UpdateFloor of(const QList<MemorySector> &sectors, quint32 address, quint32 size,
                          quint16 transferSize, simnode::TimingModel model);
};
