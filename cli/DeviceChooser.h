#pragma once
// Which device a subcommand works on. With several devices present and none
// chosen it refuses rather than guess which node to overwrite.

#include "cli/CliOptions.h"
#include "cli/ExitCode.h"
#include "dfu/DfuDeviceInfo.h"
#include "service/NodeCandidates.h"

#include <QList>
#include <QString>

class DeviceChooser {
public:
    struct Choice {
        ExitCode code = ExitCode::Ok; // Ok, NoDevice or Usage (several, none chosen)
        QList<int> indexes;           // Ok: the devices chosen, in list order
        QString message;              // otherwise: why none was chosen, in words
    };

    // Exactly one of the candidates, nodes that run their application
    // included: the one --device (an index into the candidates, as list
    // shows them) or --serial names, or the only one. indexes holds the
    // candidate's index. runningOnly: a node to switch into DFU mode.
    static Choice candidate(const NodeCandidates &candidates, const CliOptions &options, bool runningOnly = false);
    // The one --device or --serial names, or every device present when none is named.
    static Choice chosenOrAll(const QList<DfuDeviceInfo> &devices, const CliOptions &options);
};
