#pragma once
// Flashes one node of a multi-node run, on the calling thread (one worker
// thread per node), through device layers of its own over the shared USB
// transport, or over the platform's second way for a node only that way
// reaches (DfuBackend::forNode; the chip maker's STDFU.dll on Windows): find the node by its path, open it, learn its bootloader, apply
// the bootloader requirement and the fit check, then the update with the
// job's options. Nothing is printed; the result says everything, and the
// run's log gets the node's line and its result.

#include "service/FlashJob.h"
#include "service/NodeControl.h"
#include "service/NodeResult.h"
#include "dfu/VendorDriverPath.h"

#include <QString>
#include <functional>
#include <memory>

struct DfuDeviceInfo;
struct DfuFailure;

namespace usb {
class UsbTransport;
struct UsbDeviceInfo;
}

// Where one node's update stands: the phase's name as the update announces
// it ("Erasing...", "Writing firmware...", "Verifying..."), and the steps done
// of the phase's total. Called on the node's worker thread.
using NodeProgress = std::function<void(const QString &phase, int done, int total)>;

class NodeFlash {
public:
    // path: the node's interface path as discovery lists it. control (may
    // be null) gets the node's record as it changes; its stop ends the wait
    // for the restart after the leave (the node is written by then). vendor:
    // the second way (DfuBackend::vendor), null where there is none; it
    // serves a node whose path is that way's, and the restart is looked for
    // on both ways.
    static NodeResult run(const std::shared_ptr<usb::UsbTransport> &transport, const QString &path,
                          const FlashJob &job, const NodeProgress &progress, NodeControl *control = nullptr,
                          const std::shared_ptr<VendorDriverPath> &vendor = nullptr);
    // Switches node, which runs its application, into DFU mode (waiting up
    // to the job's restartWaitMs for it), then flashes it as run() does. A
    // node that cannot be switched ends failed, with the reason. A stop
    // that comes before the erase begins ends it there (interrupted, nothing
    // erased), the switch wait within a second of it.
    static NodeResult runFromApplication(const std::shared_ptr<usb::UsbTransport> &transport,
                                         const usb::UsbDeviceInfo &node, const FlashJob &job,
                                         const NodeProgress &progress, NodeControl *control = nullptr,
                                         const std::shared_ptr<VendorDriverPath> &vendor = nullptr);

    struct Switched {
        // Ok; NoDevice (not back in time), Usage (two share its serial),
        // DeviceError, Interrupted (stopped while waiting for it)
        ExitCode code = ExitCode::Ok;
        QString message;              // why it failed
        DfuFailureKind kind = DfuFailureKind::None; // the failure's kind (RuntimeSwitch::failureKind)
        QString dfuPath;              // Ok: the node's DFU-mode interface path
    };
    // Switches node into DFU mode and waits up to waitMs for it; a stop
    // (stopped() true; may be empty) ends the wait within a second.
    static Switched switchToDfu(const std::shared_ptr<usb::UsbTransport> &transport, const usb::UsbDeviceInfo &node,
                                int waitMs, const std::function<bool()> &stopped = {});

    // Said when a stop came after the switch and before the erase; name:
    // how the node is named ("the node", "node 3276384A3034").
    static QString stoppedBeforeEraseText(const QString &name);

    // Why entry index of the device list could not be opened, for the user;
    // a permission problem adds where its cure is described.
    static QString openFailureText(int index, const DfuDeviceInfo &info, const DfuFailure &failure);

private:
    // run(); switchedFrom: the run-time path of a node switched for this
    // run (a stop before its erase leaves it as it was), empty otherwise.
    static NodeResult flash(const std::shared_ptr<usb::UsbTransport> &transport, const QString &path,
                            const FlashJob &job, const NodeProgress &progress, NodeControl *control,
                            const QString &switchedFrom, const std::shared_ptr<VendorDriverPath> &vendor);
};
