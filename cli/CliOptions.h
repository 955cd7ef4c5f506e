#pragma once
// The command line of artnet-dfu: one subcommand, its file argument and the
// options, checked for consistency before any device is touched.

#include "dfu/DfuFirmware.h"
#include "service/BootloaderRequirement.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class CliCommand { List, Info, Check, Flash, Erase, Read, Watch, Detach, Nodes };
struct CliParsed;

struct CliOptions {
    CliCommand command = CliCommand::List;
    QString file;        // check, flash: the DfuSe file
    int device = -1;     // --device N: index in the list; -1 when not given
    QString serial;      // --serial S: USB serial number; empty when not given
    bool json = false;   // machine-readable output on stdout
    bool verbose = false; // the debug log on stderr
    QString simulate;    // --simulate NAME|FILE; empty when not given
    QString vendorLibrary; // --vendor-library PATH (Windows: STDFU.dll); empty when not given
    bool verify = false; // flash: read back and compare before leaving DFU mode
    bool leave = true;   // flash: false with --no-leave
    bool force = false;  // flash: accept a file whose CRC does not match
    bool skipUnchanged = false; // flash: leave alone sectors that already hold the image
    quint32 address = 0; // read: first device address
    quint32 length = 0;  // read: byte count, at least 1
    QString output;      // read: the file the bytes go to
    bool all = false;    // flash --all: every device present, all at once
    // flash, watch: --require; Any for a single flash, Zemvar for --all and watch.
    BootloaderRequirement require = BootloaderRequirement::Any;
    bool requireGiven = false; // --require was given, rather than its default
    QString report;      // flash, watch: --report FILE, one JSON line appended per node
    bool again = false;  // watch: flash a node again when it comes back
    bool detach = true;  // flash, watch: switch nodes that run their application into DFU mode first
    // detach, flash, watch: how long to wait for a node to come back after a
    // change of mode (into DFU mode, or into its application), in ms.
    int waitMs = 10000;
    double seconds = 3.0; // nodes: how long replies are collected (--time)
    QString networkInterface; // nodes: --interface NAME|ADDRESS; empty: the Art-Net adapters
    QStringList targets; // nodes: --target IP, polled by unicast

    bool deviceChosen() const { return device >= 0 || !serial.isEmpty(); }
    // The update's options as the command line sets them. Every per-node
    // option of flash passes through here, so that --all and watch flash
    // each node exactly as flash flashes one.
    UpdateOptions updateOptions() const;

    // arguments as QCoreApplication::arguments() gives them (program name first).
    // Error: options.json tells whether --json was given all the same.
    static CliParsed parse(const QStringList &arguments);
    // The whole --help text: usage, subcommands, options and exit statuses.
    static QString helpText();

private:
    static CliParsed parseArguments(const QStringList &arguments);
};

// What the command line asks for.
enum class CliAction { Run, Help, Version, Error };

struct CliParsed {
    CliAction action = CliAction::Error;
    CliOptions options; // Run: the options; Error: only json is set
    QString message;    // Error: what is wrong with the command line, in words
};
