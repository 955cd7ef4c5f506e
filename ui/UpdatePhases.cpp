/*
 * Records the latest phase an update announces, and takes a block maximum as the image's block
 * count only while that phase is the writing one.
 */
#include "ui/UpdatePhases.h"

#include "dfu/DfuFirmware.h"

UpdatePhases::UpdatePhases(const DfuFirmware &firmware)
{
    messages_ = QObject::connect(&firmware, &DfuFirmware::UpdateMessage, [this](const QString &message) {
        if (message == DfuFirmware::tr("Done"))
            return;
        phase_ = message;
        writing_ = message == DfuFirmware::tr("Writing firmware...");
    });
    maxima_ = QObject::connect(&firmware, &DfuFirmware::SetMaxBlocks, [this](int maximum) {
        // The writing phase ticks 0 to blocks - 1.
        if (writing_)
            blocks_ = maximum + 1;
    });
}

UpdatePhases::~UpdatePhases()
{
    // The connections have no receiver object, so they would outlive this and call into it.
    QObject::disconnect(messages_);
    QObject::disconnect(maxima_);
}
