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

ExitCode worstExitCode(const QList<ExitCode> &codes)
{
    // From the worst down.
    static const ExitCode order[] = {ExitCode::Interrupted, ExitCode::VerifyMismatch, ExitCode::DeviceError,
                                     ExitCode::ReportFailed, ExitCode::Failure,        ExitCode::FileRefused,
                                     ExitCode::NodeSkipped,  ExitCode::NoDevice,       ExitCode::Usage};
    for (ExitCode code : order) {
        if (codes.contains(code))
            return code;
    }
    return ExitCode::Ok;
}

QString exitCodeHelp()
{
    QString text = QStringLiteral("Exit status:\n");
    for (const ExitCodeText &entry : exitCodeTexts())
        text += QStringLiteral("  %1  %2\n").arg(int(entry.code), 3).arg(QLatin1String(entry.meaning));
    return text;
}

ExitCode exitCodeFor(DfuFailureKind kind)
{
    switch (kind) {
    case DfuFailureKind::FileRefused:
        return ExitCode::FileRefused;
    case DfuFailureKind::VerifyMismatch:
        return ExitCode::VerifyMismatch;
    case DfuFailureKind::Interrupted:
        return ExitCode::Interrupted;
    default:
        return ExitCode::DeviceError;
    }
}

DfuFailureKind failureKindOf(ExitCode code)
{
    switch (code) {
    case ExitCode::FileRefused:
        return DfuFailureKind::FileRefused;
    case ExitCode::NoDevice:
        return DfuFailureKind::NoDevice;
    case ExitCode::VerifyMismatch:
        return DfuFailureKind::VerifyMismatch;
    case ExitCode::Interrupted:
        return DfuFailureKind::Interrupted;
    default:
        return DfuFailureKind::None;
    }
}
