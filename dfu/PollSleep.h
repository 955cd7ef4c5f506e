#pragma once
// The wait a DFU device asks for before its next status request
// (bwPollTimeout, USB DFU 1.1, 6.1.2). An update makes one such wait per
// block, so what the platform adds to each sleep adds up over an image.

#include <QtGlobal>

namespace dfu {

// Sleeps the calling thread for at least ms milliseconds, and as little
// longer as the platform allows. On Linux the kernel may add the thread's
// timer slack (50 us by default) to every sleep to batch wake-ups; it is
// held to POLL_TIMER_SLACK_NS for this sleep and restored afterwards, so the
// caller's thread keeps its own setting. On Windows, whose Sleep() ends on
// the system timer's 15.6 ms tick by default, it sleeps on a
// high-resolution timer (or, before Windows 10 1803, with a 1 ms timer
// period asked for once for the process).
void sleepForPoll(quint32 ms);

constexpr unsigned long POLL_TIMER_SLACK_NS = 1000;

} // namespace dfu
