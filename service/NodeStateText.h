#pragma once
// What the tool says after the device layer failed: what happened to the
// node, in the words of someone at the bench (lost, refused, busy, stuck),
// the state it is left in, and what to do next in this tool. The device
// layer's own message, which names the vendor calls and their codes, is the
// detail: it goes to the log and to --json, not into these words.

#include "dfu/DfuError.h"
#include "dfu/DfuFirmware.h"

#include <QString>
#include <QStringList>

// The node's state after an update or an erase that may have stopped early.
enum class NodeState {
    Unchanged,     // nothing was erased or written
    Erased,        // sectors were erased (or an erase may have begun), nothing written
    PartlyWritten, // some blocks of the image were written, not all
    Written,       // every block of the image is in place
};

class NodeStateText {
public:
    // The state an update left the node in (EraseSectors too: Erased or Unchanged).
    static NodeState stateAfter(const NodeWork &work);
    // "unchanged", "erased", "partly-written", "written": the --json and
    // report value. Scripts read these: never rename one.
    static QString name(NodeState state);
    // What happened, for failure's kind: "The node stopped answering while
    // writing firmware at 0x08010400: ...". doing names the phase ("writing
    // firmware"), empty when unknown.
    static QString whatHappened(const DfuFailure &failure, const QString &doing);
    // What state the node is in and what to do, after a failed flash or erase;
    // empty for Unchanged when retry is all there is to say. blocks: the
    // image's block count.
    static QString afterFlash(NodeState state, const NodeWork &work, int blocks);
    static QString afterErase(const NodeWork &work);
    // Plain words for a failure kind with its advice, for the whole sentence:
    // whatHappened, then the advice for kind ("Check the cable ...").
    static QString advice(DfuFailureKind kind);
    // The whole text for a failed flash: what happened, the node's state
    // and what to do ("flash it again" when it was erased or partly written).
    static QString flashFailure(const DfuFailure &failure, const NodeWork &work, const QString &doing, int blocks);
    // The same for a failed erase.
    static QString eraseFailure(const DfuFailure &failure, const NodeWork &work);
    // Why a written node did not leave DFU mode, in plain words without the
    // vendor calls and codes ("it answered the request to leave with
    // errSTALLEDPKT and stayed in DFU mode"); failure: the leave's.
    static QString leaveFailure(const DfuFailure &failure);
    // "writing firmware" for the update's phase message "Writing firmware...".
    static QString doingOf(const QString &phaseMessage);
};
