/*
 * Turns a failure record and the work done so far into the text and details of a failure box. The
 * three public builders join short paragraphs: what happened, what the node holds and, where a
 * node was involved, the next step. Wording about the node's state is chosen from NodeWork, while
 * the raw message, codes and state name go to the details. Nothing is stored between calls, so the
 * result depends on the arguments alone.
 */
#include "ui/FailureText.h"

#include "dfu/DfuProtocol.h"
#include "firmware/DfuSeFile.h"
#include "service/NodeStateText.h"

#include <QStringList>

namespace {

// Empty paragraphs are dropped first, so a part with nothing to say leaves no gap in the box.
QString joined(QStringList lines)
{
    lines.removeAll(QString());
    return lines.join(QStringLiteral("\n\n"));
}

} // namespace

// Only a refusal is worded here. The phase and address are optional: with neither, and no status
// text, the result is just "The node refused to go on."
QString FailureText::happened(const DfuFailure &failure, const QString &doing)
{
    if (failure.kind != DfuFailureKind::Refused)
        return NodeStateText::whatHappened(failure, doing);
    QString where;
    if (!doing.isEmpty())
        where += tr(" while %1").arg(doing);
    // A negative address or deviceStatus means that none was reported; zero is a valid value for
    // both.
    if (failure.address >= 0)
        where += tr(" at %1").arg(dfu::addressText(quint64(failure.address)));
    const QString why = failure.deviceStatus >= 0 ? dfu::statusDescription(quint8(failure.deviceStatus)) : QString();
    return why.isEmpty() ? tr("The node refused to go on%1.").arg(where)
                         : tr("The node refused to go on%1: %2.").arg(where, why);
}

// The order of the tests matters: a node that still answers needs no replugging, so that advice
// wins over the busy and damaged cases.
QString FailureText::nextStep(const DfuFailure &failure, bool damaged, bool stillInDfu)
{
    if (stillInDfu)
        return damaged ? tr("The node is still in DFU mode: press Update Firmware to write it again now.")
                       : tr("The node is still in DFU mode and can be updated again.");
    if (failure.kind == DfuFailureKind::Busy)
        return tr("Close that program, then press Scan and update the node again.");
    if (damaged)
        return tr("Unplug the node and plug it in again held in its bootloader (BOOT0), then press Scan and "
                  "update it again.");
    return tr("Check the cable and plug the node in again in DFU mode, then press Scan and try again.");
}

QString FailureText::details(const DfuFailure &failure, const QString &state)
{
    QStringList lines{failure.message};
    // Padded to eight hex digits: code 5 reads 0x00000005. Zero means no library code and adds no
    // line.
    if (failure.libraryCode != 0)
        lines << QStringLiteral("Library code: 0x%1").arg(failure.libraryCode, 8, 16, QLatin1Char('0'));
    if (failure.deviceStatus >= 0)
        lines << QStringLiteral("Device status: %1").arg(dfu::statusName(quint8(failure.deviceStatus)));
    if (!state.isEmpty())
        lines << QStringLiteral("Node state: %1").arg(state);
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

// blocks only matters to afterFlash(); the verify and written cases have sentences of their own.
FailureBox FailureText::update(const DfuFailure &failure, const NodeWork &work, const QString &doing, int blocks,
                               bool stillInDfu)
{
    // With no node open there is nothing to say about one.
    if (failure.kind == DfuFailureKind::NoDevice)
        return {failure.message, QString()};
    const NodeState state = NodeStateText::stateAfter(work);
    QString holds;
    // Tested before the state, so a failed comparison is never described as an image that was not
    // checked.
    if (failure.kind == DfuFailureKind::VerifyMismatch)
        holds = tr("Every block was written, but what the node holds differs from the file: it may not start "
                   "properly.");
    else if (state == NodeState::Written)
        holds = tr("Every block was written, but the image was not checked.");
    else
        holds = NodeStateText::afterFlash(state, work, blocks);
    // Written counts as damaged too: an image that was not checked gets the advice to write it
    // again.
    const bool damaged = state != NodeState::Unchanged;
    return {joined({happened(failure, doing), holds, nextStep(failure, damaged, stillInDfu)}),
            details(failure, NodeStateText::name(state))};
}

FailureBox FailureText::erase(const DfuFailure &failure, const NodeWork &work, bool stillInDfu)
{
    if (failure.kind == DfuFailureKind::NoDevice)
        return {failure.message, QString()};
    QString holds;
    // eraseSent separates an untouched node from one whose first erase may have begun. Sent with 0
    // sectors finished means possible damage; 1 or more means certain damage, with the count
    // given.
    if (!work.eraseSent)
        holds = tr("Nothing was erased: the node keeps the firmware it had.");
    else if (work.sectorsErased == 0)
        holds = tr("The first sector's erase had begun: the node's firmware may be damaged and it may not start "
                   "until it is updated.");
    else
        holds = (work.sectorsErased == 1 ? tr("1 sector was erased before it stopped")
                                         : tr("%1 sectors were erased before it stopped").arg(work.sectorsErased))
            + tr(": the node's firmware is damaged and it will not start until it is updated.");
    // Once an erase was sent, nextStep() treats the node as damaged, even if no sector was
    // finished.
    return {joined({happened(failure, tr("erasing")), holds, nextStep(failure, work.eraseSent, stillInDfu)}),
            details(failure, NodeStateText::name(NodeStateText::stateAfter(work)))};
}

FailureBox FailureText::refusedFile(const QString &fileName, const DfuFailure &failure)
{
    // Without an explanation for the message, the raw message stands in the text as well as in the
    // details.
    const QString explained = DfuSeFile::explanation(failure.message);
    return {joined({tr("%1 cannot be written.").arg(fileName), explained.isEmpty() ? failure.message : explained,
                    tr("Nothing was sent to the node: it keeps the firmware it had.")}),
            failure.message};
}
