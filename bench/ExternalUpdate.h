#pragma once
// An update job run by a separate program against a simulated node that
// writes its statistics file when it leaves DFU mode: Debian's dfu-util over
// the virtual USB bus, or our own artnet-dfu with the node in its process.
// Each run gets a fresh node description in dir.

#include "bench/BenchJob.h"
#include "bench/ChildProcess.h"
#include "bench/NodeTotals.h"

#include <QString>
#include <string>
#include <vector>

struct ExternalUpdate {
    bool ok = false;
    QString error; // why there are no figures
    NodeTotals node;
    ChildProcess::Outcome process;

    // dfu-util -a 0 -s ADDRESS:leave -D job.bin, with the virtual USB library
    // in virtualUsbDir standing in for the system's libusb.
    static ExternalUpdate dfuUtil(const BenchJob &job, const QString &dir, const std::string &dfuUtil,
                                  const std::string &virtualUsbDir);
    // artnet-dfu --simulate DESCRIPTION flash job.dfu [--verify].
    static ExternalUpdate artnetDfu(const BenchJob &job, const QString &dir, const std::string &artnetDfu,
                                    bool verify);
    // artnet-dfu --simulate DESCRIPTION flash dfuPath ARGS... on a node of job's
    // personality whose memory lives in the state file name.state in dir,
    // so that runs one after another see the same flash.
    static ExternalUpdate artnetDfuOnState(const BenchJob &job, const QString &dir, const std::string &artnetDfu,
                                           const QString &name, const QString &dfuPath,
                                           const std::vector<std::string> &arguments);
};
