/*
 * Routes Qt messages into one file-wide list, which every new LogCapture empties.
 */
#include "LogCapture.h"

namespace {
QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured << message;
}
} // namespace

LogCapture::LogCapture()
{
    captured.clear();
    // The replaced handler receives nothing until the destructor reinstalls it.
    previous_ = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
}

QStringList LogCapture::lines() const
{
    return captured;
}

void LogCapture::clear()
{
    captured.clear();
}
