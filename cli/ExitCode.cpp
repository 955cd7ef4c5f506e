#include "cli/ExitCode.h"

const QList<ExitCodeText> &exitCodeTexts()
{
    static const QList<ExitCodeText> texts = {
        {ExitCode::Ok, "success"},
        {ExitCode::Failure, "other failure (the output file of read could not be written)"},
        {ExitCode::Usage, "usage error, or several devices present and none chosen"},
        {ExitCode::NoDevice, "no DFU device found, or none matches --device/--serial"},
        {ExitCode::FileRefused, "firmware file refused (unreadable, malformed, wrong CRC, does not fit)"},
        {ExitCode::DeviceError, "device error (cannot open, e.g. no permission; refused or lost a request)"},
        {ExitCode::VerifyMismatch, "verify mismatch: the read-back differs from the image"},
        {ExitCode::NodeSkipped, "a node was skipped: its bootloader is not the one --require asks for"},
        {ExitCode::ReportFailed, "the --report file could not be written: some nodes' records are missing"},
        {ExitCode::Interrupted, "stopped at once by a second Ctrl-C: the nodes being written are partly written"},
    };
    return texts;
}

QString exitCodeHelp()
{
    QString text = QStringLiteral("Exit status:\n");
    for (const ExitCodeText &entry : exitCodeTexts())
        text += QStringLiteral("  %1  %2\n").arg(int(entry.code), 3).arg(QLatin1String(entry.meaning));
    return text;
}

