#pragma once
// The exit statuses of artnet-dfu, which every per-node report line also
// carries ("exitCode": what a flash of that node alone would exit with).
// Scripts test them, so their values are part of the tool's interface: never
// renumber one, only add new ones.

#include "dfu/DfuError.h"

#include <QList>

enum class ExitCode : int {
    Ok = 0,
    Failure = 1,        // anything else: the output file of read could not be written
    Usage = 2,          // bad command line, or several devices and none chosen
    NoDevice = 3,       // no DFU device present, or none matches --device / --serial
    FileRefused = 4,    // the firmware file is unreadable, malformed, has a wrong CRC, or does not fit
    DeviceError = 5,    // the device could not be opened, or refused or lost a request
    VerifyMismatch = 6, // read-back after writing differs from the image
    NodeSkipped = 7,    // a node's bootloader was not the one --require asks for; nothing was written to it
};

// Of several nodes' statuses, the one a run of them exits with: the worst
// failure. A node that may be half written or wrongly written (6, 5) is
// worse than one left untouched (4, 7); Ok only when all are.
ExitCode worstExitCode(const QList<ExitCode> &codes);

// The status a failure of the device layer exits with: FileRefused for a
// file refused, VerifyMismatch for a verify mismatch, DeviceError for every
// other kind (an open that finds the node gone too: NoDevice is the status of
// discovery, when no device is present or chosen).
ExitCode exitCodeFor(DfuFailureKind kind);
// The failure kind an exit status names by itself (FileRefused, NoDevice,
// VerifyMismatch); None for the others, whose kind only the failure knows.
DfuFailureKind failureKindOf(ExitCode code);
