#include "dfu/PollSleep.h"

#include <QThread>

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#endif

namespace dfu {

namespace {

#if defined(__linux__)
// Lowers the calling thread's timer slack for its lifetime (prctl
// PR_SET_TIMERSLACK acts on the calling thread only). A slack that cannot
// be read or set is left as it is: the sleep is then only less exact.
class ShortTimerSlack {
public:
    ShortTimerSlack()
        : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        lowered_ = previous_ > 0 && static_cast<unsigned long>(previous_) > POLL_TIMER_SLACK_NS
            && prctl(PR_SET_TIMERSLACK, POLL_TIMER_SLACK_NS, 0, 0, 0) == 0;
    }
    ~ShortTimerSlack()
    {
        if (lowered_)
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
    }
    ShortTimerSlack(const ShortTimerSlack &) = delete;
    ShortTimerSlack &operator=(const ShortTimerSlack &) = delete;

private:
    int previous_;
    bool lowered_ = false;
};
#elif defined(_WIN32)
// Sleep() ends on a tick of the system timer, every 15.6 ms unless some
// program asked for a finer one: a 5 ms poll would take three times as
// long. A high-resolution waitable timer (Windows 10 1803 and later) wakes
// within about a millisecond and leaves the machine's timer alone.
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// Whether ms were slept on such a timer; false, having slept none, where
// one cannot be made.
bool sleepOnHighResolutionTimer(quint32 ms)
{
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS);
    if (!timer)
        return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000; // relative, in 100 ns
    const bool slept = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)
        && WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(timer);
    return slept;
}

// Older Windows: the process asks once for a 1 ms timer period, which holds
// until it ends (timeBeginPeriod).
void sleepOnFineTicks(quint32 ms)
{
    static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
    Q_UNUSED(fine)
    Sleep(ms);
}
#endif

} // namespace

void sleepForPoll(quint32 ms)
{
#if defined(__linux__)
    const ShortTimerSlack slack;
    QThread::msleep(ms);
#elif defined(_WIN32)
    if (!sleepOnHighResolutionTimer(ms))
        sleepOnFineTicks(ms);
#else
    QThread::msleep(ms); // as exact as the platform's timer makes it
#endif
}

} // namespace dfu
