#include "dfu/PollSleep.h"

#include <QThread>

#if defined(__linux__)
#include <sys/prctl.h>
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
#endif

} // namespace

void sleepForPoll(quint32 ms)
{
#if defined(__linux__)
    const ShortTimerSlack slack;
#endif
    QThread::msleep(ms); // elsewhere as exact as the platform's timer makes it
}

} // namespace dfu
