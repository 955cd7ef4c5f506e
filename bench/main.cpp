// artnet-bench: the update's cost on the simulated node's virtual clock
// against the device's floor and against dfu-util, the cost of --verify, the
// updater's host cost and the window's start-up. Prints one table and writes
// it as JSON. It measures and reports; it fails nothing (exit 0 unless the
// options are wrong or the work folder cannot be made).

#include "bench/BenchReport.h"
#include "bench/BenchTable.h"
#include "bench/ExternalUpdate.h"
#include "bench/FleetReport.h"
#include "bench/FleetRun.h"
#include "bench/InProcessUpdate.h"
#include "bench/IdleRun.h"
#include "bench/RigRun.h"
#include "bench/RunningNodeRun.h"
#include "bench/StartupRun.h"
#include "firmware/DfuSeFile.h"

#include <QFile>

#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string json = ARTNET_BENCH_DEFAULT_JSON;
    std::string label;
    int startupRuns = 9;
    int hostRuns = 5;
    std::string dfuUtil = "/usr/bin/dfu-util";
    std::string artnetDfu = ARTNET_BENCH_ARTNET_DFU;
    std::string virtualUsbDir = ARTNET_BENCH_VIRTUAL_USB_DIR;
    std::string windowProbe = ARTNET_BENCH_WINDOW_PROBE;
    std::string only;        // "fleet", "host", "idle", "rig" or "running": that section alone
    int idleMs = 20000;      // how long the idle window is watched
    int fleetNodes = 8;
    // The nodes' real-time scale in the fleet runs. At 1 a node takes as long
    // as a real one and asks for the same waits, so the host wakes as often as
    // with real nodes; at 0.1 it would wake ten times as often.
    double fleetScale = 1.0;
    std::string artnetRig = ARTNET_BENCH_ARTNET_RIG;
    int rigNodes = 1000;
};

const char *const Usage =
    "usage: artnet-bench [--json FILE] [--label TEXT] [--startup-runs N] [--host-runs N]\n"
    "                    [--dfu-util PATH] [--artnet-dfu PATH] [--virtual-usb DIR] [--window-probe PATH]\n"
    "                    [--only fleet|host|idle|rig|running] [--fleet-nodes N] [--fleet-scale S] [--idle-ms MS]\n"
    "                    [--rig-nodes N] [--artnet-rig PATH]\n";

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return false;
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--json")
            options.json = value;
        else if (arg == "--label")
            options.label = value;
        else if (arg == "--startup-runs")
            options.startupRuns = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--host-runs")
            options.hostRuns = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--dfu-util")
            options.dfuUtil = value;
        else if (arg == "--artnet-dfu")
            options.artnetDfu = value;
        else if (arg == "--virtual-usb")
            options.virtualUsbDir = value;
        else if (arg == "--window-probe")
            options.windowProbe = value;
        else if (arg == "--only"
                 && (value == "fleet" || value == "host" || value == "idle" || value == "rig" || value == "running"))
            options.only = value;
        else if (arg == "--idle-ms")
            options.idleMs = std::max(1000, std::atoi(value.c_str()));
        else if (arg == "--rig-nodes")
            options.rigNodes = std::min(62250, std::max(2, std::atoi(value.c_str())));
        else if (arg == "--artnet-rig")
            options.artnetRig = value;
        else if (arg == "--fleet-nodes")
            options.fleetNodes = std::max(2, std::atoi(value.c_str()));
        else if (arg == "--fleet-scale")
            options.fleetScale = std::max(0.001, std::atof(value.c_str()));
        else
            return false;
    }
    return true;
}

// The update logs its steps through qDebug; the table is the output here.
void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void progress(const std::string &step)
{
    std::cerr << "artnet-bench: " << step << "\n";
}

// The jobs: the reference and the ROM bootloader job, and half the reference
// image, whose difference from the reference shows what one more block costs.
const BenchJob Reference{QStringLiteral("reference"), "zemvar-node", 0x0800C000, 464 * 1024};
const BenchJob Rom{QStringLiteral("rom"), "stm32f4-rom", 0x08000000, 1024 * 1024};
const BenchJob Half{QStringLiteral("half"), "zemvar-node", 0x0800C000, 232 * 1024};
// The tool's jobs beyond those: small images (the erase scope shows there),
// and a build padded with 0xFF to the end of the application area.
const BenchJob Small{QStringLiteral("16k"), "zemvar-node", 0x0800C000, 16 * 1024};
const BenchJob Medium{QStringLiteral("128k"), "zemvar-node", 0x0800C000, 128 * 1024};
const BenchJob Padded{QStringLiteral("padded"), "zemvar-node", 0x0800C000, 464 * 1024, 300 * 1024};
// The third sector of the reference image alone (128 KiB): the least a
// re-flash that changes only that sector must still erase and write.
const BenchJob ThirdSector{QStringLiteral("sector-3"), "zemvar-node", 0x08020000, 128 * 1024};
// Host CPU and memory of whole programs: the ROM node with no modelled
// waits, the largest image it holds (1 MiB) and a small one, whose
// difference is what a further MiB costs beyond start-up.
const BenchJob HostLarge{QStringLiteral("host-1m"), "stm32f4-rom", 0x08000000, 1024 * 1024, 0, "none"};
const BenchJob HostSmall{QStringLiteral("host-16k"), "stm32f4-rom", 0x08000000, 16 * 1024, 0, "none"};
// Where the re-flash's changed images differ: a byte in the first sector
// (16 KiB) or in the third (128 KiB).
constexpr int SMALL_SECTOR_CHANGE = 100;
constexpr int LARGE_SECTOR_CHANGE = 100 * 1024;

// artnet-dfu flash on one job with what it is compared with.
struct ToolJob {
    const BenchJob *job = nullptr;
    double floorLimit = 0; // 0: no target
    double peerLimit = 0;
    UpdateFloor floor;
    ExternalUpdate tool;
    ExternalUpdate peer;
};

struct Measurements {
    InProcessUpdate reference; // the run of median CPU time
    InProcessUpdate rom;
    InProcessUpdate half;
    ExternalUpdate peerReference;
    ExternalUpdate peerRom;
    ExternalUpdate flash;
    ExternalUpdate verified;
    StartupRun startup;
    IdleRun idle;
    std::vector<ToolJob> toolJobs;
    ExternalUpdate reflashFull;
    ExternalUpdate reflashUnchanged;
    ExternalUpdate reflashSmallChanged;
    ExternalUpdate reflashLargeChanged;
    UpdateFloor thirdSectorFloor;
    ToolHost toolHost;
    FleetRun fleetOne, fleetMany, busOne, busMany;
    RunningNodeRun runningVirtual, runningReal, runningInDfuMode;
    RigRun rigBaseline, rigSpread, rigBurst;
};

// The reference image with one byte changed at offset, as a DfuSe file in
// dir; its path, empty when it cannot be written.
QString changedImage(const QString &dir, int offset)
{
    const QString path = dir + QStringLiteral("/reference-changed-%1.dfu").arg(offset);
    QByteArray image = Reference.image();
    image[offset] = char(image.at(offset) ^ 0x01);
    QFile file(path);
    const QByteArray bytes = DfuSeFile::build(Reference.address, image);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() ? path
                                                                                                     : QString();
}

void measureInProcess(const Options &options, const QString &dir, Measurements &m)
{
    progress("updates in process");
    // The first update in a process also pays for one-time set-up (locale,
    // logging categories); a warm-up keeps it out of the measured ones.
    InProcessUpdate::run(Half, Half.dfuPath(dir));
    std::vector<InProcessUpdate> runs;
    for (int i = 0; i < options.hostRuns; ++i)
        runs.push_back(InProcessUpdate::run(Reference, Reference.dfuPath(dir)));
    // CPU time on a shared machine varies from run to run; the median run stands for all.
    std::sort(runs.begin(), runs.end(),
              [](const InProcessUpdate &a, const InProcessUpdate &b) { return a.cpuUs < b.cpuUs; });
    m.reference = runs[runs.size() / 2];
    m.rom = InProcessUpdate::run(Rom, Rom.dfuPath(dir));
    m.half = InProcessUpdate::run(Half, Half.dfuPath(dir));
}

void measureTools(const Options &options, const QString &dir, Measurements &m)
{
    progress("dfu-util over the virtual USB bus");
    m.peerReference = ExternalUpdate::dfuUtil(Reference, dir, options.dfuUtil, options.virtualUsbDir);
    m.peerRom = ExternalUpdate::dfuUtil(Rom, dir, options.dfuUtil, options.virtualUsbDir);
    progress("artnet-dfu flash, with and without --verify");
    m.flash = ExternalUpdate::artnetDfu(Reference, dir, options.artnetDfu, false);
    m.verified = ExternalUpdate::artnetDfu(Reference, dir, options.artnetDfu, true);
    progress("window start-up");
    m.startup = StartupRun::measure(options.windowProbe, options.startupRuns);
    progress("idle window watching the bus");
    m.idle = IdleRun::measure(options.windowProbe, options.idleMs);
}

// The tool's lean sequence: every job against its floor and dfu-util, and
// re-flashes of an image the node holds, one process after another.
void measureToolJobs(const Options &options, const QString &dir, Measurements &m)
{
    progress("artnet-dfu flash against the floor and dfu-util");
    m.toolJobs = {{&Reference, 1.02, 0.86, m.reference.floor, m.flash, m.peerReference},
                  {&Rom, 1.02, 0.92, m.rom.floor, {}, m.peerRom},
                  {&Small, 1.10, 0, {}, {}, {}},
                  {&Medium, 0, 0, {}, {}, {}},
                  {&Padded, 0, 0, {}, {}, {}}};
    for (ToolJob &t : m.toolJobs) {
        if (t.job != &Reference && t.job != &Rom) {
            t.floor = InProcessUpdate::run(*t.job, t.job->dfuPath(dir)).floor;
            t.peer = ExternalUpdate::dfuUtil(*t.job, dir, options.dfuUtil, options.virtualUsbDir);
        }
        if (t.job != &Reference)
            t.tool = ExternalUpdate::artnetDfu(*t.job, dir, options.artnetDfu, false);
    }
    progress("re-flashes with --skip-unchanged");
    const QString name = QStringLiteral("reflash");
    const QString same = Reference.dfuPath(dir);
    const auto flash = [&](const QString &path, const std::vector<std::string> &arguments) {
        return ExternalUpdate::artnetDfuOnState(Reference, dir, options.artnetDfu, name, path, arguments);
    };
    flash(same, {}); // the node gets the image
    m.reflashFull = flash(same, {});
    m.reflashUnchanged = flash(same, {"--skip-unchanged"});
    // Each changed image goes to a node that holds the reference image.
    m.reflashSmallChanged = flash(changedImage(dir, SMALL_SECTOR_CHANGE), {"--skip-unchanged"});
    flash(same, {});
    m.reflashLargeChanged = flash(changedImage(dir, LARGE_SECTOR_CHANGE), {"--skip-unchanged"});
    m.thirdSectorFloor = InProcessUpdate::run(ThirdSector, ThirdSector.dfuPath(dir)).floor;
}

// The run of median CPU time.
ExternalUpdate median(std::vector<ExternalUpdate> runs)
{
    std::sort(runs.begin(), runs.end(), [](const ExternalUpdate &a, const ExternalUpdate &b) {
        return a.process.cpuUs < b.process.cpuUs;
    });
    return runs[runs.size() / 2];
}

void measureToolHost(const Options &options, const QString &dir, Measurements &m)
{
    progress("artnet-dfu flash and dfu-util, host CPU and memory (timing none)");
    // The four kinds of run take turns, so that a load on a shared machine
    // weighs on each alike.
    std::vector<ExternalUpdate> oursLarge, oursSmall, peerLarge, peerSmall;
    for (int i = 0; i < options.hostRuns; ++i) {
        oursLarge.push_back(ExternalUpdate::artnetDfu(HostLarge, dir, options.artnetDfu, false));
        peerLarge.push_back(ExternalUpdate::dfuUtil(HostLarge, dir, options.dfuUtil, options.virtualUsbDir));
        oursSmall.push_back(ExternalUpdate::artnetDfu(HostSmall, dir, options.artnetDfu, false));
        peerSmall.push_back(ExternalUpdate::dfuUtil(HostSmall, dir, options.dfuUtil, options.virtualUsbDir));
    }
    m.toolHost.oursLarge = median(oursLarge);
    m.toolHost.peerLarge = median(peerLarge);
    m.toolHost.oursSmall = median(oursSmall);
    m.toolHost.peerSmall = median(peerSmall);
    m.toolHost.largeMiB = double(HostLarge.size) / (1024.0 * 1024.0);
    m.toolHost.smallMiB = double(HostSmall.size) / (1024.0 * 1024.0);
}

void measureFleet(const Options &options, const QString &dir, Measurements &m)
{
    progress("artnet-dfu flash --all, in process and over the virtual USB bus");
    const auto run = [&](int nodes, bool bus) {
        return FleetRun::run(Reference, nodes, options.fleetScale, bus, dir, options.artnetDfu, options.virtualUsbDir);
    };
    m.fleetOne = run(1, false);
    m.fleetMany = run(options.fleetNodes, false);
    m.busOne = run(1, true);
    m.busMany = run(options.fleetNodes, true);
}

// flash of a node that runs its application: on the virtual clock, and in
// real time at scale 1 (the switch and the restart take real time).
void measureRunning(const Options &options, const QString &dir, Measurements &m)
{
    progress("artnet-dfu flash of a node that runs its application");
    if (m.reference.floor.totalUs() == 0)
        m.reference = InProcessUpdate::run(Reference, Reference.dfuPath(dir));
    m.runningVirtual = RunningNodeRun::run(Reference, 0.0, dir, options.artnetDfu);
    m.runningReal = RunningNodeRun::run(Reference, 1.0, dir, options.artnetDfu);
    m.runningInDfuMode = RunningNodeRun::run(Reference, 1.0, dir, options.artnetDfu, false);
}

// Art-Net discovery of a big rig on loopback addresses.
void measureRig(const Options &options, const QString &dir, Measurements &m)
{
    progress("artnet-dfu nodes against a big rig of simulated Art-Net nodes on loopback");
    m.rigBaseline = RigRun::run(1, 0, 3, dir, options.artnetDfu, options.artnetRig);
    m.rigSpread = RigRun::run(options.rigNodes, 1, 3, dir, options.artnetDfu, options.artnetRig);
    m.rigBurst = RigRun::run(options.rigNodes, 0, 3, dir, options.artnetDfu, options.artnetRig);
}

void addFleet(const Options &options, const Measurements &m, BenchTable &table)
{
    FleetReport fleet(table);
    fleet.add(m.fleetOne, m.fleetMany, options.fleetScale);
    fleet.add(m.busOne, m.busMany, options.fleetScale);
}

BenchTable tableOf(const Options &options, const Measurements &m)
{
    BenchTable table;
    if (options.only == "fleet") {
        addFleet(options, m, table);
        return table;
    }
    if (options.only == "rig") {
        RigRun::report(m.rigBaseline, m.rigSpread, m.rigBurst, table);
        return table;
    }
    if (options.only == "running") {
        RunningNodeRun::report(m.runningVirtual, m.runningReal, m.runningInDfuMode, m.reference.floor, table);
        return table;
    }
    BenchReport report(table);
    if (options.only == "host") {
        report.addToolHost(m.toolHost, options.hostRuns);
        return table;
    }
    if (options.only == "idle") {
        report.addIdle(m.idle);
        return table;
    }
    // The window's sequence, kept as the node's own bootloader has always
    // been driven: measured, not held to a target.
    report.addUpdateJob(Reference, m.reference, m.peerReference, false);
    report.addUpdateJob(Rom, m.rom, m.peerRom, false);
    for (const ToolJob &t : m.toolJobs)
        report.addToolJob(*t.job, t.floor, t.tool, t.peer, t.floorLimit, t.peerLimit);
    report.addReflash(m.reflashFull, m.reflashUnchanged, m.reflashSmallChanged, m.reflashLargeChanged,
                      m.reference.floor, m.thirdSectorFloor);
    report.addToolHost(m.toolHost, options.hostRuns);
    report.addVerify(m.flash, m.verified, m.reference.floor);
    report.addHost(m.reference, options.hostRuns, m.half, m.flash);
    report.addStartup(m.startup, options.startupRuns);
    report.addIdle(m.idle);
    addFleet(options, m, table);
    RunningNodeRun::report(m.runningVirtual, m.runningReal, m.runningInDfuMode, m.reference.floor, table);
    RigRun::report(m.rigBaseline, m.rigSpread, m.rigBurst, table);
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << Usage;
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        std::cerr << "artnet-bench: no temporary folder: " << work.errorString().toStdString() << "\n";
        return 1;
    }
    qInstallMessageHandler(quiet);
    ChildProcess::setLauncher(ARTNET_BENCH_LAUNCHER);
    for (const BenchJob *job : {&Reference, &Rom, &Half, &Small, &Medium, &Padded, &ThirdSector, &HostLarge, &HostSmall}) {
        QString error;
        if (!job->writeFiles(work.path(), &error)) {
            std::cerr << "artnet-bench: " << error.toStdString() << "\n";
            return 1;
        }
    }
    Measurements measurements;
    if (options.only.empty()) {
        measureInProcess(options, work.path(), measurements);
        measureTools(options, work.path(), measurements);
        measureToolJobs(options, work.path(), measurements);
        measureToolHost(options, work.path(), measurements);
    }
    if (options.only == "host")
        measureToolHost(options, work.path(), measurements);
    else if (options.only == "idle")
        measurements.idle = IdleRun::measure(options.windowProbe, options.idleMs);
    else if (options.only != "rig" && options.only != "running")
        measureFleet(options, work.path(), measurements);
    if (options.only.empty() || options.only == "running")
        measureRunning(options, work.path(), measurements);
    if (options.only.empty() || options.only == "rig")
        measureRig(options, work.path(), measurements);
    const BenchTable table = tableOf(options, measurements);

    std::cout << table.text();
    std::ofstream out(options.json);
    out << table.json(options.label);
    if (!out)
        std::cerr << "artnet-bench: cannot write " << options.json << "\n";
    else
        std::cout << "\nJSON: " << options.json << "\n";
    return 0;
}
