/*
 * Turns the results of benchmark runs into table rows: times, traffic, CPU and memory, with ratios
 * to a computed floor and to dfu-util. Each group of results has its own function, which writes a
 * "missing" row and leaves out the figures that depend on a failed run. Rows are built by add for
 * plain figures, by addHeld for figures with an upper limit and by addAtLeast for those with a
 * lower one, and go to table_ in the order of the calls. Times come in as microseconds and are
 * converted just before a row is made.
 */
#include "bench/BenchReport.h"

#include "simnode/DfuDefinitions.h"
#include "simnode/NodeTiming.h"

#include <cstdio>

namespace {

// Targets the updater is held to.
constexpr double FLOOR_RATIO_TARGET = 1.25;   // reference job total / floor
constexpr double PEER_RATIO_TARGET = 1.0;     // our total / dfu-util's
constexpr double HOST_CPU_PERCENT_TARGET = 2; // updater CPU / modelled total
constexpr double ALLOCATIONS_PER_BLOCK_TARGET = 1; // at most the block itself
constexpr double WINDOW_SHOWN_MS_TARGET = 300;
constexpr double WINDOW_RESIDENT_MB_TARGET = 60;
// An idle window that lists the devices every 500 ms: share of one core, in percent.
constexpr double IDLE_CPU_SHARE_TARGET = 0.5;

// Request names shown first, in this order; any others follow by name.
const char *const MAIN_REQUESTS[] = {"DNLOAD", "GETSTATUS", "CLRSTATUS", "UPLOAD"};

constexpr double MIB = 1024.0 * 1024.0;
// Memory is shown in decimal megabytes while image sizes use MIB. Resident sizes arrive in KiB, so
// they are multiplied by 1024 first: 58594 KiB is 60000256 bytes, shown as 60.0 MB.
constexpr double MB = 1e6;

double seconds(uint64_t us)
{
    return double(us) / 1e6;
}

// The format must have exactly one conversion, for a double; it is passed on as a variable, so a
// mismatch is easily overlooked. Text beyond 63 characters is cut. Notes with two values join two
// calls.
std::string printed(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Prints the limit with the decimals of the figure it belongs to, so the two line up: 300 with
// unit "ms" and no decimals gives "<= 300 ms", 1.25 without a unit and with two decimals gives "<=
// 1.25". A limit with more digits than that is shown rounded.
std::string limitText(double limit, const std::string &unit, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "<= %.*f%s%s", decimals, limit, unit.empty() ? "" : " ", unit.c_str());
    return text;
}

// How many requests each command or block takes: the DNLOAD itself and the
// status traffic around it.
double requestsPerDnload(const NodeTotals &node)
{
    // 100 DNLOAD with 200 GETSTATUS and no CLRSTATUS give 3.00, the floor's own figure. Without a
    // DNLOAD the result is 0 instead of a division by zero.
    const uint64_t dnloads = node.count("DNLOAD");
    return dnloads ? double(dnloads + node.count("GETSTATUS") + node.count("CLRSTATUS")) / double(dnloads) : 0;
}

// Bus time of the status requests beyond the two GETSTATUS per DNLOAD that
// the floor allows, on the node's time model.
uint64_t extraStatusUs(const NodeTotals &node)
{
    // The model is fixed here and not taken from the job; it is the one addUpdateJob names in its
    // image row.
    const simnode::NodeTiming timing(simnode::TimingModel::Stm32f405);
    const uint64_t allowed = 2 * node.count("DNLOAD");
    const uint64_t statuses = node.count("GETSTATUS");
    // The counts are unsigned, so the surplus is taken only when there is one: for 100 DNLOAD, 205
    // GETSTATUS leave 5 to charge and 190 leave none. A CLRSTATUS is charged in full, as a
    // transfer without data.
    return (statuses > allowed ? statuses - allowed : 0) * timing.transferUs(simnode::DFU_STATUS_LENGTH)
        + node.count("CLRSTATUS") * timing.transferUs(0);
}

} // namespace

// Sets neither target nor met, so the row stays a plain figure that is not judged.
void BenchReport::add(const std::string &section, const std::string &figure, double value,
                      const std::string &unit, int decimals, const std::string &note)
{
    BenchTable::Row row;
    row.section = section;
    row.figure = figure;
    row.value = value;
    row.unit = unit;
    row.decimals = decimals;
    row.note = note;
    table_.add(std::move(row));
}

void BenchReport::addHeld(const std::string &section, const std::string &figure, double value,
                          const std::string &unit, int decimals, double limit, const std::string &note)
{
    BenchTable::Row row;
    row.section = section;
    row.figure = figure;
    row.value = value;
    row.unit = unit;
    row.decimals = decimals;
    row.target = limitText(limit, unit, decimals);
    // Compares the unrounded value, and the limit itself still passes. With two decimals, 1.254
    // held to 1.25 is missed although both round to the same text. A NaN compares false and so
    // counts as missed.
    row.met = value <= limit;
    row.note = note;
    table_.add(std::move(row));
}

void BenchReport::addRequests(const std::string &section, const NodeTotals &node, uint64_t floorRequests)
{
    // These rows are written whatever the count, so the sections of different jobs keep the same
    // leading rows.
    for (const char *name : MAIN_REQUESTS)
        add(section, std::string("requests ") + name, double(node.count(name)), "", 0);
    // The second pass skips the names already written above; without that check a main request
    // would get two rows.
    for (const auto &kind : node.requests) {
        bool shown = false;
        for (const char *name : MAIN_REQUESTS)
            shown = shown || kind.first == name;
        if (!shown)
            add(section, "requests " + kind.first, double(kind.second), "", 0);
    }
    // The total covers every kind of request, so it is set against the floor's number of requests.
    // Stalls are mentioned only when there were some.
    add(section, "requests, all", double(node.totalRequests), "", 0,
        "floor " + std::to_string(floorRequests) + (node.stalls ? ", " + std::to_string(node.stalls) + " stalled" : ""));
}

// The two runs fail separately. If ours failed, only the image row and a missing row appear; if
// only dfu-util failed, our own figures stay and just the comparison is missing. floorTarget
// decides whether the ratio to the floor is judged or merely shown.
void BenchReport::addUpdateJob(const BenchJob &job, const InProcessUpdate &ours, const ExternalUpdate &dfuUtil,
                               bool floorTarget)
{
    const std::string s = job.key.toStdString();
    add(s, "image", job.size / 1024.0, "KiB", 0, job.title().toStdString() + ", timing stm32f405");
    if (!ours.ok) {
        table_.addMissing(s, "update", "the update failed: " + ours.error.toStdString());
        return;
    }
    const NodeTotals &node = ours.node;
    const UpdateFloor &floor = ours.floor;
    addRequests(s, node, floor.requests);
    // Stays empty when dfu-util failed, so the note below then ends after the floor's figure.
    std::string peerSteps;
    if (dfuUtil.ok)
        peerSteps = printed("; dfu-util %.2f", requestsPerDnload(dfuUtil.node));
    add(s, "requests per DNLOAD", requestsPerDnload(node), "", 2,
        "DNLOAD, GETSTATUS and CLRSTATUS per DNLOAD; the floor has 3" + peerSteps);
    add(s, "bytes to host", double(node.bytesToHost), "", 0);
    add(s, "bytes from host", double(node.bytesFromHost), "", 0);
    add(s, "device time", seconds(node.deviceTimeUs), "s", 3);
    add(s, "bus time", seconds(node.busTimeUs), "s", 3);
    add(s, "total", seconds(node.totalUs), "s", 3, "scan, open and update, on the node's clock");
    add(s, "floor", seconds(floor.totalUs()), "s", 3,
        printed("device %.3f s + least traffic ", seconds(floor.deviceUs)) + printed("%.3f s", seconds(floor.busUs)));
    add(s, "status traffic beyond the floor's", seconds(extraStatusUs(node)), "s", 3,
        "GETSTATUS beyond two per DNLOAD, and every CLRSTATUS");
    // Both times are on the node's clock, so the speed of this computer's CPU is not compared
    // directly. The floor must not be zero. A total of 5.0 s over a floor of 4.0 s gives 1.25,
    // which just meets the target.
    const double floorRatio = double(node.totalUs) / double(floor.totalUs());
    if (floorTarget)
        addHeld(s, "total / floor", floorRatio, "", 2, FLOOR_RATIO_TARGET);
    else
        add(s, "total / floor", floorRatio, "", 2);
    if (!dfuUtil.ok) {
        table_.addMissing(s, "dfu-util total", dfuUtil.error.toStdString());
        return;
    }
    add(s, "dfu-util total", seconds(dfuUtil.node.totalUs), "s", 3,
        std::to_string(dfuUtil.node.totalRequests) + " requests, "
            + std::to_string(dfuUtil.node.count("DNLOAD")) + " DNLOAD");
    add(s, "dfu-util / floor", double(dfuUtil.node.totalUs) / double(floor.totalUs()), "", 2);
    addHeld(s, "ours / dfu-util", double(node.totalUs) / double(dfuUtil.node.totalUs), "", 2, PEER_RATIO_TARGET);
}

// Both runs must flash the same job, because each "added" figure is the verified run less the
// plain one and is put down to the verification alone.
void BenchReport::addVerify(const ExternalUpdate &plain, const ExternalUpdate &verified, const UpdateFloor &floor)
{
    const std::string s = "verify";
    if (!plain.ok || !verified.ok) {
        // When both runs failed, the plain run's error is the one shown.
        table_.addMissing(s, "artnet-dfu flash --verify",
                          (plain.ok ? verified.error : plain.error).toStdString());
        return;
    }
    const NodeTotals &a = plain.node;
    const NodeTotals &b = verified.node;
    add(s, "flash total", seconds(a.totalUs), "s", 3, "artnet-dfu flash, reference job");
    add(s, "flash --verify total", seconds(b.totalUs), "s", 3);
    // seconds() takes an unsigned count, so this relies on the verified run taking at least as
    // long as the plain one.
    add(s, "added time", seconds(b.totalUs - a.totalUs), "s", 3);
    // Converted to double before subtracting, so a verified run with fewer requests would show a
    // negative number instead of wrapping.
    add(s, "added requests", double(b.totalRequests) - double(a.totalRequests), "", 0,
        std::to_string(b.count("UPLOAD") - a.count("UPLOAD")) + " UPLOAD");
    add(s, "added bytes to host", double(b.bytesToHost) - double(a.bytesToHost), "", 0);
    add(s, "least read-back traffic", seconds(floor.readBackUs), "s", 3,
        "one Set Address Pointer, an UPLOAD per block, one ABORT");
    // 1.00 would mean that verifying costs no more than the least traffic that reads the image
    // back.
    add(s, "added time / least read-back", double(b.totalUs - a.totalUs) / double(floor.readBackUs), "", 2);
    add(s, "flash --verify / flash", double(b.totalUs) / double(a.totalUs), "", 2);
}

// The reference run is needed for all of these rows, so its failure ends the section at once. A
// failed flash run costs only its own rows, and the allocation figures still follow.
void BenchReport::addHost(const InProcessUpdate &reference, int runs, const InProcessUpdate &smaller,
                          const ExternalUpdate &flash)
{
    const std::string s = "host";
    if (!reference.ok) {
        table_.addMissing(s, "host cost", "the reference update failed");
        return;
    }
    // The size comes from whole blocks: 232 blocks of 2048 bytes are 475136 bytes, or 0.453 MiB.
    // With 90625 us of CPU the row below then shows 200 ms per MiB. The count is made a double
    // first, so the product cannot overflow an integer.
    const double mib = double(reference.floor.blocks) * reference.transferSize / MIB;
    const std::string median = "median of " + std::to_string(runs) + " runs, ";
    add(s, "CPU per MiB, whole process", double(reference.cpuUs) / 1000.0 / mib, "ms", 2,
        median + "updater and simulated node");
    add(s, "CPU per MiB, simulated node", double(reference.nodeCpuUs) / 1000.0 / mib, "ms", 2,
        "time inside the node's calls");
    add(s, "CPU per MiB, updater", double(reference.hostCpuUs()) / 1000.0 / mib, "ms", 2);
    // Divides CPU time spent on this machine by time on the node's modelled clock: 0.2 s of CPU in
    // a 10 s update is 2 percent, just within the target. The result therefore varies with the
    // computer.
    addHeld(s, "updater CPU / modelled total", 100.0 * double(reference.hostCpuUs()) / double(reference.node.totalUs),
            "%", 3, HOST_CPU_PERCENT_TARGET, "reference job");
    add(s, "wall time of the update", double(reference.wallUs) / 1000.0, "ms", 0,
        "this machine; mostly the updater's sleeps");
    if (flash.ok) {
        add(s, "artnet-dfu flash: CPU", double(flash.process.cpuUs) / 1000.0, "ms", 0,
            "whole process, start to exit, node included");
        add(s, "artnet-dfu flash: peak memory", double(flash.process.maxRssKiB) * 1024.0 / MB, "MB", 1,
            "reference job; ru_maxrss of the program alone (artnet-bench-launch)");
    } else {
        table_.addMissing(s, "artnet-dfu flash: peak memory", flash.error.toStdString());
    }
    addAllocations(reference, smaller);
}

// Does not check reference.ok itself; addHost returns before calling it when the reference update
// failed.
void BenchReport::addAllocations(const InProcessUpdate &reference, const InProcessUpdate &smaller)
{
    const std::string s = "host";
    if (!AllocationCounter::available()) {
        table_.addMissing(s, "allocations per block", "not counted in this build (sanitizer allocator)");
        return;
    }
    // The reference must have more blocks than the smaller update, because the difference is the
    // divisor of the per-block figures and has to be above zero.
    if (!smaller.ok || smaller.floor.blocks >= reference.floor.blocks) {
        table_.addMissing(s, "allocations per block", "the smaller update failed: " + smaller.error.toStdString());
        return;
    }
    // Blocks beyond the smaller update's, and what they cost apart from
    // reading the (larger) file.
    const double blocks = double(reference.floor.blocks - smaller.floor.blocks);
    // Loading is subtracted from each run because its cost grows with the file and would otherwise
    // be spread over the blocks.
    const AllocationCounter::Counts a = reference.allocations - reference.loadAllocations;
    const AllocationCounter::Counts b = smaller.allocations - smaller.loadAllocations;
    const std::string span = "between updates of " + std::to_string(smaller.floor.blocks) + " and "
        + std::to_string(reference.floor.blocks) + " blocks, file reading excluded";
    // Taking the difference of two updates cancels what each allocates once, however long the
    // image. With 500 calls for 232 blocks and 300 calls for 32 blocks, 200 calls fall on 200
    // blocks, which gives 1.00.
    addHeld(s, "allocations per block, updater", (double(a.hostCalls) - double(b.hostCalls)) / blocks, "", 2,
            ALLOCATIONS_PER_BLOCK_TARGET, span);
    // The limit is one transfer size, so it follows the node's block length and is not a constant
    // like the other targets.
    addHeld(s, "bytes allocated per block, updater", (double(a.hostBytes) - double(b.hostBytes)) / blocks, "", 0,
            reference.transferSize, "a block is " + std::to_string(reference.transferSize) + " bytes");
    add(s, "allocations per block, simulated node", (double(a.nodeCalls) - double(b.nodeCalls)) / blocks, "", 2);
    add(s, "allocations per update, updater", double(reference.allocations.hostCalls), "", 0,
        "reference job, file reading included");
    add(s, "file reading: bytes allocated per image byte",
        double(reference.loadAllocations.hostBytes) / (double(reference.floor.blocks) * reference.transferSize), "", 2,
        "the whole file, then a copy of its image");
}

void BenchReport::addStartup(const StartupRun &startup, int runs)
{
    const std::string s = "start-up";
    if (!startup.ok) {
        table_.addMissing(s, "window shown", startup.error);
        return;
    }
    // The first and last entries are printed as the shortest and longest time, so a successful run
    // must bring exposedUs non-empty and sorted in ascending order.
    const std::string range = printed("%.0f", double(startup.exposedUs.front()) / 1000.0) + " to "
        + printed("%.0f ms", double(startup.exposedUs.back()) / 1000.0);
    addHeld(s, "window shown, median of " + std::to_string(runs), double(startup.medianExposedUs()) / 1000.0,
            "ms", 0, WINDOW_SHOWN_MS_TARGET, "offscreen platform; " + range);
    addHeld(s, "resident memory then, median", double(startup.medianRssKiB()) * 1024.0 / MB, "MB", 1,
            WINDOW_RESIDENT_MB_TARGET);
}

void BenchReport::addIdle(const IdleRun &idle)
{
    const std::string s = "idle window";
    if (!idle.ok) {
        table_.addMissing(s, "CPU while watching the bus", idle.error);
        return;
    }
    // The share has to arrive as a percentage, not as a fraction, since it is compared directly
    // with a limit given in percent. The note's "2 simulated nodes" is fixed text and must match
    // what the idle run really lists.
    addHeld(s, "CPU while watching the bus, share of one core", idle.cpuShare(), "%", 3, IDLE_CPU_SHARE_TARGET,
            std::to_string(idle.listings) + " listings of 2 simulated nodes in "
                + printed("%.0f s", double(idle.wallUs) / 1e6) + ", offscreen platform");
}

// A limit of 0 or less means that the ratio is shown without a target. The two limits are
// independent, so a job can be held to the floor, to dfu-util, to both or to neither.
void BenchReport::addToolJob(const BenchJob &job, const UpdateFloor &floor, const ExternalUpdate &tool,
                             const ExternalUpdate &dfuUtil, double floorLimit, double peerLimit)
{
    // The prefix keeps these rows apart from those addUpdateJob writes for a job with the same
    // key.
    const std::string s = "tool: " + job.key.toStdString();
    add(s, "image", job.size / 1024.0, "KiB", 0,
        job.title().toStdString()
            + (job.payload ? ", " + std::to_string(job.payload / 1024) + " KiB of it data, the rest 0xFF" : ""));
    if (!tool.ok) {
        table_.addMissing(s, "artnet-dfu flash", tool.error.toStdString());
        return;
    }
    add(s, "artnet-dfu flash total", seconds(tool.node.totalUs), "s", 3,
        std::to_string(tool.node.totalRequests) + " requests, " + std::to_string(tool.node.count("DNLOAD"))
            + " DNLOAD, " + std::to_string(tool.node.count("CLRSTATUS"))
            + " CLRSTATUS; node's clock up to the leave, not the restart");
    add(s, "floor", seconds(floor.totalUs()), "s", 3,
        std::to_string(floor.erases) + " sectors, " + std::to_string(floor.blocks) + " blocks");
    const double floorRatio = double(tool.node.totalUs) / double(floor.totalUs());
    if (floorLimit > 0)
        addHeld(s, "total / floor", floorRatio, "", 2, floorLimit);
    else
        add(s, "total / floor", floorRatio, "", 2);
    if (!dfuUtil.ok) {
        table_.addMissing(s, "dfu-util total", dfuUtil.error.toStdString());
        return;
    }
    add(s, "dfu-util total", seconds(dfuUtil.node.totalUs), "s", 3);
    const double peerRatio = double(tool.node.totalUs) / double(dfuUtil.node.totalUs);
    if (peerLimit > 0)
        addHeld(s, "ours / dfu-util", peerRatio, "", 2, peerLimit);
    else
        add(s, "ours / dfu-util", peerRatio, "", 2);
}

// All four runs are needed, since each speed-up divides the full update by one of the others. The
// first failed run, in the order listed, gives the only row of the section.
void BenchReport::addReflash(const ExternalUpdate &full, const ExternalUpdate &unchanged,
                             const ExternalUpdate &smallChanged, const ExternalUpdate &largeChanged,
                             const UpdateFloor &imageFloor, const UpdateFloor &sectorFloor)
{
    const std::string s = "tool: re-flash";
    for (const ExternalUpdate *run : {&full, &unchanged, &smallChanged, &largeChanged}) {
        if (!run->ok) {
            table_.addMissing(s, "re-flash", run->error.toStdString());
            return;
        }
    }
    add(s, "full update of the image the node holds", seconds(full.node.totalUs), "s", 3, "reference job");
    add(s, "--skip-unchanged, unchanged", seconds(unchanged.node.totalUs), "s", 3,
        std::to_string(unchanged.node.count("UPLOAD")) + " UPLOAD, " + std::to_string(unchanged.node.count("DNLOAD"))
            + " DNLOAD");
    add(s, "--skip-unchanged, one 16 KiB sector changed", seconds(smallChanged.node.totalUs), "s", 3);
    add(s, "--skip-unchanged, one 128 KiB sector changed", seconds(largeChanged.node.totalUs), "s", 3);
    // Held as the time of the full update over the re-flash's: at least 6 and 4 times faster.
    const double fullUs = double(full.node.totalUs);
    // A full update of 12 s against an unchanged re-flash of 2 s gives 6.0, which just passes.
    addAtLeast(s, "speed-up, unchanged", fullUs / double(unchanged.node.totalUs), 1, 6.0);
    addAtLeast(s, "speed-up, one 16 KiB sector changed", fullUs / double(smallChanged.node.totalUs), 1, 4.0);
    addAtLeast(s, "speed-up, one 128 KiB sector changed", fullUs / double(largeChanged.node.totalUs), 1, 4.0);
    // Any sector the image touches may differ, so every one is read back
    // before the changed one is erased and written: no host does it faster.
    if (imageFloor.readBackUs == 0 || sectorFloor.totalUs() == 0)
        return;
    // The check above keeps both divisors below from being zero; when it returns, the measured
    // speed-ups are already in the table. With 1.0 s to read the image back and a sector floor of
    // 1.5 s, at least 2.5 s are needed, so a full update of 12.5 s can be beaten by a factor of
    // 5.0 at most.
    const uint64_t leastUs = imageFloor.readBackUs + sectorFloor.totalUs();
    add(s, "least time, one 128 KiB sector changed", seconds(leastUs), "s", 3,
        printed("reading the image back %.3f s + ", seconds(imageFloor.readBackUs))
            + printed("that sector's floor %.3f s, leave included", seconds(sectorFloor.totalUs())));
    add(s, "speed-up at most, one 128 KiB sector changed", fullUs / double(leastUs), "", 1,
        printed("%.1f with no comparison at all", fullUs / double(sectorFloor.totalUs())));
}

// The counterpart of addHeld for figures where more is better; the limit itself passes here too.
// No unit is set because its callers hand in ratios, and the limit is printed with one decimal
// whatever the figure's own decimals.
void BenchReport::addAtLeast(const std::string &section, const std::string &figure, double value, int decimals,
                             double limit)
{
    BenchTable::Row row;
    row.section = section;
    row.figure = figure;
    row.value = value;
    row.decimals = decimals;
    row.target = printed(">= %.1f", limit);
    row.met = value >= limit;
    table_.add(std::move(row));
}

// Compares both programs at two image sizes, which separates the cost of starting and exiting from
// the cost that grows with the image. One failed run out of the four leaves the whole section as a
// single missing row.
void BenchReport::addToolHost(const ToolHost &host, int runs)
{
    const std::string s = "tool: host";
    for (const ExternalUpdate *run : {&host.oursLarge, &host.oursSmall, &host.peerLarge, &host.peerSmall}) {
        if (!run->ok) {
            table_.addMissing(s, "CPU per MiB", run->error.toStdString());
            return;
        }
    }
    const auto ms = [](const ExternalUpdate &run) { return double(run.process.cpuUs) / 1000.0; };
    const auto mb = [](const ExternalUpdate &run) { return double(run.process.maxRssKiB) * 1024.0 / MB; };
    // Must be above zero, as it divides the "further" figures. The row texts name 1 MiB and 16 KiB
    // outright, so the caller's sizes have to be 1 and 1/64, which makes this 0.984375.
    const double further = host.largeMiB - host.smallMiB;
    const std::string whole = "whole process and its node, timing none, median of " + std::to_string(runs);
    // Includes start-up and exit, unlike the figure per further MiB below.
    const double ours = ms(host.oursLarge) / host.largeMiB;
    const double peer = ms(host.peerLarge) / host.largeMiB;
    add(s, "artnet-dfu flash: CPU per MiB", ours, "ms", 1, "1 MiB on stm32f4-rom, " + whole);
    add(s, "dfu-util: CPU per MiB", peer, "ms", 1, "the same over the virtual USB bus");
    // The only row of this section with a target: our CPU time may be up to twice dfu-util's.
    addHeld(s, "CPU per MiB, ours / dfu-util", ours / peer, "", 2, 2.0);
    add(s, "artnet-dfu flash: CPU of a 16 KiB flash", ms(host.oursSmall), "ms", 1, "mostly start-up and exit");
    add(s, "dfu-util: CPU of a 16 KiB flash", ms(host.peerSmall), "ms", 1);
    // What both runs spend regardless of size drops out: 70 ms for the large image and 7 ms for
    // the small one leave 63 ms over 0.984375 MiB, or 64.0 ms per MiB, where the plain division
    // above gives 70.
    const double oursFurther = (ms(host.oursLarge) - ms(host.oursSmall)) / further;
    const double peerFurther = (ms(host.peerLarge) - ms(host.peerSmall)) / further;
    add(s, "artnet-dfu flash: CPU per further MiB", oursFurther, "ms", 1, "1 MiB less 16 KiB flash");
    add(s, "dfu-util: CPU per further MiB", peerFurther, "ms", 1);
    add(s, "CPU per further MiB, ours / dfu-util", oursFurther / peerFurther, "", 2);
    const std::string alone = "ru_maxrss of the program alone (artnet-bench-launch)";
    add(s, "artnet-dfu flash: peak memory, 1 MiB", mb(host.oursLarge), "MB", 1, alone);
    add(s, "dfu-util: peak memory, 1 MiB", mb(host.peerLarge), "MB", 1, alone);
    add(s, "artnet-dfu flash: peak memory, 16 KiB", mb(host.oursSmall), "MB", 1);
    add(s, "dfu-util: peak memory, 16 KiB", mb(host.peerSmall), "MB", 1);
    // Shows whether memory grows with the image. One more full copy of the image held at the peak
    // adds about 1.05 here, because a MiB is 1.048576 MB.
    add(s, "artnet-dfu flash: peak memory per further MiB", (mb(host.oursLarge) - mb(host.oursSmall)) / further,
        "MB", 1);
    add(s, "dfu-util: peak memory per further MiB", (mb(host.peerLarge) - mb(host.peerSmall)) / further, "MB", 1);
}
