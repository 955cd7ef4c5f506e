// artnet-dfu: the command-line tool over the updater's device service.
#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/JsonOutput.h"
#include "cli/ConsoleControl.h"
#include "cli/StopWatcher.h"
#include "service/RunLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// The run's log, echoed on stderr: with --verbose every line as the window's
// log holds it (time stamp and all); without it only warnings, as before.
RunLog::Echo echoOnStderr(bool verbose)
{
    return [verbose](QtMsgType type, const QString &message, const QString &line) {
        const bool detail = type == QtDebugMsg || type == QtInfoMsg;
        if (verbose && detail)
            std::fprintf(stderr, "artnet-dfu: debug: %s\n", qPrintable(line));
        else if (verbose)
            std::fprintf(stderr, "artnet-dfu: %s\n", qPrintable(line));
        else if (!detail)
            std::fprintf(stderr, "artnet-dfu: warning: %s\n", qPrintable(message));
        std::fflush(stderr);
    };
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
        if (parsed.options.json)
            out << QString::fromUtf8(JsonOutput::text(JsonOutput::failure(ExitCode::Usage, parsed.message)));
        return int(ExitCode::Usage);
    case CliAction::Run:
        break;
    }
    const CliOptions &options = parsed.options;
    // Kept nowhere: a long watch must not grow its memory with its log.
    const RunLog log(QStringLiteral("artnet-dfu"), false, echoOnStderr(options.verbose));
    ConsoleControl::ignoreBrokenPipe();
    // The commands that write or read a node finish it when asked to stop
    // (Ctrl-C, SIGTERM, SIGHUP), and cut it off at a second request.
    const bool worksOnNodes = options.command == CliCommand::Flash || options.command == CliCommand::Erase
        || options.command == CliCommand::Read || options.command == CliCommand::Watch;
    if (worksOnNodes)
        ConsoleControl::catchInterrupts();

    ExitCode code = ExitCode::Ok;
    {
        DfuFirmware firmware(cuttable(options.simulate.isEmpty() ? DfuBackend::fromEnvironment(options.vendorLibrary)
                                                                 : DfuBackend::simulated(options.simulate)));
        // When read writes its data to standard output (-o - or -o /dev/stdout),
        // what the program says goes to standard error, so that the data stays whole.
        const bool dataOnStdout = options.command == CliCommand::Read
            && (options.output == QLatin1String("-")
                || ConsoleControl::isStreamFile(QFile::encodeName(options.output).constData(), stdout));
        std::FILE *const said = dataOnStdout ? stderr : stdout;
        CliCommands commands(options, firmware,
                             CliStreams{dataOnStdout ? err : out, err, ConsoleControl::isTerminal(said),
                                        ConsoleControl::columns(said)});
        code = commands.run();
        out.flush();
        err.flush();
    } // the device layers close here: libusb ends, simulated nodes save their memory
    ConsoleControl::finished();
    return int(code);
}
