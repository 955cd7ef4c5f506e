/*
 * Ranks exit statuses by severity and converts between them and failure kinds with fixed mappings
 * that keep no state.
 */
#include "service/ExitCode.h"

ExitCode worstExitCode(const QList<ExitCode> &codes)
{
    // From the worst down.
    static const ExitCode order[] = {ExitCode::Interrupted, ExitCode::VerifyMismatch, ExitCode::DeviceError,
                                     ExitCode::ReportFailed, ExitCode::Failure,        ExitCode::FileRefused,
                                     ExitCode::NodeSkipped,  ExitCode::NoDevice,       ExitCode::Usage};
    // Position decides, not the number: DeviceError (5) beside NodeSkipped (7) gives 5. Ok is
    // absent from the order, so an empty list falls through to it.
    for (ExitCode code : order) {
        if (codes.contains(code))
            return code;
    }
    return ExitCode::Ok;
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
    // DfuFailureKind::NoDevice lands here too, so the two conversions are not inverses: it becomes
    // DeviceError, which failureKindOf turns into None.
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
