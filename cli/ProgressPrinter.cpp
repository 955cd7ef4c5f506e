#include "cli/ProgressPrinter.h"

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
    , barWidth_(columns > 1 ? qBound(MIN_BAR_WIDTH, columns - 1 - BAR_LINE_TEXT_WIDTH, BAR_WIDTH) : BAR_WIDTH)
{
}

ProgressPrinter::~ProgressPrinter()
{
    finish();
}

void ProgressPrinter::follow(DfuFirmware &firmware)
{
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
    phaseBytes_ = 0;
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

double ProgressPrinter::kibDone() const
{
    const double bytes = double(done_) * blockBytes_;
    return (phaseBytes_ > 0 ? qMin(bytes, double(phaseBytes_)) : bytes) / 1024.0;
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
    // A phase that announced no size and saw no tick (the final "Done") has
    // nothing to show.
    if (maximum_ < 0 && done_ == 0)
        return;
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
    return int(qBound<qint64>(0, qint64(lastTick_) * 100 / maximum_, 100));
}

QString ProgressPrinter::rateText() const
{
    const double seconds = qMax<qint64>(lastTickMs_, 1) / 1000.0;
    if (countsSectors_)
        return QStringLiteral("%1 sectors/s").arg(done_ / seconds, 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(kibDone() / seconds, 0, 'f', 1);
}

void ProgressPrinter::drawBar()
{
    drawnTick_ = lastTick_;
    const int filled = percent() * barWidth_ / 100;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth_ - filled, QLatin1Char('.'));
    const QString line = phase_.leftJustified(NAME_WIDTH) + QStringLiteral(" [") + bar + QStringLiteral("] ")
        + QStringLiteral("%1%").arg(percent(), 3) + QStringLiteral("  ") + rateText().leftJustified(18);
    // One short of the width: a line that wrapped would not return to its
    // start with the carriage return.
    out_ << '\r' << (lineWidth_ > 0 ? line.left(lineWidth_) : line);
    out_.flush();
}

void ProgressPrinter::printSummary()
{
    const bool complete = lastTick_ >= 0 && lastTick_ >= maximum_;
    const QString count = countsSectors_
        ? QStringLiteral("%1 sectors").arg(done_)
        : QStringLiteral("%1 %2, %3 KiB")
              .arg(done_)
              .arg(done_ == 1 ? QStringLiteral("block") : QStringLiteral("blocks"))
              .arg(kibDone(), 0, 'f', 1);
    out_ << phase_ << ": " << (complete ? QString() : QStringLiteral("stopped at "))
         << percent() << "% (" << count << " in "
         << QString::number(lastTickMs_ / 1000.0, 'f', 1) << " s, " << rateText() << ")\n";
}
