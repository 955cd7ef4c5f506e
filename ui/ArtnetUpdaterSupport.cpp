// The window's support around its actions: failure boxes that offer the
// log, the log window and saving the log, and workshop mode.

#include "ui/ArtnetUpdater.h"

#include "service/FlashJob.h"
#include "service/NodeStateText.h"
#include "service/RunLog.h"
#include "ui/LogWindow.h"
#include "ui/UpdatePhases.h"
#include "ui/WorkshopWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

// The box is modal: exec() returns once any button, Save log included, has closed it, so the save
// dialog opens after the failure text is gone. Callers with nothing technical to add leave details
// empty, and Qt then shows no details button.
void ArtnetUpdater::showFailure(const QString &title, const QString &text, const QString &details)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setDetailedText(details);
    // For support: the log of what led to this, saved where the user says.
    QPushButton *save = box.addButton(tr("Save log..."), QMessageBox::ActionRole);
    // Return dismisses the box; saving takes a deliberate click.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == save)
        saveLog(this);
}

FailureBox ArtnetUpdater::updateFailure(const QString &path, const UpdatePhases &phases)
{
    const DfuFailure &failure = firmware.lastFailure();
    // Tested first because a refused file never reached the node: its state and DFU mode have no
    // part in this text.
    if (failure.kind == DfuFailureKind::FileRefused)
        return FailureText::refusedFile(QFileInfo(path).fileName(), failure);
    // With no node open the && stops early, so device is asked only after a failure that involved
    // one.
    const bool stillInDfu = failure.kind != DfuFailureKind::NoDevice && firmware.answersInDfuMode(device);
    return FailureText::update(failure, firmware.lastWork(), NodeStateText::doingOf(phases.phase()), phases.blocks(),
                               stillInDfu);
}

// parent owns the dialogs: the main window after a failure, the log window when its own button was
// pressed. Without a current log nothing opens.
void ArtnetUpdater::saveLog(QWidget *parent)
{
    const RunLog *log = RunLog::current();
    if (!log)
        return;
    // The time down to the second keeps suggested names apart: a save at 14:25:30 is offered a
    // name ending in -142530.txt.
    const QString name = QStringLiteral("artnet-updater-log-%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Only read here, so saving a log elsewhere does not move the folder where openWorkshop()
    // starts looking for firmware.
    const QString folder = lastFolder.isEmpty() ? QDir::homePath() : lastFolder;
    const QString path = askForSaveFile(parent, tr("Save log"), QDir(folder).filePath(name), tr("Text (*.txt)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!log->save(path, &error))
        QMessageBox::warning(parent, tr("Save log"), error);
}

void ArtnetUpdater::showLog()
{
    const RunLog *log = RunLog::current();
    if (!log)
        return;
    // Built on first use and kept: closing the dialog only hides it, and later calls show the same
    // object again.
    if (!logWindow) {
        logWindow = new LogWindow(*log, [this](QWidget *parent) { saveLog(parent); }, this);
        logWindow->setWindowFlags(Qt::Window);
    }
    logWindow->show();
    // Must follow show(): refresh() skips a hidden window that already has text, and it restarts
    // the follow timer only when the window is visible.
    logWindow->refresh();
    logWindow->raise();
    logWindow->activateWindow();
}

void ArtnetUpdater::openWorkshop()
{
    const QString path = askForFile(this, tr("Open File"), lastFolder, tr("Binary (*.dfu)"));
    if (path.isEmpty())
        return;
    lastFolder = QFileInfo(path).absolutePath();
    // Checked once, as artnet-dfu checks it, before any node is touched.
    FlashJob::Prepared prepared = FlashJob::prepare(path, false);
    // The second pass accepts the CRC mismatch, and runs only if that was the reason for refusal
    // and the user agreed. Any other error keeps the first result.
    if (prepared.code != ExitCode::Ok && prepared.crcMismatch && confirmDamagedFile())
        prepared = FlashJob::prepare(path, true);
    if (prepared.code != ExitCode::Ok) {
        // After a CRC mismatch the user has already answered confirmDamagedFile(), so a declined
        // file ends here without a second box.
        if (!prepared.crcMismatch)
            showFailure(tr("Workshop mode"), prepared.message);
        return;
    }
    // Set after the last prepare(), which replaces the whole of prepared.
    prepared.job.update.verify = verifyBox->isChecked();

    // The workers open the nodes themselves: the window lets its node go.
    device.close();
    shownNode = DfuDeviceInfo();
    showDeviceChoice(0);
    clearLastNode();
    // The workshop window is shown without blocking, so these controls stay off until
    // workshopClosed() turns them on again. Meanwhile idle() is false because workshop is set,
    // which keeps checkNodes() from listing.
    for (QWidget *control : controls())
        control->setEnabled(false);
    showPromptMessage(tr("Workshop mode: every node plugged in is flashed."));
    workshop = new WorkshopWindow(firmware.backend(), prepared.job, askForSaveFile, this);
    workshop->setAttribute(Qt::WA_DeleteOnClose);
    workshop->setWindowFlags(Qt::Window);
    connect(workshop, &QDialog::finished, this, &ArtnetUpdater::workshopClosed);
    workshop->show();
}

// Undoes openWorkshop(). Update and Erase stay disabled because the window gave up its node and
// has none open.
void ArtnetUpdater::workshopClosed()
{
    if (workshop)
        workshop->deleteLater();
    workshop = nullptr;
    scanButton->setEnabled(true);
    verifyBox->setEnabled(true);
    workshopButton->setEnabled(true);
    deviceBox->setEnabled(true);
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);
    showPromptMessage(tr("Insert Zemvar Artnet node\nand press scan"));
    // The nodes present now are where the watch starts again: they wait for Scan.
    arrivals = std::make_unique<NodeArrivals>(firmware.backend().transport, [this] {
        // Queued, so checkNodes() runs later from this window's event loop and not inside the
        // notifying call.
        QMetaObject::invokeMethod(this, &ArtnetUpdater::checkNodes, Qt::QueuedConnection);
    });
    // Takes the new watch's first listing, for which followListing() returns before it would open
    // a node.
    listNodes();
}
