#pragma once
// The console side of the long-running commands: Ctrl-C counted instead of
// ending the process, whether a stream is a terminal, and cursor control for
// progress lines that are redrawn in place. POSIX signals, or the Windows
// console's control handler.

#include <cstdio>

class ConsoleControl {
public:
    // From now on Ctrl-C (SIGINT; on Windows also Ctrl-Break) only raises
    // interruptCount(); the caller decides what a first and a second press do.
    // A closed stdout pipe no longer ends the process either.
    static void catchInterrupts();
    // How many times Ctrl-C was pressed since catchInterrupts(). Safe from any thread.
    static int interruptCount();

    // Whether stream is a terminal (a console on Windows).
    static bool isTerminal(std::FILE *stream);
    // The width of the terminal (console window) stream writes to, in
    // columns; 0 when it is none or does not say.
    static int columns(std::FILE *stream);
    // Whether the file at path is the one stream writes to (/dev/stdout, or
    // /proc/self/fd/1, for stdout). Always false on Windows, which has no
    // such path.
    static bool isStreamFile(const char *path, std::FILE *stream);
    // Whether the two streams write to one file, pipe or terminal (2>&1), so
    // that a line said on both would show twice. False on Windows.
    static bool sameDestination(std::FILE *a, std::FILE *b);
    // Makes stdout understand the ANSI cursor sequences that redraw progress
    // lines (Windows 10 consoles need it switched on); false when it cannot.
    static bool enableCursorControl();
};
