#include "cli/NodeBoard.h"

namespace {

constexpr qint64 REDRAW_INTERVAL_MS = 100;
constexpr int BAR_WIDTH = 20;
// A narrower terminal takes from the bar first, down to this, so that the
// percentage stays on the line.
constexpr int MIN_BAR_WIDTH = 5;
// A live line without its bar: indent, name, phase, brackets and percentage.
constexpr int LIVE_TEXT_WIDTH = 2 + 14 + 1 + 16 + 2 + 2 + 4;
// On a terminal too narrow for it, the line is packed: one space of indent,
// the name in 12 (a serial's usual length), the phase by its first word.
constexpr int SHORT_LIVE_TEXT_WIDTH = 1 + 12 + 1 + 9 + 2 + 2 + 4;
// Live lines are cut one short of the terminal's width (this one when it
// does not say) so that none wraps, which would throw the redraw's line
// count off.
constexpr int LINE_WIDTH = 79;

const char *const CursorToPreviousLines = "\x1b[%1F"; // to column 1, n lines up
const char *const EraseToEnd = "\x1b[J";

QString phaseName(QString phase)
{
    while (phase.endsWith(QLatin1Char('.')))
        phase.chop(1);
    return phase.isEmpty() ? QStringLiteral("Opening") : phase;
}

} // namespace

NodeBoard::NodeBoard(QTextStream &out, bool terminal, int columns)
    : out_(out)
    , terminal_(terminal)
    , lineWidth_(columns > 1 ? qMin(LINE_WIDTH, columns - 1) : LINE_WIDTH)
    , packed_(lineWidth_ - LIVE_TEXT_WIDTH < MIN_BAR_WIDTH)
    , barWidth_(qBound(MIN_BAR_WIDTH, lineWidth_ - (packed_ ? SHORT_LIVE_TEXT_WIDTH : LIVE_TEXT_WIDTH), BAR_WIDTH))
{
    sinceDraw_.start();
}

void NodeBoard::add(const QString &path, const QString &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    live_.append(Live{path, name, QString(), 0, 0});
}

void NodeBoard::remove(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < live_.size(); ++i) {
        if (live_.at(i).path == path) {
            live_.removeAt(i);
            break;
        }
    }
}

void NodeBoard::progress(const QString &path, const QString &phase, int done, int total)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Live &live : live_) {
        if (live.path == path) {
            live.phase = phase;
            live.done = done;
            live.total = total;
        }
    }
}

void NodeBoard::setStatus(const QString &text)
{
    status_ = text;
}

void NodeBoard::print(const QString &line)
{
    eraseDrawn();
    out_ << line << '\n';
    out_.flush();
    redraw(true);
}

QString NodeBoard::liveText(const Live &live) const
{
    const int percent = live.total > 0 ? int(qint64(live.done) * 100 / live.total) : 0;
    const int filled = live.total > 0 ? int(qint64(live.done) * barWidth_ / live.total) : 0;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth_ - filled, QLatin1Char('.'));
    if (packed_)
        return QStringLiteral(" ") + live.name.leftJustified(12) + QLatin1Char(' ')
            + phaseName(live.phase).section(QLatin1Char(' '), 0, 0).leftJustified(9) + QStringLiteral(" [") + bar
            + QStringLiteral("] ") + QStringLiteral("%1%").arg(percent, 3);
    return QStringLiteral("  ") + live.name.leftJustified(14) + QLatin1Char(' ') + phaseName(live.phase).leftJustified(16)
        + QStringLiteral(" [") + bar + QStringLiteral("] ") + QStringLiteral("%1%").arg(percent, 3);
}

void NodeBoard::redraw(bool force)
{
    if (!terminal_ || (!force && sinceDraw_.elapsed() < REDRAW_INTERVAL_MS))
        return;
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Live &live : live_)
            lines.append(liveText(live));
    }
    if (!status_.isEmpty())
        lines.append(status_);
    if (drawn_ > 0)
        out_ << QString::fromLatin1(CursorToPreviousLines).arg(drawn_);
    for (const QString &line : lines)
        out_ << line.left(lineWidth_) << "\x1b[K\n";
    out_ << EraseToEnd;
    out_.flush();
    drawn_ = lines.size();
    sinceDraw_.restart();
}

void NodeBoard::clear()
{
    eraseDrawn();
    out_.flush();
}

void NodeBoard::eraseDrawn()
{
    if (!terminal_ || drawn_ == 0)
        return;
    out_ << QString::fromLatin1(CursorToPreviousLines).arg(drawn_) << EraseToEnd;
    drawn_ = 0;
}
