#include "cli/ProgressPrinter.h"

#include "cli/TextOutput.h"
#include "dfu/DfuFirmware.h"

namespace {

// Redraw the bar at most this often, in milliseconds: enough for the eye,
// and a slow terminal does not slow the update down.
constexpr qint64 REDRAW_INTERVAL_MS = 100;
constexpr int BAR_WIDTH = 30;
constexpr int NAME_WIDTH = 18;
// A narrower terminal takes from the bar first, down to this, so that the
// percentage and the rate with its unit stay on the line.
constexpr int MIN_BAR_WIDTH = 10;
// The line without its bar: phase, brackets, percentage and the widest rate
// a node gives ("99999.9 KiB/s").
constexpr int BAR_LINE_TEXT_WIDTH = NAME_WIDTH + 2 + 2 + 4 + 2 + 14;
// Narrower still, the phase is named by its first word ("Writing"), so that
// the bar keeps its least width and the line its ends.
constexpr int SHORT_NAME_WIDTH = 9;
constexpr int SHORT_TEXT_WIDTH = BAR_LINE_TEXT_WIDTH - NAME_WIDTH + SHORT_NAME_WIDTH;

int nameWidthFor(int columns)
{
    return columns > 1 && columns - 1 - BAR_LINE_TEXT_WIDTH < MIN_BAR_WIDTH ? SHORT_NAME_WIDTH : NAME_WIDTH;
}

QString phaseName(QString message)
{
    while (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

} // namespace

ProgressPrinter::ProgressPrinter(QTextStream &out, bool terminal, quint32 blockBytes, int columns)
    : out_(out)
    , terminal_(terminal)
    , blockBytes_(blockBytes)
    , lineWidth_(columns > 1 ? columns - 1 : 0)
    , nameWidth_(nameWidthFor(columns))
    , barWidth_(columns > 1 ? qBound(MIN_BAR_WIDTH,
                                     columns - 1 - (nameWidth_ == NAME_WIDTH ? BAR_LINE_TEXT_WIDTH : SHORT_TEXT_WIDTH),
                                     BAR_WIDTH)
                            : BAR_WIDTH)
{
}

ProgressPrinter::~ProgressPrinter()
{
    finish();
}

void ProgressPrinter::follow(DfuFirmware &firmware)
{
    firmware_ = &firmware;
    connect(&firmware, &DfuFirmware::UpdateMessage, this, &ProgressPrinter::onMessage);
    connect(&firmware, &DfuFirmware::SetMaxBlocks, this, &ProgressPrinter::onMaximum);
    connect(&firmware, &DfuFirmware::SetUpdateTick, this, &ProgressPrinter::onTick);
}

void ProgressPrinter::onMessage(QString message)
{
    beginPhase(message);
}

void ProgressPrinter::beginPhase(const QString &name)
{
    finish();
    phase_ = phaseName(name);
    countsSectors_ = name.startsWith(QLatin1String("Erasing"));
    maximum_ = -1;
    done_ = 0;
    phaseBytes_ = writing() || name.startsWith(QLatin1String("Verifying")) ? imageBytes_ : 0;
    lastTick_ = -1;
    lastTickMs_ = 0;
    lastDrawMs_ = -1;
    drawnTick_ = -1;
    clock_.start();
    open_ = true;
}

void ProgressPrinter::setPhaseBytes(quint64 bytes)
{
    phaseBytes_ = bytes;
}

bool ProgressPrinter::writing() const
{
    return phase_.startsWith(QLatin1String("Writing"));
}

int ProgressPrinter::countDone() const
{
    if (firmware_ && countsSectors_)
        return firmware_->lastWork().sectorsErased;
    if (firmware_ && writing())
        return firmware_->lastWork().blocksWritten;
    return done_;
}

quint64 ProgressPrinter::bytesDone() const
{
    if (firmware_ && writing())
        return firmware_->lastWork().bytesWritten;
    const quint64 bytes = quint64(done_) * blockBytes_;
    return phaseBytes_ > 0 ? qMin(bytes, phaseBytes_) : bytes;
}

bool ProgressPrinter::idle() const
{
    if (maximum_ < 0 && done_ == 0)
        return true; // the final "Done"
    if (countsSectors_)
        return maximum_ == 0;
    return writing() && firmware_ && countDone() == 0 && lastTick_ >= maximum_;
}

void ProgressPrinter::onMaximum(int maximum)
{
    maximum_ = maximum;
}

void ProgressPrinter::onTick(int tick)
{
    lastTick_ = tick;
    ++done_;
    const qint64 now = clock_.elapsed();
    lastTickMs_ = now;
    if (!terminal_ || !open_)
        return;
    if (lastDrawMs_ < 0 || now - lastDrawMs_ >= REDRAW_INTERVAL_MS || percent() >= 100) {
        lastDrawMs_ = now;
        drawBar();
    }
}

void ProgressPrinter::finish()
{
    if (!open_)
        return;
    open_ = false;
    if (idle()) {
        // A bar drawn meanwhile is wiped: it showed nothing that happened.
        if (terminal_ && drawnTick_ >= 0) {
            out_ << '\r' << QString(lineWidth_ > 0 ? lineWidth_ : BAR_LINE_TEXT_WIDTH + BAR_WIDTH, QLatin1Char(' ')) << '\r';
            out_.flush();
        }
        return;
    }
    if (terminal_) {
        if (drawnTick_ != lastTick_ || lastTick_ < 0)
            drawBar();
        out_ << '\n';
    } else {
        printSummary();
    }
    out_.flush();
}

int ProgressPrinter::percent() const
{
    if (lastTick_ < 0)
        return 0;
    if (maximum_ <= 0)
        return 100;
    // The erase ticks 1..n, the other phases 0..n-1: a tick is one more done.
    const qint64 done = countsSectors_ ? lastTick_ : qint64(lastTick_) + 1;
    const qint64 total = countsSectors_ ? maximum_ : qint64(maximum_) + 1;
    return int(qBound<qint64>(0, done * 100 / total, 100));
}

QString ProgressPrinter::rateText() const
{
    const double seconds = qMax<qint64>(lastTickMs_, 1) / 1000.0;
    if (countsSectors_)
        return QStringLiteral("%1 sectors/s").arg(countDone() / seconds, 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(double(bytesDone()) / 1024.0 / seconds, 0, 'f', 1);
}

void ProgressPrinter::drawBar()
{
    drawnTick_ = lastTick_;
    const int filled = percent() * barWidth_ / 100;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth_ - filled, QLatin1Char('.'));
    const QString name = nameWidth_ == NAME_WIDTH ? phase_ : phase_.section(QLatin1Char(' '), 0, 0);
    const QString line = name.leftJustified(nameWidth_) + QStringLiteral(" [") + bar + QStringLiteral("] ")
        + QStringLiteral("%1%").arg(percent(), 3) + QStringLiteral("  ") + rateText().leftJustified(18);
    // One short of the width: a line that wrapped would not return to its
    // start with the carriage return.
    out_ << '\r' << (lineWidth_ > 0 ? line.left(lineWidth_) : line);
    out_.flush();
}

void ProgressPrinter::printSummary()
{
    const bool complete = lastTick_ >= 0 && lastTick_ >= maximum_;
    const int count = countDone();
    const int leftOut = firmware_ && writing() ? firmware_->lastWork().blocksLeftOut : 0;
    QString amount;
    if (countsSectors_) {
        amount = QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("sector") : QStringLiteral("sectors"));
    } else {
        // A phase that stopped says how far of its blocks it came.
        const int total = maximum_ + 1;
        const QString of = !complete && leftOut == 0 && total > 0 ? QStringLiteral(" of %1").arg(total) : QString();
        amount = QStringLiteral("%1%2 %3, %4")
                     .arg(count)
                     .arg(of)
                     .arg(count == 1 && of.isEmpty() ? QStringLiteral("block") : QStringLiteral("blocks"))
                     .arg(TextOutput::size(bytesDone()));
    }
    out_ << phase_ << ": " << (complete ? QString() : QStringLiteral("stopped at ")) << percent() << "% (" << amount
         << " in " << QString::number(lastTickMs_ / 1000.0, 'f', 1) << " s, " << rateText();
    if (leftOut > 0)
        out_ << QStringLiteral("; %1 not sent: the node holds them already")
                    .arg(leftOut == 1 ? QStringLiteral("1 block") : QStringLiteral("%1 blocks").arg(leftOut));
    out_ << ")\n";
}
