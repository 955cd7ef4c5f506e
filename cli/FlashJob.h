#pragma once
// What every node of a multi-node run gets: the firmware file, checked once
// before any node is touched, and how each node is flashed. The nodes are
// written from the checked image held here, so what the report's SHA-256
// names is what went into each node even if the file changes meanwhile, and
// no node reads or checks the file again.

#include "cli/CliOptions.h"
#include "cli/ExitCode.h"
#include "dfu/DfuFirmware.h"
#include "firmware/DfuImage.h"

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
    bool requireByDefault = false; // require is the default of --all and watch, not given

    // Reads and checks options.file as flash does (a wrong CRC refused
    // unless --force). On success code is Ok; otherwise it is FileRefused and
    // message says why.
    struct Prepared;
    static Prepared prepare(const CliOptions &options);
    // The update's options as the command line sets them.
    static UpdateOptions updateOptions(const CliOptions &options);
};

struct FlashJob::Prepared {
    ExitCode code = ExitCode::Ok;
    QString message;
    FlashJob job;
};

// "zemvar", "standard" or "any".
QString requirementName(BootloaderRequirement requirement);
