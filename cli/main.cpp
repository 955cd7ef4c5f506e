// artnet-dfu: the command-line tool over the updater's device service.
#include "cli/CliCommands.h"
#include "cli/CliOptions.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool verboseLog = false;

// The core logs its debug detail through qDebug; it reaches stderr only with
// --verbose. Warnings always do.
void logToStderr(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !verboseLog)
        return;
    const char *kind = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : "warning";
    std::fprintf(stderr, "artnet-dfu: %s: %s\n", kind, qPrintable(message));
    std::fflush(stderr);
}

// Progress bars redraw one line, which only a terminal shows as such.
bool stdoutIsTerminal()
{
#ifdef Q_OS_WIN
    // A console answers GetConsoleMode; a pipe, a file or NUL does not
    // (_isatty would call NUL a terminal too).
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return isatty(fileno(stdout)) == 1;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("artnet-dfu"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ARTNET_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const CliParsed parsed = CliOptions::parse(QCoreApplication::arguments());
    switch (parsed.action) {
    case CliAction::Help:
        out << CliOptions::helpText();
        return int(ExitCode::Ok);
    case CliAction::Version:
        out << "artnet-dfu " << ARTNET_VERSION << '\n';
        return int(ExitCode::Ok);
    case CliAction::Error:
        err << "artnet-dfu: " << parsed.message << "\nTry 'artnet-dfu --help'.\n";
        return int(ExitCode::Usage);
    case CliAction::Run:
        break;
    }
    const CliOptions &options = parsed.options;
    verboseLog = options.verbose;
    qInstallMessageHandler(logToStderr);

    DfuFirmware firmware(options.simulate.isEmpty() ? DfuBackend::fromEnvironment()
                                                    : DfuBackend::simulated(options.simulate));
    CliCommands commands(options, firmware, CliStreams{out, err, stdoutIsTerminal()});
    return int(commands.run());
}
