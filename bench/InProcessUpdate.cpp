/*
 * Runs one update job against a simulated node inside this process and gathers its figures. The
 * updater reaches the node through a metering wrapper, so the node's share can be told apart from
 * the host's. Each cost is the difference of a running counter read before and after the measured
 * call. Scan and open come first, because the floor needs the opened device's sectors and transfer
 * size.
 */
#include "bench/InProcessUpdate.h"

#include "bench/ChildProcess.h"
#include "bench/MeteredTransport.h"
#include "dfu/DfuFirmware.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <sys/resource.h>

namespace {

uint64_t processCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
    // narrower type.
    const auto us = [](const timeval &t) { return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Allocations made by f, on either side.
template <typename F>
AllocationCounter::Counts allocationsOf(F f)
{
    // The counters run on from earlier measurements, so the result is a difference. Counting ends
    // switched off whatever it was before, so f must not call allocationsOf itself.
    const AllocationCounter::Counts before = AllocationCounter::counts();
    AllocationCounter::setEnabled(true);
    f();
    AllocationCounter::setEnabled(false);
    return AllocationCounter::counts() - before;
}

} // namespace

InProcessUpdate InProcessUpdate::run(const BenchJob &job, const QString &dfuPath)
{
    InProcessUpdate result;
    std::string error;
    const std::shared_ptr<SimulatedTransport> nodes = SimulatedTransport::create(job.personality, &error);
    if (!nodes) {
        result.error = QString::fromStdString(error);
        return result;
    }
    const auto metered = std::make_shared<MeteredTransport>(nodes);
    DfuFirmware firmware(DfuBackend::overTransport(metered, QStringLiteral("benchmark")));
    DfuDevice device;
    if (firmware.ScanDevices() < 1 || !firmware.OpenDevice(device, 0)) {
        result.error = QStringLiteral("the simulated node could not be opened: %1").arg(firmware.lastError());
        return result;
    }
    result.transferSize = device.transferSize;
    result.floor = UpdateFloor::of(device.sectors, job.address, job.size, device.transferSize,
                                   nodes->node(0)->config().timing);

    // The image lives inside the lambda, so it is also destroyed while counting is on.
    result.loadAllocations = allocationsOf([&] {
        DfuImage image;
        firmware.LoadDfuFile(dfuPath, image);
    });

    // Process CPU is read first here and last below, so its interval encloses the node's, which
    // hostCpuUs() subtracts from it.
    const uint64_t cpuBefore = processCpuUs();
    const uint64_t nodeCpuBefore = metered->nodeCpuNs();
    const uint64_t wallBefore = ChildProcess::monotonicNs();
    result.allocations = allocationsOf([&] { result.ok = firmware.UpdateFirmware(device, dfuPath, true); });
    result.wallUs = (ChildProcess::monotonicNs() - wallBefore) / 1000;
    result.nodeCpuUs = (metered->nodeCpuNs() - nodeCpuBefore) / 1000;
    result.cpuUs = processCpuUs() - cpuBefore;
    if (!result.ok)
        result.error = firmware.lastError();

    const simnode::SimulatedNode &node = *nodes->node(0);
    // This also runs after a failed update, so the node's counts are filled in then too;
    // unreadable statistics turn even a successful update into a failure.
    if (!NodeTotals::fromJson(node.stats().toJson(node.config().serial, node.virtualTimeUs()), &result.node,
                              &error)) {
        result.ok = false;
        result.error = QString::fromStdString(error);
    }
    return result;
}
