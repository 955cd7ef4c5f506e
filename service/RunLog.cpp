/*
 * Routes Qt's messages, from whichever thread writes them, into the RunLog that is installed. The
 * static handler finds that log through one atomic pointer and passes the message to add(), which
 * stamps it, stores it under the mutex and then calls the echo. Readers copy the lines under the
 * same mutex, and text() and save() build on that copy. Each log remembers the handler and log it
 * replaced, so nested logs must end in reverse order.
 */
#include "service/RunLog.h"

#include "dfu/DfuDeviceInfo.h"
#include "dfu/MemorySector.h"
#include "dfu/NodeIdentity.h"
#include "usb/libusb/LibusbTransport.h"

#include <QFileDevice>
#include <QSaveFile>
#include <QSysInfo>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<RunLog *> installed{nullptr};

const char *kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "";
    case QtInfoMsg:
        return "info: ";
    case QtWarningMsg:
        return "warning: ";
    case QtCriticalMsg:
        return "critical: ";
    case QtFatalMsg:
        return "fatal: ";
    }
    return "";
}

} // namespace

RunLog::RunLog(const QString &program, bool keep, Echo echo)
    : keep_(keep)
    , echo_(std::move(echo))
{
    // The pointer is set before the handler, so that the first message handled already finds this
    // log.
    previousLog_ = installed.exchange(this);
    previousHandler_ = qInstallMessageHandler(&RunLog::handle);
    for (const QString &line : header(program))
        add(QtDebugMsg, line);
    // Counted after the header went through add(), and 0 when lines are not kept; trimming starts
    // behind this index.
    headerLines_ = int(lines_.size());
}

RunLog::~RunLog()
{
    // The reverse of the constructor's order: the handler goes back first, while the pointer still
    // names this log.
    qInstallMessageHandler(previousHandler_);
    installed.store(previousLog_);
}

RunLog *RunLog::current()
{
    return installed.load();
}

QStringList RunLog::header(const QString &program)
{
    return {
        QStringLiteral("%1 %2").arg(program, QStringLiteral(ARTNET_VERSION)),
        QStringLiteral("Platform: %1 (%2 %3, %4)")
            .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                 QSysInfo::currentCpuArchitecture()),
        QStringLiteral("Qt %1 (built with %2), libusb %3")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
                 QString::fromStdString(LibusbTransport::libraryVersion())),
    };
}

QString RunLog::nodeLine(const DfuDeviceInfo &entry, int bootloaderVersion, quint16 transferSize,
                        const QList<MemorySector> &sectors, const NodeIdentity *identity)
{
    // The version is padded to four upper-case hex digits, and the prefix is added afterwards to
    // keep its x small: 282 becomes 11A, then 011A, then 0x011A.
    QString line = QStringLiteral("Node %1 (%2), serial %3: bootloader version %4, %5-byte blocks, %6 sectors")
                       .arg(entry.description, entry.path, entry.serial.isEmpty() ? QStringLiteral("none") : entry.serial,
                            bootloaderVersion < 0 ? QStringLiteral("unknown")
                                                  : QStringLiteral("0x%1").arg(QString::number(bootloaderVersion, 16)
                                                                                   .toUpper()
                                                                                   .rightJustified(4, QLatin1Char('0'))))
                       .arg(transferSize)
                       .arg(sectors.size());
    if (!identity)
        return line;
    if (identity->zemvar)
        return line + QStringLiteral("; Zemvar's bootloader, identity \"%1\"").arg(identity->text);
    if (identity->known())
        return line + QStringLiteral("; the chip's standard bootloader");
    return line + QStringLiteral("; identity not read: %1").arg(identity->error);
}

QString RunLog::format(QtMsgType type, const QString &message, const QDateTime &when)
{
    return when.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + QLatin1String(kindOf(type)) + message;
}

void RunLog::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    RunLog *log = installed.load();
    if (!log) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    log->add(type, message);
    if (log->echo_)
        return;
    if (log->previousHandler_)
        log->previousHandler_(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void RunLog::add(QtMsgType type, const QString &message)
{
    // Stamped before the lock is taken, so lines from two threads may be stored slightly out of
    // time order.
    const QString line = format(type, message, QDateTime::currentDateTimeUtc());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++written_;
        if (keep_) {
            if (lines_.size() >= MAX_LINES) {
                // The header stays; the oldest lines after it give way.
                lines_.erase(lines_.begin() + headerLines_, lines_.begin() + headerLines_ + MAX_LINES / 10);
                dropped_ += MAX_LINES / 10;
            }
            lines_.append(line);
        }
    }
    // Called after the lock is released, because the mutex is not recursive and an echo that reads
    // lines() would otherwise deadlock.
    if (echo_)
        echo_(type, message, line);
}

QStringList RunLog::lines() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ == 0)
        return lines_;
    // The notice is put only into the returned copy, between header and remaining lines, so it
    // never takes up room in the log or gets trimmed.
    QStringList shown = lines_.mid(0, headerLines_);
    shown.append(QStringLiteral("(%1 older lines were dropped to keep the log's size bounded)").arg(dropped_));
    shown.append(lines_.mid(headerLines_));
    return shown;
}

qint64 RunLog::written() const
{
    // Trimming does not lower this count, whereas the number of kept lines can fall.
    const std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

QByteArray RunLog::text() const
{
    QByteArray bytes;
    // lines() takes the lock itself, so it must not be held here.
    for (const QString &line : lines())
        bytes += line.toUtf8() + '\n';
    return bytes;
}

bool RunLog::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    const QByteArray bytes = text();
    // A failed open or short write stops before commit(), and without commit() QSaveFile leaves an
    // existing file at path as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("The log could not be saved to %1: %2").arg(path, file.errorString());
    return false;
}
