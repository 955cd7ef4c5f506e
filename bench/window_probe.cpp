// Start-up probe: does what the updater's main does (application object,
// window, show, event loop) and, when the window is first exposed, prints
// how long that took since the process started and the resident memory at
// that moment, then quits:
//   exposed_us=123456 rss_kib=34567
// The start is ARTNET_BENCH_SPAWN_NS (the parent's CLOCK_MONOTONIC just
// before it created this process) when set, otherwise the process start
// time in /proc/self/stat, which has only clock-tick resolution.

#include "ui/ArtnetUpdater.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>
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

// Reports the first expose of any window and ends the event loop.
class ExposeProbe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!reported_ && event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                reported_ = true;
                const uint64_t elapsed = sinceStartUs();
                std::printf("exposed_us=%llu rss_kib=%llu\n", static_cast<unsigned long long>(elapsed),
                            static_cast<unsigned long long>(residentKiB()));
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool reported_ = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ExposeProbe probe;
    app.installEventFilter(&probe);
    ArtnetUpdater window;
    window.show();
    return app.exec();
}
