#pragma once
// What happened to one node of a multi-node run: who it was, what it was
// given, how it ended and how long each phase took. The summary table, the
// --json output, the result lines and the --report lines are all made from it.

#include "service/ExitCode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <memory>

struct FlashJob;
class NodeReturn;

struct NodeResult {
    enum class Outcome { Flashed, Failed, Skipped };

    QString path;        // the interface path it was opened by
    QString serial;      // USB serial number; empty when it has none
    QString description; // the device's product string
    QString bootloader;  // "zemvar", "standard", "unknown" (its identity could not be read); empty when not opened
    QString identity;    // Zemvar's identity text; empty for a standard bootloader
    Outcome outcome = Outcome::Failed;
    ExitCode code = ExitCode::Ok; // Ok when flashed; what the node alone would exit with otherwise
    DfuFailureKind kind = DfuFailureKind::None; // the device layer's failure; None when code tells it or none failed
    QString reason;      // why it failed or was skipped, and what to do; a note when flashed (it did not leave DFU mode)
    QString detail;      // the device layer's own message (vendor calls, codes) when it failed; empty otherwise
    QDateTime started;   // UTC
    qint64 eraseMs = -1; // each phase's duration; -1 when the phase did not run
    qint64 writeMs = -1;
    qint64 verifyMs = -1;
    qint64 totalMs = 0;  // from opening the node to its result
    int sectorsErased = 0; // sectors the node reported erased
    int blocksWritten = 0; // blocks the node took
    // --skip-unchanged: the sectors left alone because they already held the
    // image, of those the image touches; -1 when the option was not given.
    int skippedSectors = -1;
    int touchedSectors = 0;
    QString nodeState = QStringLiteral("unchanged"); // NodeStateText::name of the state it was left in
    bool verified = false; // the read-back matched
    bool left = false;     // the node was told to leave DFU mode and did
    QString restart;        // how it came back (RestartWatch::outcomeName); empty when not watched
    QString restartMessage; // the same in words
    bool unrecorded = false; // its --report line could not be written
    // The path of its DFU run-time interface when the run switched it from
    // its application into DFU mode first; empty when it was in DFU mode.
    QString switchedFrom;
    // The interface path it came back as after the leave (in its
    // application, or in DFU mode again); empty when none was seen.
    QString cameBackAs;
    // The port it is plugged into (usb::UsbDeviceInfo::port) when known;
    // not part of its entry.
    QString port;
    // Its restart was not seen within the wait (restart "no-usb-function"):
    // the rule that knows the node should it come back while the run goes
    // on (LateReturns); null otherwise. Not part of its entry.
    std::shared_ptr<const NodeReturn> awaited;

    // The path the run listed it by: the run-time one when it was switched.
    QString listedPath() const { return switchedFrom.isEmpty() ? path : switchedFrom; }

    // serial, or the path when the node has no serial: the node's name in lines.
    QString name() const { return serial.isEmpty() ? path : serial; }
    // The reason of a node cut off in the middle of its flash by a stop;
    // written: every block had been written and confirmed (the cut came
    // while the image was read back).
    static QString interruptedReason(bool written = false);
    // The reason of a node written whose leave a stop cut off.
    static QString leaveInterruptedReason();
    // Written, but the node did not leave DFU mode (leave: why, in plain
    // words; detail: the device layer's message): the new firmware did not
    // start, so it fails with NotRestarted and restart "not-left".
    void notLeft(const QString &leave, const QString &detail);
    // Written, its restart not seen within the wait, and then back in DFU
    // mode as the device at dfuPath while the run went on: the new firmware
    // did not start, so it fails with NotRestarted and restart
    // "came-back-in-dfu-mode", as if it had come back within the wait.
    void cameBackLate(const QString &dfuPath);
    // This record as a node cut off by a second stop leaves it, when the
    // record was noted as the node stood (NodeControl) and the node's own
    // flash could not end in time: failed, interrupted, and a reason that
    // says what the node may hold by what it had been sent.
    NodeResult cutOff() const;
    // "flashed", "failed" or "skipped".
    QString outcomeName() const;
    // One line for a terminal or a log: name, bootloader, result, time, reason.
    QString line() const;
    // The node's entry: every field above plus the file it was given (name,
    // SHA-256, image address and size); restart and restartMessage null
    // when the node was not watched; "switched" whether it was switched from
    // its application into DFU mode first. Durations in milliseconds, null when
    // the phase did not run; "kind" (DfuFailure::kindName) when it failed or
    // was skipped for a reason that has one.
    QJsonObject toJson(const FlashJob &job) const;
};
