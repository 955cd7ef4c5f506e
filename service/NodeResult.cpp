/*
 * Words and formats the outcome of one node's flash. One group of methods turns a record into a
 * particular failure: notLeft() and cameBackLate() change it in place, while cutOff() returns a
 * changed copy. The other group only reads: line() gives the text for people and toJson() the
 * record for programs, both using outcomeName(). The two interrupted reasons are static, so that
 * NodeFlash can use the same wording for a result it is still building.
 */
#include "service/NodeResult.h"

#include "service/FlashJob.h"
#include "dfu/PrintableText.h"
#include "dfu/RestartWatch.h"

#include <QFileInfo>

namespace {

QJsonValue duration(qint64 ms)
{
    // A negative time means that there is none to report; null keeps it apart from a phase that
    // took 0 ms.
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(ms);
}

// The failure's kind by name; null for a node flashed or skipped by --require.
QJsonValue kindValue(DfuFailureKind kind, ExitCode code)
{
    // A result without a kind of its own, such as one whose image did not fit, gets the kind that
    // belongs to its exit code.
    const QString name = DfuFailure::kindName(kind == DfuFailureKind::None ? failureKindOf(code) : kind);
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

} // namespace

QString NodeResult::leaveInterruptedReason()
{
    return QStringLiteral("interrupted by a second Ctrl-C as it was told to leave DFU mode: the image is written, but "
                          "the node stays in DFU mode; restart it to start the new firmware");
}

QString NodeResult::interruptedReason(bool written)
{
    // Cut off while its blocks were read back, every one of them was written
    // and confirmed; cut off before, the last block sent may or may not have
    // been programmed: the tool cannot tell which.
    if (written)
        return QStringLiteral("interrupted by a second Ctrl-C while it was read back: every block was written but the "
                              "image is unchecked, and the node stays in DFU mode; flash it again");
    return QStringLiteral("interrupted in the middle of its flash by a second Ctrl-C: it may be partly written and "
                          "stays in DFU mode; flash it again");
}

void NodeResult::notLeft(const QString &leave, const QString &detailText)
{
    // The kind is not touched here, so a caller that wants a particular one must set it itself.
    outcome = Outcome::Failed;
    code = ExitCode::NotRestarted;
    left = false;
    restart = QStringLiteral("not-left");
    restartMessage = QStringLiteral("did not leave DFU mode: ") + leave;
    reason = QStringLiteral("written, but the node did not leave DFU mode: %1; restart it to start the new firmware")
                 .arg(leave);
    detail = detailText;
}

void NodeResult::cameBackLate(const QString &dfuPath)
{
    // Turns a result that was already finished into a failure. left keeps its value, since the
    // node did leave DFU mode before it came back.
    outcome = Outcome::Failed;
    code = ExitCode::NotRestarted;
    cameBackAs = dfuPath;
    // The return has been seen, so nothing is awaited any longer.
    awaited.reset();
    restart = RestartWatch::outcomeName(RestartWatch::Outcome::CameBackInDfu);
    restartMessage = QStringLiteral("came back in DFU mode after the wait: the new firmware did not start (no "
                                    "runnable image at the start address, or BOOT0 held high)");
    reason = QStringLiteral("written, but the node ") + restartMessage;
}

NodeResult NodeResult::cutOff() const
{
    // The record itself stays as it was; only the copy becomes a failure. What was counted so far,
    // such as erased sectors and written blocks, is carried over.
    NodeResult cut = *this;
    cut.outcome = Outcome::Failed;
    cut.code = ExitCode::Interrupted;
    cut.kind = DfuFailureKind::Interrupted;
    // The order runs from the furthest point reached: told to leave, then every block written,
    // then nothing erased. Any other state counts as partly written, the cautious answer, which
    // asks for a new flash. The names compared must match those that NodeStateText::name() puts
    // into nodeState.
    if (left)
        cut.reason = QStringLiteral("interrupted by a second Ctrl-C while its restart was awaited: it was written whole "
                                    "and told to leave DFU mode; its restart was not seen");
    else if (nodeState == QLatin1String("written"))
        cut.reason = QStringLiteral("interrupted by a second Ctrl-C after every block was written: it may have left "
                                    "DFU mode or still be in it; flash it again if it does not start");
    else if (nodeState == QLatin1String("unchanged"))
        cut.reason = QStringLiteral("interrupted by a second Ctrl-C before anything was erased: it is as it was%1")
                         .arg(switchedFrom.isEmpty() ? QString() : QStringLiteral(", but in DFU mode"));
    else
        cut.reason = interruptedReason(false);
    return cut;
}

QString NodeResult::outcomeName() const
{
    // Without a default case, a compiler that checks switches over enums can point out a new
    // outcome; Failed leaves the switch for the return below.
    switch (outcome) {
    case Outcome::Flashed:
        return QStringLiteral("flashed");
    case Outcome::Skipped:
        return QStringLiteral("skipped");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString NodeResult::line() const
{
    // Texts from the device are joined, never used as a format, so that a
    // serial holding "%1" shows as it is.
    QString text = printableText(name()) + QLatin1Char(' ')
        + (bootloader.isEmpty() ? QStringLiteral("(not opened)") : bootloader)
        + QStringLiteral(": ") + outcomeName() + (verified ? QStringLiteral(" and verified") : QString())
        + QStringLiteral(" in %1 s").arg(double(totalMs) / 1000.0, 0, 'f', 1);
    // Counts are shown for a flashed node only; for the others the reason says what happened. One
    // sector and 40 blocks read ", 1 sector erased, 40 blocks written".
    if (outcome == Outcome::Flashed)
        text += QStringLiteral(", %1 erased, %2 written")
                    .arg(sectorsErased == 1 ? QStringLiteral("1 sector") : QStringLiteral("%1 sectors").arg(sectorsErased))
                    .arg(blocksWritten == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(blocksWritten));
    // A negative count means that no compare was made and adds nothing, while 0 is a real answer
    // and is shown, as in "0 of 5 left alone".
    if (outcome == Outcome::Flashed && skippedSectors >= 0)
        text += QStringLiteral(", %1 of %2 left alone (they held the image)").arg(skippedSectors).arg(touchedSectors);
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return text;
}

QJsonObject NodeResult::toJson(const FlashJob &job) const
{
    // Each key is present in every record; a value that does not apply is null or, for reason and
    // nodeState, may be an empty string. The file is given by name without its directory. The job
    // supplies the facts about the image, the rest comes from this result.
    return QJsonObject{
        {QStringLiteral("time"), started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("path"), path},
        {QStringLiteral("description"), description},
        {QStringLiteral("bootloader"), bootloader.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(bootloader)},
        {QStringLiteral("identity"), identity.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(identity)},
        {QStringLiteral("file"), QFileInfo(job.fileName).fileName()},
        {QStringLiteral("sha256"), job.sha256},
        {QStringLiteral("imageAddress"), qint64(job.address)},
        {QStringLiteral("imageSize"), qint64(job.size)},
        {QStringLiteral("result"), outcomeName()},
        {QStringLiteral("exitCode"), int(code)},
        {QStringLiteral("kind"), kindValue(kind, code)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("detail"), detail.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(detail)},
        {QStringLiteral("nodeState"), nodeState},
        {QStringLiteral("eraseMs"), duration(eraseMs)},
        {QStringLiteral("writeMs"), duration(writeMs)},
        {QStringLiteral("verifyMs"), duration(verifyMs)},
        {QStringLiteral("totalMs"), totalMs},
        {QStringLiteral("sectorsErased"), sectorsErased},
        {QStringLiteral("blocksWritten"), blocksWritten},
        {QStringLiteral("skippedSectors"), skippedSectors < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(skippedSectors)},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("left"), left},
        {QStringLiteral("restart"), restart.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(restart)},
        {QStringLiteral("restartMessage"),
         restartMessage.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(restartMessage)},
        {QStringLiteral("switched"), !switchedFrom.isEmpty()},
    };
}
