// The window's watch on the bus: while the window is idle it lists the
// devices (on libusb's hot-plug events, or every 500 ms where there are
// none), drops the node it shows when that node has gone, and opens a node
// plugged into a window that shows none, as Scan would.
//
// Listing never talks to a node that is in use: the libusb transport reads a
// device's strings once while it stays plugged in, and nothing is listed or
// opened while the window's own device work runs.

#include "ui/ArtnetUpdater.h"

#include "ui/DeviceWork.h"
#include "ui/WorkshopWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QTimer>

namespace {

bool sameNode(const DfuDeviceInfo &a, const DfuDeviceInfo &b)
{
    return a.path == b.path && a.serial == b.serial;
}

} // namespace

bool ArtnetUpdater::idle() const
{
    return !DeviceWork::running() && !QApplication::activeModalWidget() && !workshop;
}

void ArtnetUpdater::checkNodes()
{
    if (idle() && arrivals->due())
        listNodes();
}

void ArtnetUpdater::listNodes()
{
    lister->ScanDevices();
    // Looked for after the DFU listing: a node back late is in both.
    const QStringList cameBack = lateReturnsOnBus();
    followListing(arrivals->update(lister->devices()));
    // Said once the window shows the node as a scan opens it.
    for (const QString &name : cameBack)
        sayCameBackLate(name);
}

void ArtnetUpdater::followListing(const NodeArrivals::Change &change)
{
    followRuntimeNodes(change.first);
    // The first listing is what was there when the window opened: those
    // nodes wait for Scan, as they always have.
    if (change.first || !change.changed())
        return;
    for (const DfuDeviceInfo &info : change.arrived)
        qDebug().noquote() << QStringLiteral("Node plugged in: %1 (%2), serial %3")
                                  .arg(info.description, info.path, info.serial.isEmpty() ? tr("none") : info.serial);
    for (const DfuDeviceInfo &info : change.left)
        qDebug().noquote() << QStringLiteral("Node gone: %1 (%2), serial %3")
                                  .arg(info.description, info.path, info.serial.isEmpty() ? tr("none") : info.serial);
    followChange(change);
}

void ArtnetUpdater::followChange(const NodeArrivals::Change &change)
{
    bool shownGone = false;
    for (const DfuDeviceInfo &info : change.left)
        shownGone = shownGone || (!shownNode.path.isEmpty() && sameNode(info, shownNode));
    if (shownGone)
        dropNode(goneText(int(change.present.size())));

    const bool nodeOpen = device.closed == 0;
    if (!change.arrived.isEmpty() && !nodeOpen) {
        // As Scan would: one node is opened, several are listed to pick from.
        OnScanClicked();
        return;
    }
    // A node stays open while others come and go; the list shows them all.
    if (!deviceBox->isHidden() || (nodeOpen && change.present.size() > 1))
        relistDevices();
}

QString ArtnetUpdater::goneText(int others) const
{
    const QString gone = shownNodeUpdated ? tr("The updated node has left DFU mode.")
                                          : tr("The node was disconnected.");
    if (others == 1)
        return gone + tr("\nAnother node is still in DFU mode: press scan to open it.");
    if (others > 1)
        return gone + tr("\n%1 other nodes are still in DFU mode: press scan to pick one.").arg(others);
    return gone + (shownNodeUpdated ? tr("\nInsert the next node or press scan.")
                                    : tr("\nInsert a node and press scan."));
}

void ArtnetUpdater::dropNode(const QString &message)
{
    qDebug().noquote() << QStringLiteral("The node shown has gone: %1 (%2)").arg(shownNode.description, shownNode.path);
    device.close();
    shownNode = DfuDeviceInfo();
    shownNodeUpdated = false;
    nodeDropped = true;
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);
    showPromptMessage(message);
}

void ArtnetUpdater::relistDevices()
{
    const int found = firmware.ScanDevices();
    showDeviceChoice(found);
    if (device.closed != 0)
        return;
    for (int i = 0; i < found; ++i) {
        if (sameNode(firmware.devices().at(i), shownNode)) {
            device.deviceIndex = i;
            if (found > 1)
                deviceBox->setCurrentIndex(i);
            return;
        }
    }
}
