// The window's Update Firmware and Erase Device actions: the file (asked
// for, or dropped on the window), the update or erase as device work, and
// the box that says how it ended.

#include "ui/ArtnetUpdater.h"

#include "service/RunLog.h"
#include "ui/DeviceWork.h"
#include "ui/FailureText.h"
#include "ui/UpdatePhases.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

void ArtnetUpdater::onUpdateFirmwareClicked()
{
    const QString path = askForFile(this, tr("Open File"), lastFolder, tr("Binary (*.dfu)"));
    if (path.isEmpty())
        return;
    lastFolder = QFileInfo(path).absolutePath();
    runUpdate(path);
}

void ArtnetUpdater::runUpdate(const QString &path)
{
    showFileName(path);
    if (firmware.checksumMismatch(path) && !confirmDamagedFile())
        return;
    bool updated = false;
    FailureBox failure;
    UpdateOptions options;
    options.verify = verifyBox->isChecked();
    // Noted before the leave: the node as it is on the bus, to know it again.
    RestartWatch restart = RestartWatch::arm(firmware.backend().transport, shownNode.path.toStdString(), restartWaitMs,
                                             firmware.backend().vendor);
    {
        DeviceWork work(this, controls(), firmware);
        const UpdatePhases phases(firmware);
        updated = firmware.UpdateFirmware(device, path, true, options);
        if (!updated)
            failure = updateFailure(path, phases);
    }
    logResult(QStringLiteral("Update with %1%2").arg(QDir::toNativeSeparators(path), options.verify ? QStringLiteral(", verified") : QString()),
              updated, firmware.lastError());
    if (updated) {
        shownNodeUpdated = true;
        if (firmware.lastError().isEmpty()) // told to leave, and it did
            waitForRestart(restart);
        reportUpdated(restart, firmware.lastError());
        // The node restarted in its application is the one just updated, not
        // a node plugged in to be switched.
        runtimeSeen = pathsOf(runtimeNodes());
        return;
    }
    const bool refused = firmware.lastFailure().kind == DfuFailureKind::FileRefused;
    progressBar->setFormat(refused ? tr("File refused") : tr("Update failed"));
    showFailure(refused ? tr("File refused") : tr("Update failed"), failure.text, failure.details);
}

void ArtnetUpdater::showFileName(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = tr("File: ");
    const QString name = info.baseName() + QStringLiteral(".") + info.completeSuffix();
    // A long name loses its middle, where names differ least; the tooltip has it whole.
    const QFontMetrics metrics = statusLabel->fontMetrics();
    const int room = statusLabel->contentsRect().width() - metrics.horizontalAdvance(prefix);
    statusLabel->setText(prefix + metrics.elidedText(name, Qt::ElideMiddle, room));
    statusLabel->setToolTip(QDir::toNativeSeparators(path));
    fitWindowToTexts();
}

// A file whose checksum does not match may be cut short or corrupted on its
// way here; writing it can leave the node with broken firmware.
bool ArtnetUpdater::confirmDamagedFile()
{
    return QMessageBox::warning(this, tr("Damaged file?"),
                                tr("The file's checksum does not match: it may be damaged or incomplete. "
                                   "Write it anyway?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// The erase wipes the node's firmware: the node will not start until it is
// updated again. No is the default, so that a stray Enter keeps it.
bool ArtnetUpdater::confirmErase()
{
    return QMessageBox::question(this, tr("Erase Device"),
                                 tr("Erase the node's memory? Its firmware is wiped: the node will not start "
                                    "until it is updated again."),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void ArtnetUpdater::onEraseClicked()
{
    if (!confirmErase())
        return;
    progressBar->setFormat(tr("Erasing..."));
    // The erase ticks once per sector of the map, 1 to their number.
    if (!device.sectors.isEmpty()) {
        progressBar->setMaximum(int(device.sectors.size()));
        progressBar->setValue(0);
    }
    FailureBox failure;
    {
        DeviceWork work(this, controls(), firmware);
        try {
            firmware.EraseSectors(device);
        } catch (const DfuError &error) {
            failure = FailureText::erase(error.failure(), firmware.lastWork(), firmware.answersInDfuMode(device));
            logResult(QStringLiteral("Erase"), false, error.failure().message);
        }
    }
    if (failure.text.isEmpty()) {
        logResult(QStringLiteral("Erase"), true, QString());
        progressBar->setFormat(tr("Erase done"));
        return;
    }
    progressBar->setFormat(tr("Erase failed"));
    showFailure(tr("Erase failed"), failure.text, failure.details);
}

QString ArtnetUpdater::droppedFirmwareFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return QString();
    const QString path = url.toLocalFile();
    return path.endsWith(QLatin1String(".dfu"), Qt::CaseInsensitive) ? path : QString();
}

void ArtnetUpdater::dragEnterEvent(QDragEnterEvent *event)
{
    if (updateButton->isEnabled() && !droppedFirmwareFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ArtnetUpdater::dropEvent(QDropEvent *event)
{
    const QString path = droppedFirmwareFile(event->mimeData());
    if (!updateButton->isEnabled() || path.isEmpty())
        return;
    event->acceptProposedAction();
    lastFolder = QFileInfo(path).absolutePath();
    // The update starts once the drop has been answered: the program the file
    // came from waits for that answer, and the update takes a while.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            if (updateButton->isEnabled())
                runUpdate(path);
        },
        Qt::QueuedConnection);
}
