/*
 * Turns an update's signals into phase times, step counts and a current node record. A message
 * closes the running phase and opens the next, a maximum then sets its total, and ticks count
 * against that total. Phases are told apart only by how their message text begins.
 */
#include "service/PhaseTracker.h"

#include "dfu/DfuFirmware.h"
#include "service/NodeStateText.h"

PhaseTracker::PhaseTracker(NodeResult &result, const NodeProgress &progress, NodeControl *control)
    : result_(result)
    , progress_(progress)
    , control_(control)
{
}

PhaseTracker::~PhaseTracker()
{
    // The lambdas hold this, so a signal arriving after destruction would reach a dead tracker.
    for (const QMetaObject::Connection &connection : qAsConst(connections_))
        QObject::disconnect(connection);
}

void PhaseTracker::follow(DfuFirmware &firmware)
{
    connections_ << QObject::connect(&firmware, &DfuFirmware::UpdateMessage, [this, &firmware](const QString &message) {
        // begin() comes first so that the noted record already carries the ended phase's time.
        begin(message);
        note(firmware.lastWork()); // a phase ended: the image may be whole now
    });
    connections_ << QObject::connect(&firmware, &DfuFirmware::SetMaxBlocks, [this, &firmware](int maximum) {
        // The erase counts sectors 1..n, the other phases blocks 0..n-1.
        total_ = erasing() ? maximum : maximum + 1;
        // The first erase goes out next: from now on a sector may be erased.
        if (erasing() && maximum > 0) {
            NodeWork sent = firmware.lastWork();
            sent.eraseSent = true;
            note(sent);
        }
        report(0);
    });
    connections_ << QObject::connect(&firmware, &DfuFirmware::SetUpdateTick, [this, &firmware](int tick) {
        NodeWork work = firmware.lastWork();
        // The last block's tick comes before the update marks the image whole.
        if (phase_.startsWith(QLatin1String("Writing")) && tick + 1 == total_)
            work.imageWritten = true;
        if (!phase_.startsWith(QLatin1String("Verifying")))
            note(work);
        // Erase ticks already count from 1; a block tick of 9 with maximum 9 reports 10 of 10.
        report(erasing() ? tick : tick + 1);
    });
}

void PhaseTracker::begin(const QString &message)
{
    if (!phase_.isEmpty()) {
        // Read before the restart below, while the clock still measures the phase that is ending.
        const qint64 ms = clock_.elapsed();
        if (erasing())
            result_.eraseMs = ms;
        else if (phase_.startsWith(QLatin1String("Writing")))
            result_.writeMs = ms;
        else if (phase_.startsWith(QLatin1String("Verifying")))
            result_.verifyMs = ms;
    }
    // "Done" and end() both leave no phase, so calling end() again overwrites no time, and
    // lastPhase_ keeps its value.
    phase_ = message == QLatin1String("Done") ? QString() : message;
    if (!phase_.isEmpty())
        lastPhase_ = phase_;
    // Unknown until the next maximum arrives; the report below therefore says 0 of 0.
    total_ = 0;
    clock_.start();
    if (!phase_.isEmpty())
        report(0);
}

void PhaseTracker::report(int done)
{
    if (progress_ && !phase_.isEmpty())
        progress_(phase_, done, total_);
}

void PhaseTracker::note(const NodeWork &work)
{
    result_.sectorsErased = work.sectorsErased;
    result_.blocksWritten = work.blocksWritten;
    result_.nodeState = NodeStateText::name(NodeStateText::stateAfter(work));
    if (control_)
        control_->note(result_);
}
