/*
 * Drives an unattended flashing run from one timer. Until stopping, tick lists the DFU devices and
 * the USB bus when due, deals with late returns and starts workers for new nodes; on each call it
 * then collects results and draws progress. The path ties these together: rows_ maps it to a table
 * row until finish moves that row to resultRows_, which runs parallel to results_. Worker threads
 * hand over their progress in progress_, under progressMutex_. stop only begins the end: ended_ is
 * set by the tick that finds no worker left, and closing the window waits for it.
 */
#include "ui/WorkshopWindow.h"

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "service/BusListing.h"
#include "service/NodeWorkers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the window lists, collects and redraws, in milliseconds; a
// listing itself is made only when the watch says one is due.
constexpr int TICK_MS = 100;

// The header labels follow this order. The width sum in the constructor runs from Serial to just
// before Reason, so a fixed-width column belongs ahead of Reason.
enum Column { Serial, Identity, Result, Time, Reason, Columns };

QString seconds(qint64 ms)
{
    // One decimal is kept: 12345 ms gives "12.3 s".
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

} // namespace

WorkshopWindow::WorkshopWindow(const DfuBackend &backend, const FlashJob &job, AskForSaveFile askForSaveFile,
                               QWidget *parent)
    : QDialog(parent)
    , job_(job)
    , askForSaveFile_(std::move(askForSaveFile))
    , transport_(backend.transport)
    , lister_(std::make_unique<DfuFirmware>(backend))
{
    setWindowTitle(tr("Flash every node plugged in"));
    // Replaces whatever requirement the caller's job carried, to agree with the box that starts
    // unchecked; setAnyBootloader changes it later.
    job_.require = BootloaderRequirement::Zemvar;
    job_.requireRule = tr("only nodes with Zemvar's bootloader are flashed");

    fileLabel_ = new QLabel(tr("Each Zemvar node plugged in gets %1 (%2 bytes at %3, SHA-256 %4...)%5.")
                                .arg(QFileInfo(job_.fileName).fileName())
                                .arg(job_.size)
                                .arg(dfu::addressText(job_.address), job_.sha256.left(16),
                                     job_.update.verify ? tr(", verified") : QString()));
    fileLabel_->setWordWrap(true);
    // As plain text, a file name with markup characters is shown as it is and not read as rich
    // text.
    fileLabel_->setTextFormat(Qt::PlainText);
    anyBootloader_ = new QCheckBox(tr("Also flash nodes with another bootloader"));
    // Off by default: a switched node stops its output (DMX) until it is flashed.
    switchRunning_ = new QCheckBox(tr("Also switch nodes running their application"));
    table_ = new QTableWidget(0, Columns);
    table_->setHorizontalHeaderLabels({tr("Serial"), tr("Identity"), tr("Result"), tr("Time"), tr("Reason")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    statusLabel_ = new QLabel;
    statusLabel_->setWordWrap(true);
    statusLabel_->setTextFormat(Qt::PlainText);
    stopButton_ = new QPushButton(tr("&Stop"));
    saveButton_ = new QPushButton(tr("Save &report..."));
    closeButton_ = new QPushButton(tr("&Close"));
    // accept goes around the check of ended_ in reject, so this button stays disabled until tick
    // has set ended_.
    closeButton_->setEnabled(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(stopButton_);
    buttons->addStretch();
    buttons->addWidget(saveButton_);
    buttons->addWidget(closeButton_);
    auto *layout = new QVBoxLayout;
    layout->addWidget(fileLabel_);
    layout->addWidget(anyBootloader_);
    layout->addWidget(switchRunning_);
    layout->addWidget(table_);
    layout->addWidget(statusLabel_);
    layout->addLayout(buttons);
    setLayout(layout);
    // Columns as wide as their usual texts, so that a serial number and a
    // phase with its percentage show whole; the reason takes the rest.
    const QFontMetrics metrics = table_->fontMetrics();
    const int pad = metrics.horizontalAdvance(QStringLiteral("MM"));
    table_->setColumnWidth(Serial, metrics.horizontalAdvance(QStringLiteral("0000AAAA0000")) + pad);
    table_->setColumnWidth(Identity, metrics.horizontalAdvance(QStringLiteral("Zemvar Artnet Node bootloader 2.3")) + pad);
    table_->setColumnWidth(Result, metrics.horizontalAdvance(tr("Writing firmware... 100%")) + pad);
    table_->setColumnWidth(Time, metrics.horizontalAdvance(QStringLiteral("000.0 s")) + pad);
    int width = 0;
    // Adds up the four columns before Reason; the thirty Ms in the resize below are the room for
    // the reason and the margins.
    for (int column = Serial; column < Reason; ++column)
        width += table_->columnWidth(column);
    resize(width + metrics.horizontalAdvance(QLatin1Char('M')) * 30, metrics.height() * 24);

    connect(stopButton_, &QPushButton::clicked, this, &WorkshopWindow::stop);
    connect(saveButton_, &QPushButton::clicked, this, &WorkshopWindow::saveReport);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(anyBootloader_, &QCheckBox::toggled, this, &WorkshopWindow::setAnyBootloader);
    // Only logs the change: startNodes reads the box itself at each listing, so a new setting
    // counts from the next listing on.
    connect(switchRunning_, &QCheckBox::toggled, this, [](bool on) {
        qDebug().noquote() << (on ? QStringLiteral("Workshop mode: nodes running their application are switched")
                                  : QStringLiteral("Workshop mode: nodes running their application are left alone"));
    });

    // The workers get a const copy of the job, so later changes to job_ reach them only through
    // setJob.
    workers_ = std::make_unique<NodeWorkers>(
        backend.transport, std::make_shared<const FlashJob>(job_),
        [this](const QString &path, const QString &phase, int done, int total) {
            // Runs on a worker thread, so it touches no widget and only leaves the node's latest
            // state for showProgress. A state not yet drawn is overwritten, so a fast worker
            // cannot pile up updates.
            const std::lock_guard<std::mutex> lock(progressMutex_);
            progress_[path] = Progress{phase, done, total};
        },
        backend.vendor);
    arrivals_ = std::make_unique<NodeArrivals>(backend.transport);
    qDebug().noquote() << QStringLiteral("Workshop mode: %1, %2 bytes at %3, SHA-256 %4, verify %5")
                              .arg(QDir::toNativeSeparators(job_.fileName))
                              .arg(job_.size)
                              .arg(dfu::addressText(job_.address), job_.sha256,
                                   job_.update.verify ? QStringLiteral("on") : QStringLiteral("off"));
    timer_ = new QTimer(this);
    timer_->setInterval(TICK_MS);
    connect(timer_, &QTimer::timeout, this, &WorkshopWindow::tick);
    timer_->start();
    // Gives the label its text before the first tick.
    showStatus();
}

// Members are destroyed in reverse order of declaration: without the explicit reset, progress_ and
// progressMutex_ would be gone before workers_, while a worker could still report into them.
WorkshopWindow::~WorkshopWindow()
{
    // The workers' progress calls reach this object: they end first.
    workers_.reset();
}

bool WorkshopWindow::running() const
{
    return !ended_;
}

void WorkshopWindow::setAnyBootloader(bool any)
{
    job_.require = any ? BootloaderRequirement::Any : BootloaderRequirement::Zemvar;
    // A new copy is handed over; the one given earlier is shared as const and stays as it was.
    workers_->setJob(std::make_shared<const FlashJob>(job_));
    qDebug().noquote() << (any ? QStringLiteral("Workshop mode: nodes with any bootloader are flashed")
                               : QStringLiteral("Workshop mode: only nodes with Zemvar's bootloader are flashed"));
}

void WorkshopWindow::stop()
{
    // Closing the window again while nodes are being finished comes here again; the first call has
    // done the work.
    if (stopping_)
        return;
    stopping_ = true;
    stopButton_->setEnabled(false);
    anyBootloader_->setEnabled(false);
    switchRunning_->setEnabled(false);
    // The nodes being written are finished; waits for a switch or a restart
    // end within a second, and a switched node not yet erased is left so.
    workers_->stop();
    qDebug().noquote() << QStringLiteral("Workshop mode: stopping");
    // Ticks at once instead of waiting for the timer: with no node in progress, ended_ is already
    // set when stop returns. reject and closeEvent rely on this to close at the first attempt.
    tick();
}

void WorkshopWindow::tick()
{
    // After stop nothing is listed any more, so no new node can start; the steps below go on until
    // the last worker is done.
    if (!stopping_ && arrivals_->due()) {
        lister_->ScanDevices();
        arrivals_->update(lister_->devices());
        // Listed after the DFU devices, so that a node back late is in both.
        const std::vector<usb::UsbDeviceInfo> bus =
            transport_ ? transport_->listDevices() : std::vector<usb::UsbDeviceInfo>();
        // Must come before startNodes: it marks the paths of late nodes as taken, and they would
        // otherwise be offered to turns_ as new arrivals.
        takeLateReturns(bus);
        startNodes(lister_->devices(), bus);
    }
    // Results come before showProgress, so that finish can drop a node's pending progress before
    // it is drawn over the result.
    for (const NodeResult &result : workers_->collect(0))
        finish(result);
    showProgress();
    // Checked after collecting, so that the results just taken are in the totals logged here. The
    // timer stops, so this branch runs once.
    if (stopping_ && !ended_ && workers_->empty()) {
        ended_ = true;
        timer_->stop();
        closeButton_->setEnabled(true);
        qDebug().noquote() << QStringLiteral("Workshop mode stopped: %1 flashed, %2 failed, %3 skipped")
                                  .arg(flashed_)
                                  .arg(failed_)
                                  .arg(skipped_);
        // A directly connected slot must not delete the window: showStatus still runs after it,
        // and so do the callers of stop.
        emit ended();
    }
    showStatus();
}

void WorkshopWindow::takeLateReturns(const std::vector<usb::UsbDeviceInfo> &bus)
{
    for (const LateReturns::Back &back : lateReturns_.find(bus)) {
        turns_.taken(back.dfuPath);
        // The key is the index in results_ that finish passed to await. It stays valid because
        // results_ and resultRows_ are only appended to.
        const int index = back.key.toInt();
        NodeResult &result = results_[index];
        // Looks at the outcome before cameBackLate alters the record. With 5 flashed and 1 failed,
        // a late return of a flashed node gives 4 and 2; a node not counted as flashed leaves the
        // counts alone.
        if (result.outcome == NodeResult::Outcome::Flashed) {
            --flashed_;
            ++failed_;
        }
        result.cameBackLate(back.dfuPath);
        // A result without a row still has its record and the counts corrected; only the table is
        // left alone.
        const int row = resultRows_.value(index, -1);
        if (row >= 0) {
            setCell(row, Result, result.outcomeName());
            setCell(row, Reason, result.reason);
        }
        note_ = tr("%1 came back in DFU mode after the wait for its restart: the new firmware did not start.")
                    .arg(result.name());
        qDebug().noquote() << QStringLiteral("Workshop mode: %1 (%2): %3").arg(result.name(), back.dfuPath, result.reason);
        QApplication::beep();
    }
}

void WorkshopWindow::startNodes(const QList<DfuDeviceInfo> &listed, const std::vector<usb::UsbDeviceInfo> &devices)
{
    // A DFU device at the port of a node being switched or restarted may be
    // that node changing mode: it waits until that node's result is in.
    const QSet<QString> busyPorts = workers_->busyPorts();
    const BusListing bus = BusListing::of(devices, busyPorts);
    const NodeTurns::Next next = turns_.next(listed, workers_->running(), bus.deferred);
    // Such a node gets neither a row nor a result, just the note; with several in one listing, the
    // last one's note remains.
    for (const DfuDeviceInfo &info : next.alreadyFlashed)
        note_ = tr("%1 was flashed before in this run: not flashed again.").arg(NodeTurns::keyOf(info));
    for (const DfuDeviceInfo &info : next.start) {
        qDebug().noquote() << QStringLiteral("Workshop mode: flashing %1 (%2)").arg(NodeTurns::keyOf(info), info.path);
        // The row is filed under the path that progress reports are looked up by, and that finish
        // finds again through listedPath.
        rows_.insert(info.path, addRow(info, tr("starting")));
        workers_->start(info, bus.portOf.value(info.path));
    }
    // The nodes already in DFU mode were started above whatever this box says; it governs only
    // those running their application.
    if (!switchRunning_->isChecked())
        return;
    for (const usb::UsbDeviceInfo &node : turns_.nextRuntime(bus.runtime, busyPorts)) {
        // Built only for the name, the row and the log, since this node was not listed as a DFU
        // device; the worker gets the USB record itself.
        DfuDeviceInfo info;
        info.path = QString::fromStdString(node.interfacePath);
        info.serial = QString::fromStdString(node.serial);
        info.description = QString::fromStdU16String(node.description);
        qDebug().noquote() << QStringLiteral("Workshop mode: switching %1 (%2) to DFU mode, then flashing it")
                                  .arg(NodeTurns::keyOf(info), info.path);
        rows_.insert(info.path, addRow(info, tr("switching")));
        workers_->startFromApplication(node);
    }
}

// Rows are only appended, never removed or sorted, so the number returned stays valid in rows_ and
// later in resultRows_. Time and Reason stay empty until finish fills them.
int WorkshopWindow::addRow(const DfuDeviceInfo &info, const QString &result)
{
    const int row = table_->rowCount();
    table_->insertRow(row);
    setCell(row, Serial, NodeTurns::keyOf(info));
    setCell(row, Identity, info.description);
    setCell(row, Result, result);
    table_->scrollToBottom();
    return row;
}

void WorkshopWindow::setCell(int row, int column, const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(text);
    // The table owns the item and deletes the one it replaces. The tooltip shows the whole text
    // where the column cuts it off.
    table_->setItem(row, column, item);
}

void WorkshopWindow::showProgress()
{
    QHash<QString, Progress> progress;
    {
        const std::lock_guard<std::mutex> lock(progressMutex_);
        // Swapping empties progress_ in one step, so the lock is not held while the table is
        // redrawn and workers hardly wait for it.
        progress.swap(progress_);
    }
    for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
        // A path without a row is passed over, as when its node has already finished.
        const int row = rows_.value(it.key(), -1);
        if (row < 0)
            continue;
        const Progress &p = it.value();
        // A phase without steps (the switch into DFU mode) shows no percentage.
        if (p.total <= 0) {
            setCell(row, Result, p.phase);
            continue;
        }
        // Widened before multiplying, since done times 100 leaves the int range above 21474836.
        // The division rounds down: 37 of 128 gives 28, and 100 appears only once done reaches
        // total.
        const int percent = int(qint64(p.done) * 100 / p.total);
        setCell(row, Result, QStringLiteral("%1 %2%").arg(p.phase).arg(percent));
    }
}

void WorkshopWindow::finish(const NodeResult &result)
{
    // Must come before the append: the size is then the index the new result will get. With three
    // results stored, the key is "3", and takeLateReturns finds the record at results_[3].
    lateReturns_.await(QString::number(results_.size()), result.awaited);
    results_.append(result);
    // Where the node now is (in DFU mode after its switch, or in whatever
    // mode it came back in after its leave), it has had its turn: a node
    // that restarted is not switched and flashed again.
    if (!result.switchedFrom.isEmpty())
        turns_.taken(result.path);
    turns_.taken(result.cameBackAs);
    turns_.finished(result.name(), result.outcome == NodeResult::Outcome::Flashed);
    // -1, no row, for a path never given one (QHash::take would give row 0).
    const int row = rows_.contains(result.listedPath()) ? rows_.take(result.listedPath()) : -1;
    // Appended even when it is -1, so that resultRows_ keeps the same indexes as results_.
    resultRows_.append(row);
    if (row >= 0) {
        // Prefers the identity in the result; without one, a standard bootloader is named as such,
        // and otherwise the USB description stands in.
        setCell(row, Identity, result.identity.isEmpty() ? (result.bootloader == QLatin1String("standard")
                                                                ? tr("the chip's standard bootloader")
                                                                : result.description)
                                                         : result.identity);
        setCell(row, Result, result.outcomeName());
        setCell(row, Time, seconds(result.totalMs));
        setCell(row, Reason, result.reason);
    }
    {
        // A result drawn last: no later progress of this node may overwrite it.
        const std::lock_guard<std::mutex> lock(progressMutex_);
        progress_.remove(result.listedPath());
    }
    switch (result.outcome) {
    case NodeResult::Outcome::Flashed:
        ++flashed_;
        break;
    case NodeResult::Outcome::Skipped:
        ++skipped_;
        break;
    case NodeResult::Outcome::Failed:
        ++failed_;
        // Only a failure beeps, so that someone plugging in nodes without watching the screen
        // notices it.
        QApplication::beep();
        break;
    }
}

void WorkshopWindow::showStatus()
{
    const QString counts = tr("%1 flashed, %2 failed, %3 skipped.").arg(flashed_).arg(failed_).arg(skipped_);
    QString text;
    if (ended_)
        text = tr("Stopped: %1").arg(counts);
    else if (stopping_)
        text = tr("Stopping: waiting for %1 node(s) being flashed. %2").arg(rows_.size()).arg(counts);
    else
        text = tr("Waiting for nodes: %1 Stop ends the mode.").arg(counts);
    // The note goes away once the run has ended, leaving the final counts alone.
    if (!note_.isEmpty() && !ended_)
        text += QLatin1Char('\n') + note_;
    statusLabel_->setText(text);
}

QByteArray WorkshopWindow::reportLines() const
{
    QByteArray lines;
    // Compact JSON has no line breaks of its own, so the newline added here is the only one per
    // result. Without results the report is empty.
    for (const NodeResult &result : results_)
        lines += QJsonDocument(result.toJson(job_)).toJson(QJsonDocument::Compact) + '\n';
    return lines;
}

void WorkshopWindow::saveReport()
{
    const QString name = QStringLiteral("workshop-%1.jsonl")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString folder = QFileInfo(job_.fileName).absolutePath();
    const QString path =
        askForSaveFile_(this, tr("Save report"), QDir(folder).filePath(name), tr("JSON lines (*.jsonl)"));
    // An empty path means that no file was chosen, so nothing is written and no warning is shown.
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an earlier report of that name intact.
    QSaveFile file(path);
    const QByteArray lines = reportLines();
    // A short write counts as a failure too: commit is reached only when all the bytes were
    // accepted.
    if (file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size() && file.commit())
        return;
    QMessageBox::warning(this, tr("Save report"),
                         tr("The report could not be saved to %1: %2").arg(path, file.errorString()));
}

void WorkshopWindow::reject()
{
    // Escape stops the mode as the close button of the frame does.
    if (!ended_) {
        stop();
        // stop may have ended the run at once; otherwise the dialog stays open and must be closed
        // again after the last node is done.
        if (!ended_)
            return;
    }
    QDialog::reject();
}

void WorkshopWindow::closeEvent(QCloseEvent *event)
{
    // Closing stops the mode, but the window stays until the nodes being
    // flashed are done: none is left half written.
    if (!ended_) {
        stop();
        if (!ended_) {
            event->ignore();
            return;
        }
    }
    // QDialog's handler calls reject for a visible dialog, which now finds ended_ set and lets it
    // close.
    QDialog::closeEvent(event);
}
