#pragma once
// Every node a command or the window may mean when it works on one node: the
// devices in DFU mode as discovery lists them, then the nodes that run their
// application and offer a DFU run-time interface, in bus order. One index
// counts both (the tool's list shows it and --device takes it), so that a
// running node is a candidate like a node in DFU mode: with more than one
// candidate and none named, nothing is chosen, rather than the one DFU-mode
// node among them taken silently.

#include "dfu/DfuDeviceInfo.h"
#include "usb/UsbTransport.h"

#include <QList>
#include <QString>
#include <vector>

class NodeCandidates {
public:
    struct Candidate {
        bool running = false;    // runs its application: it must be switched to DFU mode first
        int dfuIndex = -1;       // in DFU mode: its index in the discovery list
        usb::UsbDeviceInfo node; // running: the run-time device as the bus lists it
        QString serial;
    };

    NodeCandidates(const QList<DfuDeviceInfo> &dfuDevices, const std::vector<usb::UsbDeviceInfo> &running);

    int size() const { return int(candidates_.size()); }
    const Candidate &at(int index) const { return candidates_[size_t(index)]; }
    int dfuCount() const { return dfuCount_; }
    int runningCount() const { return size() - dfuCount_; }

    struct Choice {
        enum class Kind {
            One,        // index is the candidate
            None,       // no candidate at all
            Several,    // several candidates and none named
            NoSuch,     // the index or serial number named matches none
            SameSerial, // several candidates have the serial number named
        };
        Kind kind = Kind::None;
        int index = -1;
    };
    // The candidate named by device (an index, -1: none) or serial (empty:
    // none), or the only one. A DFU-mode device matches a serial number
    // exactly; a running node also in another letter case, since some
    // applications report it so. runningOnly: only running nodes count
    // unless named by index (the switch of one node into DFU mode).
    Choice choose(int device, const QString &serial, bool runningOnly = false) const;

private:
    bool matches(const Candidate &candidate, const QString &serial) const;

    std::vector<Candidate> candidates_;
    int dfuCount_ = 0;
};
