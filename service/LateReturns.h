#pragma once
// Nodes written whose restart was not seen within the wait, watched for as
// long as the run that flashed them goes on (artnet-dfu flash --all and
// watch, the window, workshop mode). A device that NodeReturn's rule takes
// for such a node (where the bus tells ports: a new device at its port) is
// that node come back late:
// - in DFU mode with the serial number its bootloader had before the leave
//   (letter case ignored; any, when it had none), its new firmware did not
//   start: its record becomes came-back-in-dfu-mode (NodeResult::cameBackLate),
//   and the device is that node, not a new one, so a run that flashes nodes
//   as they arrive gives it no turn of its own;
// - in DFU mode with another serial number, it is another node plugged in at
//   that port; in any other mode, the node restarted late. Either way it is
//   watched for no more, and its record stays as it was.
// Two devices that could each be the node leave it watched for, nothing
// claimed.
//
// Used from one thread, the one that owns the run's records.

#include "usb/UsbTransport.h"

#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class NodeReturn;

class LateReturns {
public:
    // Watches for the node that key names (the caller's name for its record,
    // unique among those watched; a key watched before is replaced) by rule
    // (NodeResult::awaited, or RestartWatch::nodeReturn() of the window's
    // own update). A null rule watches for nothing.
    void await(const QString &key, std::shared_ptr<const NodeReturn> rule);
    // Watches for key no more.
    void forget(const QString &key);
    bool empty() const { return awaited_.empty(); }

    struct Back {
        QString key;
        QString dfuPath; // the DFU-mode interface path it came back as
    };
    // From a listing of the bus made now (UsbTransport::listDevices): the
    // nodes back in DFU mode, each watched for no more, in the order of
    // their keys.
    QList<Back> find(const std::vector<usb::UsbDeviceInfo> &bus);

private:
    // Whether device, which rule takes for the node, is the node back in DFU mode.
    static bool isTheNode(const NodeReturn &rule, const usb::UsbDeviceInfo &device);

    std::map<QString, std::shared_ptr<const NodeReturn>> awaited_;
};
