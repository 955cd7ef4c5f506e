/*
 * Builds the sentences shown when a flash, an erase or a leave fails, from the failure and the
 * record of the work done. flashFailure() and eraseFailure() put them together from three pieces:
 * whatHappened(), the state the node is left in, and advice(). A piece with nothing to say is an
 * empty string and is dropped before the rest are joined with spaces. The functions share no
 * state, so they may be called in any order.
 */
#include "service/NodeStateText.h"

#include "dfu/DfuProtocol.h"

namespace {

// Adds an "s" for every number but 1, so 0 gives "0 sectors" and 1 gives "1 sector"; the noun must
// form its plural that way.
QString count(int n, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
}

// Each part brings its own leading space, so the result goes straight after a word: "erasing" with
// address -1 gives " while erasing". With no phase and a negative address it is empty and the
// sentence closes up around it.
QString where(const QString &doing, qint64 address)
{
    QString text;
    if (!doing.isEmpty())
        text += QStringLiteral(" while ") + doing;
    if (address >= 0)
        text += QStringLiteral(" at ") + dfu::addressText(quint64(address));
    return text;
}

} // namespace

NodeState NodeStateText::stateAfter(const NodeWork &work)
{
    // Tested from the furthest progress back, since a node with blocks written will have had its
    // erase sent too. The erase counts from when it was sent, not from the first sector reported:
    // with eraseSent set and no sector counted, the node is already Erased.
    if (work.imageWritten)
        return NodeState::Written;
    if (work.blocksWritten > 0)
        return NodeState::PartlyWritten;
    if (work.eraseSent)
        return NodeState::Erased;
    return NodeState::Unchanged;
}

QString NodeStateText::name(NodeState state)
{
    switch (state) {
    // Leaves the switch for the last return, which also answers for a value outside the
    // enumeration.
    case NodeState::Unchanged:
        break;
    case NodeState::Erased:
        return QStringLiteral("erased");
    case NodeState::PartlyWritten:
        return QStringLiteral("partly-written");
    case NodeState::Written:
        return QStringLiteral("written");
    }
    return QStringLiteral("unchanged");
}

QString NodeStateText::leaveFailure(const DfuFailure &failure)
{
    switch (failure.kind) {
    case DfuFailureKind::Refused:
        // A negative status means that none was read; it has to be ruled out before the cast,
        // which would turn -1 into 255.
        return failure.deviceStatus >= 0
            ? QStringLiteral("it answered the request to leave with %1 and stayed in DFU mode")
                  .arg(dfu::statusName(quint8(failure.deviceStatus)))
            : QStringLiteral("it refused the request to leave and stayed in DFU mode");
    case DfuFailureKind::Lost:
        return QStringLiteral("its answer to the request to leave was a stall or none at all");
    case DfuFailureKind::Stuck:
        return QStringLiteral("it stayed busy and did not take the request to leave");
    // Every other kind ends here, so a newly added kind gets this wording until it has a case of
    // its own.
    default:
        return QStringLiteral("the request to leave could not be sent");
    }
}

QString NodeStateText::doingOf(const QString &phaseMessage)
{
    // The whole text is lowered, not just its first letter, and every trailing dot goes. "Done" in
    // any case, with or without dots, gives an empty string, as it names no phase that a failure
    // could have happened in.
    QString doing = phaseMessage.toLower();
    while (doing.endsWith(QLatin1Char('.')))
        doing.chop(1);
    return doing == QLatin1String("done") ? QString() : doing;
}

QString NodeStateText::whatHappened(const DfuFailure &failure, const QString &doing)
{
    switch (failure.kind) {
    case DfuFailureKind::Lost:
        return QStringLiteral("The node stopped answering%1 (unplugged, reset, or a bad USB connection).")
            .arg(where(doing, failure.address));
    case DfuFailureKind::Stuck:
        return QStringLiteral("The node stayed busy%1 and did not finish: it has hung.").arg(where(doing, failure.address));
    case DfuFailureKind::Busy:
        return QStringLiteral("Another program holds the node (the Artnet Updater window, dfu-util or another "
                              "artnet-dfu).");
    default:
        break;
    }
    // The device layer's words, as a sentence that the next one can follow.
    QString text = failure.message.trimmed();
    // An empty message stays empty, without a lone full stop, so that flashFailure() and
    // eraseFailure() can drop it.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    return text;
}

// Each text still holds a %1 for the closing words, which the caller must fill with arg(). Kinds
// without advice give an empty string, so callers test for that first.
QString NodeStateText::advice(DfuFailureKind kind)
{
    switch (kind) {
    case DfuFailureKind::Lost:
        return QStringLiteral("Check the cable and that the node is in DFU mode, then %1.");
    case DfuFailureKind::Stuck:
        return QStringLiteral("Unplug the node, plug it in again in DFU mode, then %1.");
    case DfuFailureKind::Busy:
        return QStringLiteral("Close that program, then %1.");
    default:
        break;
    }
    return QString();
}

QString NodeStateText::afterFlash(NodeState state, const NodeWork &work, int blocks)
{
    switch (state) {
    case NodeState::Unchanged:
        return QStringLiteral("Nothing was erased or written: the node keeps the firmware it had.");
    case NodeState::Erased:
        // With no sector reported the erase may or may not have touched the firmware, so the text
        // says "may be damaged" instead of "erased".
        return work.sectorsErased > 0
            ? QStringLiteral("The node's firmware is now erased (%1): it will not start until it is flashed again.")
                  .arg(count(work.sectorsErased, "sector"))
            : QStringLiteral("Its erase had begun, so the node's firmware may be damaged: it may not start until it is "
                             "flashed again.");
    case NodeState::PartlyWritten:
        return QStringLiteral("The node is now partly written (%1 of %2 blocks) and will not start properly until it is "
                              "flashed again.")
            .arg(work.blocksWritten)
            .arg(blocks);
    case NodeState::Written:
        // The whole image is in place, so there is no damage to report and the empty string below
        // is returned.
        break;
    }
    return QString();
}

QString NodeStateText::afterErase(const NodeWork &work)
{
    if (!work.eraseSent)
        return QStringLiteral("Nothing was erased.");
    return QStringLiteral("The erase stopped after %1: the node's firmware is damaged; erase it again, or flash it.")
        .arg(count(work.sectorsErased, "sector"));
}

QString NodeStateText::flashFailure(const DfuFailure &failure, const NodeWork &work, const QString &doing, int blocks)
{
    const NodeState state = stateAfter(work);
    QStringList text{whatHappened(failure, doing)};
    // After a mismatch on a fully written image the state is Written, for which afterFlash() says
    // nothing. This sentence fills that gap, and since "again" is then false, the request to flash
    // again is not repeated at the end.
    if (failure.kind == DfuFailureKind::VerifyMismatch)
        text << QStringLiteral("The node stays in DFU mode: flash it again.");
    else
        text << afterFlash(state, work, blocks);
    const bool again = state == NodeState::Erased || state == NodeState::PartlyWritten;
    const QString advised = advice(failure.kind);
    // The kind's own advice comes before the bare "Flash it again.". A node Lost after 5 of 40
    // blocks gets the partly written sentence with those numbers, then the cable advice ending in
    // "then flash it again."; one Lost before its erase ends in "then try again.".
    if (!advised.isEmpty())
        text << advised.arg(again ? QStringLiteral("flash it again") : QStringLiteral("try again"));
    else if (again)
        text << QStringLiteral("Flash it again.");
    // An empty entry left in the list would add a stray space to the joined text.
    text.removeAll(QString());
    return text.join(QLatin1Char(' '));
}

QString NodeStateText::eraseFailure(const DfuFailure &failure, const NodeWork &work)
{
    QStringList text{whatHappened(failure, QStringLiteral("erasing")), afterErase(work)};
    const QString advised = advice(failure.kind);
    if (!advised.isEmpty())
        text << advised.arg(QStringLiteral("try again"));
    text.removeAll(QString());
    return text.join(QLatin1Char(' '));
}
