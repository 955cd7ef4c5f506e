/*
 * Builds one numbered list from two sources, the devices in DFU mode and the running nodes, and
 * picks an entry from it by index, by serial number or as the only one left.
 */
#include "service/NodeCandidates.h"

#include "dfu/NodeReturn.h"

NodeCandidates::NodeCandidates(const QList<DfuDeviceInfo> &dfuDevices, const std::vector<usb::UsbDeviceInfo> &running)
    : dfuCount_(dfuDevices.size())
{
    for (int i = 0; i < dfuDevices.size(); ++i) {
        Candidate candidate;
        candidate.dfuIndex = i;
        candidate.serial = dfuDevices.at(i).serial;
        candidates_.push_back(candidate);
    }
    // These follow the DFU-mode entries: with 2 devices in DFU mode the first running node gets
    // index 2, and its dfuIndex stays -1.
    for (const usb::UsbDeviceInfo &node : running) {
        Candidate candidate;
        candidate.running = true;
        candidate.node = node;
        candidate.serial = QString::fromStdString(node.serial);
        candidates_.push_back(candidate);
    }
}

bool NodeCandidates::matches(const Candidate &candidate, const QString &serial) const
{
    if (!candidate.running)
        return candidate.serial == serial;
    return NodeReturn::sameSerial(candidate.node.serial, serial.toStdString());
}

NodeCandidates::Choice NodeCandidates::choose(int device, const QString &serial, bool runningOnly) const
{
    Choice choice;
    // An index wins over serial and runningOnly, which are then not looked at.
    if (device >= 0) {
        choice.kind = device < size() ? Choice::Kind::One : Choice::Kind::NoSuch;
        choice.index = device < size() ? device : -1;
        return choice;
    }
    // With one DFU-mode and one running node and no serial, both are taken and the answer is
    // Several; with runningOnly it is One.
    QList<int> taken;
    for (int i = 0; i < size(); ++i) {
        if ((!runningOnly || at(i).running) && (serial.isEmpty() || matches(at(i), serial)))
            taken.append(i);
    }
    if (taken.size() == 1) {
        choice.kind = Choice::Kind::One;
        choice.index = taken.first();
    } else if (taken.isEmpty()) {
        choice.kind = serial.isEmpty() ? Choice::Kind::None : Choice::Kind::NoSuch;
    } else {
        choice.kind = serial.isEmpty() ? Choice::Kind::Several : Choice::Kind::SameSerial;
    }
    return choice;
}
