#include "cli/ConsoleControl.h"

#include <atomic>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Lock-free, so the signal handler may touch it.
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the Ctrl-C counter must be safe in a signal handler");

#ifdef _WIN32
// Runs on a thread the console creates for the event.
BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console ends the process as usual
    interrupts.fetch_add(1);
    return TRUE;
}
#else
void onInterrupt(int)
{
    interrupts.fetch_add(1);
}
#endif

} // namespace

void ConsoleControl::catchInterrupts()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Sleeps and reads of the running flashes carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // Ctrl-C in "artnet-dfu watch FILE | tee log" also ends tee; the nodes
    // being flashed must not die with the pipe. Writes to it then fail
    // quietly, and the report file still gets every line.
    signal(SIGPIPE, SIG_IGN);
#endif
}

int ConsoleControl::interruptCount()
{
    return interrupts.load();
}

bool ConsoleControl::isStreamFile(const char *path, std::FILE *stream)
{
#ifdef _WIN32
    (void)path;
    (void)stream;
    return false;
#else
    struct stat file = {};
    struct stat streamFile = {};
    return ::stat(path, &file) == 0 && ::fstat(fileno(stream), &streamFile) == 0
        && file.st_dev == streamFile.st_dev && file.st_ino == streamFile.st_ino;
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
