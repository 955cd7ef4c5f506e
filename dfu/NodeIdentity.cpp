#include "dfu/NodeIdentity.h"

#include "dfu/DfuFirmware.h"
#include "dfu/DfuLibrary.h"

namespace {
// Present in the identity text only when Zemvar's own bootloader answered.
const char *const ZEMVAR_MARKER = "zemvar";
} // namespace

NodeIdentity NodeIdentity::fromBuffer(const QByteArray &buffer)
{
    const int end = buffer.indexOf('\0');
    NodeIdentity identity;
    identity.text = QString::fromLocal8Bit(end < 0 ? buffer : buffer.left(end));
    identity.zemvar = identity.text.contains(QLatin1String(ZEMVAR_MARKER), Qt::CaseInsensitive);
    return identity;
}

NodeIdentity NodeIdentity::read(DfuFirmware &firmware, DfuDevice &device)
{
    QByteArray buffer(int(LENGTH), '\0');
    const bool ok = firmware.Read(device, ADDRESS, LENGTH, reinterpret_cast<quint8 *>(buffer.data()), BLOCK);
    NodeIdentity identity = fromBuffer(buffer);
    identity.readOk = ok;
    if (ok)
        return identity;
    identity.error = firmware.lastError();
    identity.errorKind = firmware.lastFailure().kind;
    // A refusal leaves the device in dfuERROR with the status it gave; a
    // stall that left it untouched, or a node that no longer answers, is a
    // read that failed, and says nothing of the bootloader.
    // A reply cut short, a time-out or a node gone is no refusal, whatever
    // state the node shows afterwards.
    const quint32 code = firmware.lastFailure().libraryCode;
    const bool answeredBadly = code == STDFU_SHORTREPLY || code == STDFU_TIMEOUT || code == STDFU_NODEVICE;
    const DfuFirmware::IdleWait wait = firmware.WaitForIdle(device, DfuFirmware::WaitPoint::AfterRequest);
    identity.refused = !answeredBadly && wait.outcome == DfuFirmware::IdleWait::Outcome::Refused;
    if (identity.refused)
        identity.errorKind = DfuFailureKind::None;
    return identity;
}
