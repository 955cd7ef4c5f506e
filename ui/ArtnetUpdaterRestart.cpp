// The window and a node's change of mode: after an update's leave it waits
// (responsive, at most RestartWatch's time) until the node has left DFU mode
// and says how it came back; a scan that finds only nodes running their
// application offers to switch them into DFU mode. The waiting and the
// switching are the device service's (RestartWatch, RuntimeSwitch), as the
// tool's are.

#include "ui/ArtnetUpdater.h"

#include "dfu/DriverRoutes.h"
#include "dfu/NodeReturn.h"
#include "dfu/PrintableText.h"
#include "ui/DeviceWork.h"

#include <QComboBox>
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
    // This update's outcome replaces what was awaited of the node before.
    lateReturns.forget(nameOf(shownNode));
    if (outcome == RestartWatch::Outcome::NoUsbFunction)
        lateReturns.await(nameOf(shownNode), std::make_shared<const NodeReturn>(watch.nodeReturn()));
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
        // The second line asks for a restart that has already happened.
        QMessageBox::information(this, tr("Info"),
                                 allOk + tr("\n\nThe node has already restarted in its application: nothing more "
                                            "to do."),
                                 QMessageBox::Ok);
        return;
    case RestartWatch::Outcome::NoUsbFunction:
        QMessageBox::information(this, tr("Info"),
                                 allOk + tr("\n\nThe node %1. Check that it runs (it answers on the network); "
                                            "if it does not, restart it.")
                                             .arg(watch.message()),
                                 QMessageBox::Ok);
        return;
    case RestartWatch::Outcome::NotLeft:
        showFailure(tr("Warning"),
                    tr("The firmware was written, but the node did not leave DFU mode.\n\nRestart the node to "
                       "start the new firmware."),
                    notLeft.isEmpty() ? QStringLiteral("After the leave the node %1").arg(watch.message()) : notLeft);
        return;
    case RestartWatch::Outcome::Pending:
    case RestartWatch::Outcome::Unwatched:
        break;
    }
    QMessageBox::information(this, tr("Info"),
                             allOk + tr("\n\nThe node's restart could not be watched here. Check that it runs "
                                        "(it answers on the network); if it does not, restart it."),
                             QMessageBox::Ok);
}

QString ArtnetUpdater::nameOf(const DfuDeviceInfo &info)
{
    return printableText(info.serial.isEmpty() ? info.path : info.serial);
}

QStringList ArtnetUpdater::lateReturnsOnBus()
{
    QStringList names;
    if (lateReturns.empty() || !firmware.backend().transport)
        return names;
    for (const LateReturns::Back &back : lateReturns.find(firmware.backend().transport->listDevices())) {
        qDebug().noquote() << QStringLiteral("Node %1 came back in DFU mode (%2) after the wait for its restart: the "
                                             "new firmware did not start")
                                  .arg(back.key, back.dfuPath);
        names << back.key;
    }
    return names;
}

void ArtnetUpdater::sayCameBackLate(const QString &name)
{
    progressBar->setFormat(tr("New firmware did not start"));
    showFailure(tr("Update failed"),
                tr("Node %1 came back in DFU mode after the wait for its restart: the new firmware did not "
                   "start.\n\nThere is no runnable image at its start address, or it is held in its bootloader "
                   "(BOOT0). It can be updated again.")
                    .arg(name));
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

QStringList ArtnetUpdater::pathsOf(const std::vector<usb::UsbDeviceInfo> &nodes)
{
    QStringList paths;
    for (const usb::UsbDeviceInfo &node : nodes)
        paths << QString::fromStdString(node.interfacePath);
    return paths;
}

bool ArtnetUpdater::offerSwitch()
{
    const std::vector<usb::UsbDeviceInfo> nodes = runtimeNodes();
    runtimeSeen = pathsOf(nodes);
    // Several are listed to pick from: switching takes a node off its
    // output, so only the one picked is switched.
    listRunningNodes(nodes, {});
    switchButton->setVisible(!nodes.empty());
    switchButton->setEnabled(nodes.size() == 1);
    fitWindowToTexts();
    if (nodes.empty())
        return false;
    qDebug().noquote() << QStringLiteral("Scan: %1 nodes run their application").arg(nodes.size());
    showPromptMessage(nodes.size() == 1
                          ? tr("The node runs its application.\nSwitch it to DFU mode to update it.")
                          : tr("%1 nodes run their application.\nPick the one to switch to DFU mode below.")
                                .arg(nodes.size()));
    return true;
}

void ArtnetUpdater::listRunningNodes(const std::vector<usb::UsbDeviceInfo> &nodes, const QList<DfuDeviceInfo> &dfu)
{
    QList<DfuDeviceInfo> entries = dfu;
    for (const usb::UsbDeviceInfo &node : nodes) {
        DfuDeviceInfo entry;
        entry.path = QString::fromStdString(node.interfacePath);
        entry.serial = QString::fromStdString(node.serial);
        entry.description = QString::fromStdU16String(node.description);
        entries << entry;
    }
    offeredNodes.clear();
    fillDeviceBox(entries, dfu.size());
    offeredNodes = nodes;
    listedDfu = dfu.size();
}

void ArtnetUpdater::followRuntimeNodes(bool first)
{
    const std::vector<usb::UsbDeviceInfo> nodes = runtimeNodes();
    const QStringList paths = pathsOf(nodes);
    QStringList before;
    before.swap(runtimeSeen);
    runtimeSeen = paths;
    // Those present when the watch began wait for Scan, as DFU nodes do; a
    // node shown or a DFU device listed keeps the window as it is.
    if (first || device.closed == 0 || !lister->devices().isEmpty() || (!deviceBox->isHidden() && offeredNodes.empty()))
        return;
    bool arrived = false;
    for (const QString &path : paths)
        arrived = arrived || !before.contains(path);
    if (arrived) {
        offerSwitch();
        return;
    }
    // The node offered has gone: the offer goes with it.
    if (!offeredNodes.empty() && paths != before && !offerSwitch())
        showPromptMessage(tr("The node was disconnected.\nInsert a node and press scan."));
}

void ArtnetUpdater::onSwitchClicked()
{
    const int chosen = offeredNodes.size() == 1 && listedDfu == 0 ? 0 : deviceBox->currentIndex() - listedDfu;
    if (chosen < 0 || chosen >= int(offeredNodes.size()))
        return;
    const usb::UsbDeviceInfo node = offeredNodes[size_t(chosen)];
    offeredNodes.clear();
    listedDfu = 0;
    switchButton->hide();
    fillDeviceBox({});
    QString failure;
    std::string dfuPath;
    {
        DeviceWork work(this, controls(), firmware);
        progressBar->setFormat(tr("Switching to DFU mode..."));
        RuntimeSwitch runtimeSwitch(firmware.backend().transport, node);
        qDebug().noquote() << QStringLiteral("Switching %1 to DFU mode").arg(RuntimeSwitch::nameOf(node));
        if (runtimeSwitch.start() == RuntimeSwitch::State::Pending)
            waitUntil([&runtimeSwitch] { return runtimeSwitch.poll() != RuntimeSwitch::State::Pending; },
                      RuntimeSwitch::POLL_INTERVAL_MS);
        if (runtimeSwitch.state() == RuntimeSwitch::State::Failed)
            failure = runtimeSwitch.message();
        else
            dfuPath = runtimeSwitch.dfuPath();
        progressBar->setFormat(QString());
    }
    logResult(QStringLiteral("Switch %1 to DFU mode").arg(RuntimeSwitch::nameOf(node)), failure.isEmpty(), failure);
    if (!failure.isEmpty())
        showFailure(tr("Switch to DFU mode"), failure);
    // It may have come back under the chip maker's DfuSe driver: picked by that way's path then.
    if (failure.isEmpty() && firmware.backend().transport)
        dfuPath = pathOnEitherWay(*firmware.backend().transport, firmware.backend().vendor.get(),
                                  QString::fromStdString(dfuPath))
                      .toStdString();
    OnScanClicked(); // the switched node opens as after a scan; one that failed is offered again
    if (failure.isEmpty())
        openSwitched(dfuPath);
}

void ArtnetUpdater::openSwitched(const std::string &dfuPath)
{
    // Alone, the scan has opened it; among other DFU devices it is picked here.
    if (device.closed == 0 || deviceBox->isHidden())
        return;
    const QList<DfuDeviceInfo> &listed = firmware.devices();
    for (int i = 0; i < listed.size(); ++i) {
        if (listed.at(i).path.toStdString() == dfuPath) {
            deviceBox->setCurrentIndex(i);
            openDevice(i);
            return;
        }
    }
}
