// Start-up probe: does what the updater's main does (application object,
// window, show, event loop) and, when the window is first exposed, prints
// how long that took since the process started and the resident memory at
// that moment, then quits:
//   exposed_us=123456 rss_kib=34567
// With --idle-ms N it stays N milliseconds longer with the window idle (its
// watch listing the devices of ARTNET_DFU_SIMULATE every 500 ms) and prints
// instead the CPU time it used meanwhile, that while and the listings made:
//   idle_cpu_us=1234 idle_wall_us=20000000 listings=40
// The start is ARTNET_BENCH_SPAWN_NS (the parent's CLOCK_MONOTONIC just
// before it created this process) when set, otherwise the process start
// time in /proc/self/stat, which has only clock-tick resolution.

#include "ui/ArtnetUpdater.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

uint64_t clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// Time since this process started, in microseconds.
uint64_t sinceStartUs()
{
    const QByteArray spawn = qgetenv("ARTNET_BENCH_SPAWN_NS");
    if (!spawn.isEmpty())
        return (clockNs(CLOCK_MONOTONIC) - spawn.toULongLong()) / 1000;
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // Field 22, starttime, in clock ticks since boot; fields after the
    // parenthesised command name never contain spaces.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const uint64_t startTicks = fields.value(19).toULongLong();
    const uint64_t startNs = startTicks * 1000000000u / uint64_t(sysconf(_SC_CLK_TCK));
    return (clockNs(CLOCK_BOOTTIME) - startNs) / 1000;
}

// User and system time of this process, in microseconds.
uint64_t cpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval &t) { return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Simulated nodes whose listings are counted.
class CountedNodes : public usb::UsbTransport {
public:
    explicit CountedNodes(std::shared_ptr<usb::UsbTransport> inner) : inner_(std::move(inner)) {}
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override
    {
        ++listings;
        return inner_->listDfuInterfaces();
    }
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override
    {
        return inner_->open(path, error);
    }
    std::atomic<int> listings{0};

private:
    std::shared_ptr<usb::UsbTransport> inner_;
};

// VmRSS of this process in KiB.
uint64_t residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong();
    }
    return 0;
}

// Reports the first expose of any window, then ends the event loop at once
// or after idleMs.
class ExposeProbe : public QObject {
public:
    ExposeProbe(int idleMs, const CountedNodes *nodes) : idleMs_(idleMs), nodes_(nodes) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!reported_ && event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                reported_ = true;
                if (idleMs_ > 0)
                    startIdle();
                else
                    reportStart();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void reportStart()
    {
        const uint64_t elapsed = sinceStartUs();
        std::printf("exposed_us=%llu rss_kib=%llu\n", static_cast<unsigned long long>(elapsed),
                    static_cast<unsigned long long>(residentKiB()));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    void startIdle()
    {
        const uint64_t cpu = cpuUs();
        const uint64_t wall = clockNs(CLOCK_MONOTONIC);
        const int listings = nodes_ ? nodes_->listings.load() : 0;
        QTimer::singleShot(idleMs_, qApp, [this, cpu, wall, listings] {
            std::printf("idle_cpu_us=%llu idle_wall_us=%llu listings=%d\n",
                        static_cast<unsigned long long>(cpuUs() - cpu),
                        static_cast<unsigned long long>((clockNs(CLOCK_MONOTONIC) - wall) / 1000),
                        (nodes_ ? nodes_->listings.load() : 0) - listings);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    bool reported_ = false;
    int idleMs_;
    const CountedNodes *nodes_;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int idleMs = argc == 3 && std::strcmp(argv[1], "--idle-ms") == 0 ? std::atoi(argv[2]) : 0;
    std::shared_ptr<CountedNodes> nodes;
    DfuBackend backend;
    if (idleMs > 0) {
        std::string error;
        auto simulated = SimulatedTransport::create(qEnvironmentVariable("ARTNET_DFU_SIMULATE").toStdString(), &error);
        if (!simulated) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        nodes = std::make_shared<CountedNodes>(simulated);
        backend = DfuBackend::overTransport(nodes, QStringLiteral("simulated nodes, counted"));
    } else {
        backend = DfuBackend::fromEnvironment();
    }
    ExposeProbe probe(idleMs, nodes.get());
    app.installEventFilter(&probe);
    ArtnetUpdater window(std::move(backend));
    window.show();
    return app.exec();
}
