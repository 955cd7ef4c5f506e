#include "cli/ConsoleControl.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Lock-free, so that the signal handler may touch them.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop counter must be safe in a signal handler");

#ifdef _WIN32
// How long a console close is held for the program to record its nodes;
// Windows ends the process after about five seconds whatever the handler does.
constexpr DWORD CLOSE_HOLD_MS = 4500;
HANDLE finishedEvent = nullptr;

// Runs on a thread the console creates for the event.
BOOL WINAPI onConsoleControl(DWORD event)
{
    return ConsoleControl::consoleEvent(event) ? TRUE : FALSE;
}
#else
// The last signal counted: who sent it, which it was and when (milliseconds
// of the monotonic clock), packed so that one atomic holds them.
std::atomic<std::uint64_t> lastSignal{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the signal record must be safe in a signal handler");
// A second delivery of the same signal from the same process within this
// time is one request sent twice, not a second press.
constexpr std::uint64_t REPEAT_WINDOW_MS = 500;

std::uint64_t monotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
}

void onStopSignal(int signal, siginfo_t *info, void *)
{
    const bool sentByProcess = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
    const std::uint64_t now = monotonicMs();
    // 24 bits of the sender's pid, 8 of the signal, 32 of the time.
    const std::uint64_t sender = sentByProcess ? (std::uint64_t(std::uint32_t(info->si_pid)) & 0xFFFFFFu) : 0;
    const std::uint64_t record = sender << 40 | std::uint64_t(signal & 0xFF) << 32 | (now & 0xFFFFFFFFu);
    const std::uint64_t previous = lastSignal.exchange(record);
    const bool repeat = sentByProcess && previous >> 32 == record >> 32
        && ((now - (previous & 0xFFFFFFFFu)) & 0xFFFFFFFFu) < REPEAT_WINDOW_MS;
    if (!repeat)
        interrupts.fetch_add(1);
}
#endif

} // namespace

void ConsoleControl::catchInterrupts()
{
#ifdef _WIN32
    if (!finishedEvent)
        finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_sigaction = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Sleeps and reads of the running flashes carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
#endif
    ignoreBrokenPipe();
}

int ConsoleControl::interruptCount()
{
    return interrupts.load();
}

void ConsoleControl::requestStop()
{
    interrupts.fetch_add(1);
}

void ConsoleControl::resetInterrupts()
{
    interrupts.store(0);
}

void ConsoleControl::finished()
{
#ifdef _WIN32
    if (finishedEvent)
        SetEvent(finishedEvent);
#endif
}

void ConsoleControl::endNow(int code)
{
    finished();
#ifdef _WIN32
    std::_Exit(code); // not every Windows C library offers quick_exit
#else
    std::quick_exit(code);
#endif
}

#ifdef _WIN32
bool ConsoleControl::consoleEvent(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupts.fetch_add(1);
        return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // No time to finish the nodes: stop at once and record them. The
        // process ends when this returns, so it waits for the records.
        interrupts.fetch_add(2);
        if (finishedEvent)
            WaitForSingleObject(finishedEvent, CLOSE_HOLD_MS);
        return true;
    default:
        return false;
    }
}
#endif

void ConsoleControl::ignoreBrokenPipe()
{
#ifndef _WIN32
    // Ctrl-C in "artnet-dfu watch FILE | tee log" also ends tee, and
    // "artnet-dfu flash FILE | head -1" ends its reader early; the nodes
    // being written must not die with the pipe. Writes to it then fail
    // quietly, and the report file still gets every line.
    signal(SIGPIPE, SIG_IGN);
#endif
}

bool ConsoleControl::isStreamFile(const char *path, std::FILE *stream)
{
#ifdef _WIN32
    (void)path;
    (void)stream;
    return false;
#else
    // The file's own name (even when stream writes to it) is no alias: the
    // user named a file, which is replaced as any other.
    struct stat link = {};
    struct stat file = {};
    struct stat streamFile = {};
    return ::lstat(path, &link) == 0 && (S_ISLNK(link.st_mode) || S_ISCHR(link.st_mode)) && ::stat(path, &file) == 0
        && ::fstat(fileno(stream), &streamFile) == 0 && file.st_dev == streamFile.st_dev
        && file.st_ino == streamFile.st_ino;
#endif
}

bool ConsoleControl::sameDestination(std::FILE *a, std::FILE *b)
{
#ifdef _WIN32
    (void)a;
    (void)b;
    return false;
#else
    struct stat first = {};
    struct stat second = {};
    return ::fstat(fileno(a), &first) == 0 && ::fstat(fileno(b), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
#endif
}

int ConsoleControl::columns(std::FILE *stream)
{
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size = {};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

bool ConsoleControl::isTerminal(std::FILE *stream)
{
#ifdef _WIN32
    // A console answers GetConsoleMode; a pipe, a file or NUL does not
    // (_isatty would call NUL a terminal too).
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(stream)) == 1;
#endif
}

bool ConsoleControl::enableCursorControl()
{
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
}
