// The window and a node's change of mode: after an update's leave it waits
// (responsive, at most RestartWatch's time) until the node has left DFU mode
// and says how it came back; a scan that finds only nodes running their
// application offers to switch them into DFU mode. The waiting and the
// switching are the device service's (RestartWatch, RuntimeSwitch), as the
// tool's are.

#include "ui/ArtnetUpdater.h"

#include "ui/DeviceWork.h"

#include <QDebug>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

void ArtnetUpdater::waitUntil(const std::function<bool()> &finished, int intervalMs)
{
    // A loop of its own: the window repaints and answers the window manager
    // meanwhile, and DeviceWork (held by the caller) consumes the input.
    QEventLoop loop;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (finished())
            loop.quit();
    });
    timer.start(intervalMs);
    if (!finished())
        loop.exec();
}

void ArtnetUpdater::waitForRestart(RestartWatch &watch)
{
    if (watch.outcome() != RestartWatch::Outcome::Pending)
        return;
    const QString done = progressBar->format();
    progressBar->setFormat(tr("Waiting for the node to restart..."));
    DeviceWork work(this, controls(), firmware);
    watch.start();
    waitUntil([&watch] { return watch.poll() != RestartWatch::Outcome::Pending; }, RestartWatch::POLL_INTERVAL_MS);
    progressBar->setFormat(done);
    qDebug().noquote() << QStringLiteral("After the leave the node %1").arg(watch.message());
}

void ArtnetUpdater::reportUpdated(const RestartWatch &watch, const QString &notLeft)
{
    const QString allOk = tr("All OK\nRestart Artnet Node");
    // Written, but the leave itself failed: the node is still in DFU mode.
    const RestartWatch::Outcome outcome = notLeft.isEmpty() ? watch.outcome() : RestartWatch::Outcome::NotLeft;
    switch (outcome) {
    case RestartWatch::Outcome::CameBackInDfu:
        progressBar->setFormat(tr("New firmware did not start"));
        showFailure(tr("Update failed"),
                    tr("The node came back in DFU mode: the new firmware did not start.\n\nThere is no runnable "
                       "image at its start address, or it is held in its bootloader (BOOT0). It can be updated "
                       "again."));
        // The node is another device now: it opens again as after a scan.
        device.close();
        OnScanClicked();
        return;
    case RestartWatch::Outcome::Restarted:
        QMessageBox::information(this, tr("Info"), allOk + tr("\n\nThe node restarted in its application."),
                                 QMessageBox::Ok);
        return;
    case RestartWatch::Outcome::NoUsbFunction:
        QMessageBox::information(this, tr("Info"),
                                 allOk + tr("\n\nThe node %1.").arg(watch.message()),
                                 QMessageBox::Ok);
        return;
    case RestartWatch::Outcome::NotLeft:
        QMessageBox::warning(this, tr("Info"),
                             tr("The firmware was written, but the node did not leave DFU mode.\n\nRestart the "
                                "node to start the new firmware.")
                                 + (notLeft.isEmpty() ? QString() : QStringLiteral("\n\n") + notLeft),
                             QMessageBox::Ok);
        return;
    case RestartWatch::Outcome::Pending:
    case RestartWatch::Outcome::Unwatched:
        break;
    }
    QMessageBox::information(this, tr("Info"), allOk, QMessageBox::Ok);
}

std::vector<usb::UsbDeviceInfo> ArtnetUpdater::runtimeNodes() const
{
    std::vector<usb::UsbDeviceInfo> nodes;
    if (!firmware.backend().transport)
        return nodes;
    for (usb::UsbDeviceInfo &device : firmware.backend().transport->listDevices()) {
        if (device.dfu == usb::UsbDeviceInfo::Dfu::Runtime)
            nodes.push_back(std::move(device));
    }
    return nodes;
}

bool ArtnetUpdater::offerSwitch()
{
    const std::vector<usb::UsbDeviceInfo> nodes = runtimeNodes();
    switchButton->setVisible(!nodes.empty());
    fitWindowToTexts();
    if (nodes.empty())
        return false;
    qDebug().noquote() << QStringLiteral("Scan: %1 nodes run their application").arg(nodes.size());
    showPromptMessage(nodes.size() == 1
                          ? tr("The node runs its application.\nSwitch it to DFU mode to update it.")
                          : tr("%1 nodes run their application.\nSwitch them to DFU mode to update them.")
                                .arg(nodes.size()));
    return true;
}

void ArtnetUpdater::onSwitchClicked()
{
    switchButton->hide();
    fitWindowToTexts();
    QString failure;
    {
        DeviceWork work(this, controls(), firmware);
        progressBar->setFormat(tr("Switching to DFU mode..."));
        for (const usb::UsbDeviceInfo &node : runtimeNodes()) {
            RuntimeSwitch runtimeSwitch(firmware.backend().transport, node);
            qDebug().noquote() << QStringLiteral("Switching %1 to DFU mode").arg(RuntimeSwitch::nameOf(node));
            if (runtimeSwitch.start() == RuntimeSwitch::State::Pending)
                waitUntil([&runtimeSwitch] { return runtimeSwitch.poll() != RuntimeSwitch::State::Pending; },
                          RuntimeSwitch::POLL_INTERVAL_MS);
            if (runtimeSwitch.state() == RuntimeSwitch::State::Failed) {
                failure = runtimeSwitch.message();
                break;
            }
        }
        progressBar->setFormat(QString());
    }
    logResult(tr("Switch to DFU mode"), failure.isEmpty(), failure);
    if (!failure.isEmpty())
        showFailure(tr("Switch to DFU mode"), failure);
    OnScanClicked(); // the switched node opens as after a scan
}
