#pragma once
// Turns the measurements into the rows of the table, with the targets the
// updater is held to. Every figure of the modelled sections comes from the
// simulated node's virtual clock, so it does not depend on this machine.

#include "bench/BenchJob.h"
#include "bench/BenchTable.h"
#include "bench/ExternalUpdate.h"
#include "bench/InProcessUpdate.h"
#include "bench/IdleRun.h"
#include "bench/StartupRun.h"

#include <string>

// Whole-program runs of artnet-dfu flash and dfu-util on a node with no
// modelled waits, each the run of median CPU time: a large and a small
// image, whose difference is the cost of the further MiB.
struct ToolHost {
    ExternalUpdate oursLarge, oursSmall, peerLarge, peerSmall;
    double largeMiB = 0;
    double smallMiB = 0;
};

class BenchReport {
public:
    explicit BenchReport(BenchTable &table)
        : table_(table)
    {
    }

    // One update job: our figures, the floor, dfu-util's (when it ran).
    // floorTarget: hold total / floor to the target (the reference job).
    void addUpdateJob(const BenchJob &job, const InProcessUpdate &ours, const ExternalUpdate &dfuUtil,
                      bool floorTarget);
    // artnet-dfu flash with and without --verify on the job whose floor is given.
    void addVerify(const ExternalUpdate &plain, const ExternalUpdate &verified, const UpdateFloor &floor);
    // Host cost of the reference update (the run of median CPU time of
    // several); the smaller update shows what each further block costs.
    // flash is artnet-dfu's run of the reference job.
    void addHost(const InProcessUpdate &reference, int runs, const InProcessUpdate &smaller,
                 const ExternalUpdate &flash);
    void addStartup(const StartupRun &startup, int runs);
    void addIdle(const IdleRun &idle);
    // artnet-dfu flash (the lean sequence) on one job, against the floor and
    // dfu-util on the same node and clock; a limit of 0 holds no target.
    void addToolJob(const BenchJob &job, const UpdateFloor &floor, const ExternalUpdate &tool,
                    const ExternalUpdate &dfuUtil, double floorLimit, double peerLimit);
    // Re-flashes of the reference image on a node that holds it already: in
    // full, with --skip-unchanged, and with --skip-unchanged of an image
    // that differs in one 16 KiB sector or in one 128 KiB sector. The
    // latter's least time is the least read-back of the whole image
    // (imageFloor) and the floor of writing that one sector (sectorFloor).
    void addReflash(const ExternalUpdate &full, const ExternalUpdate &unchanged, const ExternalUpdate &smallChanged,
                    const ExternalUpdate &largeChanged, const UpdateFloor &imageFloor,
                    const UpdateFloor &sectorFloor);
    // CPU time and peak memory of artnet-dfu flash and of dfu-util, each
    // process with its simulated node: per MiB of the large job, for the
    // small job (mostly start-up), and per further MiB.
    void addToolHost(const ToolHost &host, int runs);

private:
    void addRequests(const std::string &section, const NodeTotals &node, uint64_t floorRequests);
    void addAllocations(const InProcessUpdate &reference, const InProcessUpdate &smaller);
    void add(const std::string &section, const std::string &figure, double value, const std::string &unit,
             int decimals, const std::string &note = std::string());
    // A row held to value >= limit.
    void addAtLeast(const std::string &section, const std::string &figure, double value, int decimals, double limit);
    // A row held to value <= limit.
    void addHeld(const std::string &section, const std::string &figure, double value, const std::string &unit,
                 int decimals, double limit, const std::string &note = std::string());

    BenchTable &table_;
};
