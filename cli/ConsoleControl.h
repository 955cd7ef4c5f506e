#pragma once
// The console side of the long-running commands: stop requests counted
// instead of ending the process, whether a stream is a terminal, and cursor
// control for progress lines that are redrawn in place. POSIX signals, or the
// Windows console's control handler.

#include <cstdio>

class ConsoleControl {
public:
    // From now on a request to stop only raises interruptCount(); the caller
    // decides what a first and a second one do. Requests are Ctrl-C (SIGINT),
    // SIGTERM and SIGHUP (a closed terminal); on Windows Ctrl-C and
    // Ctrl-Break, while closing the console counts as two at once (Windows
    // ends the process a few seconds later: there is time to record the nodes,
    // not to finish them) and holds the close until finished() is called.
    // One signal that a sender delivers twice in a row (timeout(1) sends it to
    // the program and then to its process group) counts once.
    static void catchInterrupts();
    // How many stop requests came since catchInterrupts(). Safe from any thread.
    static int interruptCount();
    // Counts a stop request as a signal would; for callers in this process.
    static void requestStop();
    // Forgets the requests counted so far (a program that runs commands one
    // after another in one process).
    static void resetInterrupts();
    // Says that the program has recorded what it must and is about to end,
    // so that a console close held meanwhile may go on. Safe from any thread.
    static void finished();
    // Ends the process now with status code, while other threads are still
    // blocked in requests: finished() is said, and no destructor runs, only
    // the handlers registered with std::at_quick_exit (the virtual USB bus
    // saves its simulated nodes there). Windows ends the process as _Exit does.
    [[noreturn]] static void endNow(int code);
#ifdef _WIN32
    // What the console's control handler does with an event (CTRL_C_EVENT,
    // CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, ...), on the thread that calls it:
    // true when it was taken as a stop request. The console calls it on a
    // thread of its own after catchInterrupts().
    static bool consoleEvent(unsigned long event);
#endif

    // A write to a closed pipe fails with an error instead of ending the
    // process: a flash goes on when the reader of its output goes away.
    // Called at start for every command.
    static void ignoreBrokenPipe();

    // Whether stream is a terminal (a console on Windows).
    static bool isTerminal(std::FILE *stream);
    // The width of the terminal (console window) stream writes to, in
    // columns; 0 when it is none or does not say.
    static int columns(std::FILE *stream);
    // Whether path names the file stream writes to through a descriptor
    // alias (/dev/stdout, /dev/fd/1, /proc/self/fd/1 for stdout) rather than
    // by the file's own name. Always false on Windows, which has no such path.
    static bool isStreamFile(const char *path, std::FILE *stream);
    // Whether the two streams write to one file, pipe or terminal (2>&1), so
    // that a line said on both would show twice. False on Windows.
    static bool sameDestination(std::FILE *a, std::FILE *b);
    // Makes stdout understand the ANSI cursor sequences that redraw progress
    // lines (Windows 10 consoles need it switched on); false when it cannot.
    static bool enableCursorControl();
};
