#pragma once
// Flashes one node of a multi-node run, on the calling thread (one worker
// thread per node), through device layers of its own over the shared USB
// transport: find the node by its path, open it, learn its bootloader, apply
// the bootloader requirement and the fit check, then the update with the
// job's options. Nothing is printed; the result says everything, and the
// run's log gets the node's line and its result.

#include "service/FlashJob.h"
#include "service/NodeResult.h"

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
    // path: the node's interface path as discovery lists it.
    static NodeResult run(const std::shared_ptr<usb::UsbTransport> &transport, const QString &path,
                          const FlashJob &job, const NodeProgress &progress);
    // Switches node, which runs its application, into DFU mode (waiting up
    // to the job's restartWaitMs for it), then flashes it as run() does. A
    // node that cannot be switched ends failed, with the reason.
    static NodeResult runFromApplication(const std::shared_ptr<usb::UsbTransport> &transport,
                                         const usb::UsbDeviceInfo &node, const FlashJob &job,
                                         const NodeProgress &progress);

    struct Switched {
        ExitCode code = ExitCode::Ok; // Ok; NoDevice (not back in time), Usage (two share its serial), DeviceError
        QString message;              // why it failed
        DfuFailureKind kind = DfuFailureKind::None; // the failure's kind (RuntimeSwitch::failureKind)
        QString dfuPath;              // Ok: the node's DFU-mode interface path
    };
    // Switches node into DFU mode and waits up to waitMs for it.
    static Switched switchToDfu(const std::shared_ptr<usb::UsbTransport> &transport, const usb::UsbDeviceInfo &node,
                                int waitMs);

    // Why entry index of the device list could not be opened, for the user;
    // a permission problem adds where its cure is described.
    static QString openFailureText(int index, const DfuDeviceInfo &info, const DfuFailure &failure);
};
