/*
 * Turns failure kinds into the names that scripts read, and vendor library codes into failure
 * kinds, with two switches that keep no state.
 */
#include "dfu/DfuError.h"

#include "dfu/DfuLibrary.h"

QString DfuFailure::kindName(DfuFailureKind kind)
{
    switch (kind) {
    case DfuFailureKind::None:
        return QString();
    case DfuFailureKind::FileRefused:
        return QStringLiteral("file-refused");
    case DfuFailureKind::NoDevice:
        return QStringLiteral("no-device");
    case DfuFailureKind::AccessDenied:
        return QStringLiteral("access-denied");
    case DfuFailureKind::Busy:
        return QStringLiteral("busy");
    case DfuFailureKind::Refused:
        return QStringLiteral("refused");
    case DfuFailureKind::Lost:
        return QStringLiteral("lost");
    case DfuFailureKind::Stuck:
        return QStringLiteral("stuck");
    case DfuFailureKind::VerifyMismatch:
        return QStringLiteral("verify-mismatch");
    case DfuFailureKind::Interrupted:
        return QStringLiteral("interrupted");
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // without a name.
    case DfuFailureKind::Other:
        break;
    }
    return QStringLiteral("other");
}

DfuFailureKind DfuFailure::kindOfCode(quint32 libraryCode, bool opening)
{
    switch (libraryCode) {
    case STDFU_NOERROR:
        return DfuFailureKind::None;
    case STDFU_ACCESSDENIED:
    case STDFU_NODRIVER:
    case STDFU_NOLIBRARY:
        return DfuFailureKind::AccessDenied;
    case STDFU_BUSY:
        return DfuFailureKind::Busy;
    // STDFU_NOTFOUND is NoDevice from an open but Lost from a later call. Interrupted never comes
    // from here: after a cut, CuttableDfuLibrary's codes read as NoDevice or Lost, and only
    // isCut() tells the difference.
    case STDFU_NODEVICE:
    case STDFU_NOTFOUND:
        return opening ? DfuFailureKind::NoDevice : DfuFailureKind::Lost;
    default:
        return DfuFailureKind::Lost;
    }
}
