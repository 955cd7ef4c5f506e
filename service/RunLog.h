#pragma once
// The run's log: every debug, info and warning line the program writes
// through Qt's message handler, each with its time stamp, kept in memory for
// the run so that a technician can show it or save it for support. The
// window keeps it and offers "Log" and "Save log..."; the command-line tool
// prints the same lines with --verbose instead of keeping them.
//
// One RunLog is the process's message handler while it lives (a message
// handler is process-wide by nature); a second one takes over from the first
// and gives it back when it ends. Lines may be written from any thread.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <mutex>

struct DfuDeviceInfo;
struct MemorySector;
struct NodeIdentity;

class RunLog {
public:
    // Sees each line as it is written, on the writing thread: its type, the
    // message as written and the line as the log holds it.
    using Echo = std::function<void(QtMsgType type, const QString &message, const QString &line)>;

    // Installs the log; keep: whether lines are kept in memory (the tool's
    // --verbose only echoes them). Without an echo the lines also reach the
    // handler that was installed before (Qt's own: standard error).
    // program names the program in the first lines (see header()).
    explicit RunLog(const QString &program, bool keep = true, Echo echo = Echo());
    // Gives the message handler back to the one installed before.
    ~RunLog();
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // The log that receives lines now; null when none is installed.
    static RunLog *current();

    // Every line kept so far, oldest first (a copy).
    QStringList lines() const;
    // How many lines were written to the log so far (kept or dropped): a
    // view redraws when it changes.
    qint64 written() const;
    // The whole log as UTF-8 text, one line per line, each ending in '\n'.
    QByteArray text() const;
    // Writes text() to path, replacing the file as a whole; false with
    // *error set to the reason when it cannot.
    bool save(const QString &path, QString *error) const;

    // A line as the log writes it: the time in UTC with milliseconds, the
    // kind when it is not a debug line, then the message.
    static QString format(QtMsgType type, const QString &message, const QDateTime &when);
    // The run's first lines: program and version, platform, Qt's and libusb's
    // versions.
    static QStringList header(const QString &program);

    // The line that says which node was opened: its description, path and
    // serial number, bootloader version (bcdDevice; -1 when unknown), block
    // size, sector count and what its identity read gave (null: not read).
    static QString nodeLine(const DfuDeviceInfo &entry, int bootloaderVersion, quint16 transferSize,
                            const QList<MemorySector> &sectors, const NodeIdentity *identity);

    // The most lines kept: past it the oldest after the header give way, so
    // that a workshop running for days keeps a bounded log.
    static constexpr int MAX_LINES = 200000;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void add(QtMsgType type, const QString &message);

    const bool keep_;
    const Echo echo_;
    mutable std::mutex mutex_;
    QStringList lines_;
    int headerLines_ = 0;
    qint64 dropped_ = 0;
    qint64 written_ = 0;
    QtMessageHandler previousHandler_ = nullptr;
    RunLog *previousLog_ = nullptr;
};
