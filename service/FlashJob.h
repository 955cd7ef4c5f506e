#pragma once
// What every node of a multi-node run gets: the firmware file, checked once
// before any node is touched, and how each node is flashed. The nodes are
// written from the checked image held here, so what the report's SHA-256
// names is what went into each node even if the file changes meanwhile, and
// no node reads or checks the file again.

#include "dfu/DfuFirmware.h"
#include "firmware/DfuImage.h"
#include "service/BootloaderRequirement.h"
#include "service/ExitCode.h"

#include <QString>

struct FlashJob {
    QString fileName;   // the file as the user named it
    DfuImage image;     // the checked image that every node is flashed with
    QString sha256;     // of the file's bytes, lower-case hexadecimal
    quint32 address = 0; // the image's first byte
    quint32 size = 0;    // the image's length
    bool crcOk = true;
    UpdateOptions update; // verify, leave and whatever else the update is told
    BootloaderRequirement require = BootloaderRequirement::Any;
    // How a node refused for its bootloader is told why, after "and ";
    // empty: "--require <kind> is in force", as the tool's option says.
    QString requireRule;

    // Reads and checks the file at path (a wrong CRC refused unless force).
    // On success code is Ok and job.update the per-node defaults (blank
    // blocks left out after the erase, leave at the end); otherwise code is
    // FileRefused and message says why.
    struct Prepared;
    static Prepared prepare(const QString &path, bool force);
};

struct FlashJob::Prepared {
    ExitCode code = ExitCode::Ok;
    QString message;
    bool crcMismatch = false; // refused only for its CRC: force would take it
    FlashJob job;
};

// "zemvar", "standard" or "any".
QString requirementName(BootloaderRequirement requirement);
