#pragma once
// The exit statuses of artnet-dfu, which every per-node report line also
// carries ("exitCode": what a flash of that node alone would exit with, the
// window's workshop report included). Scripts test them, so their values are
// part of the tool's interface: never renumber one, only add new ones.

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
    ReportFailed = 8,   // --report: a node's line could not be written; the nodes' own outcomes are as printed
    Interrupted = 130,  // stopped at once (a second Ctrl-C, a closed console): the nodes being written were cut off
};

// Of several nodes' statuses, the one a run of them exits with: the worst
// failure. A node cut off in the middle (130) or that may be half written or
// wrongly written (6, 5) is worse than a record lost (8), and that than a
// node left untouched (4, 7); Ok only when all are.
ExitCode worstExitCode(const QList<ExitCode> &codes);

// The status a failure of the device layer exits with: FileRefused for a
// file refused, VerifyMismatch for a verify mismatch, Interrupted for a node
// cut off by a stop, DeviceError for every other kind (an open that finds the node gone too: NoDevice is the status of
// discovery, when no device is present or chosen).
ExitCode exitCodeFor(DfuFailureKind kind);
// The failure kind an exit status names by itself (FileRefused, NoDevice,
// VerifyMismatch, Interrupted); None for the others, whose kind only the
// failure knows.
DfuFailureKind failureKindOf(ExitCode code);
