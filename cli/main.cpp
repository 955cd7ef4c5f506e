// artnet-dfu: the command-line tool over the updater's device service.
#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/JsonOutput.h"
#include "cli/ConsoleControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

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
    verboseLog = options.verbose;
    qInstallMessageHandler(logToStderr);

    DfuFirmware firmware(options.simulate.isEmpty() ? DfuBackend::fromEnvironment()
                                                    : DfuBackend::simulated(options.simulate));
    // When read writes its data to standard output (-o - or -o /dev/stdout), what the
    // program says goes to standard error, so that the data stays whole.
    const bool dataOnStdout = options.command == CliCommand::Read
        && (options.output == QLatin1String("-")
            || ConsoleControl::isStreamFile(QFile::encodeName(options.output).constData(), stdout));
    std::FILE *const said = dataOnStdout ? stderr : stdout;
    CliCommands commands(options, firmware,
                         CliStreams{dataOnStdout ? err : out, err, ConsoleControl::isTerminal(said),
                                    ConsoleControl::columns(said)});
    return int(commands.run());
}
