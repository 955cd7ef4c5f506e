/*
 * Turns the argument list into checked options for one subcommand, or into a help, version or
 * error result. One table of options serves both the parser and the help text. The positional
 * words pick the subcommand, then a chain of small functions moves values from the parser into the
 * same CliOptions, each answering with a message that is empty on success. The first message that
 * is not empty ends the chain and becomes the error. Their order matters: later steps read the
 * command and the device choice that earlier ones stored.
 */
#include "cli/CliOptions.h"

#include "cli/ExitCode.h"

#include <QCommandLineParser>
#include <climits>
#include <optional>

namespace {

// Printed as the description at the top of the help. It is converted with fromLatin1(), so a
// character outside Latin-1 would come out garbled. The subcommands are spelled out again in
// addTo() and in takeCommand()'s message for a missing command, so a new one has to be added in
// all three places and in Commands.
const char *const Description =
    "Writes firmware into Zemvar Art-Net nodes in their DfuSe bootloader (USB DFU mode).\n"
    "\n"
    "Commands:\n"
    "  list                 the DFU devices present: index, path, serial, description\n"
    "  info                 bootloader, identity, transfer size and memory map of each\n"
    "                       device (or of the one chosen with --device/--serial)\n"
    "  check FILE           the structure of a .dfu file and whether it is accepted;\n"
    "                       with --device/--serial also whether it fits that device\n"
    "  flash FILE           erase, write and start the firmware (--verify, --no-leave,\n"
    "                       --force, --skip-unchanged); with --all on every device at once;\n"
    "                       a node running its application is switched to DFU mode first\n"
    "                       (--no-detach: left alone), and after the leave the tool waits\n"
    "                       for the node to restart (--wait S) and says how it came back\n"
    "  detach               switch the node that runs its application into DFU mode and\n"
    "                       wait until it is there (--wait S, default 10)\n"
    "  watch FILE           flash each DFU device as it is plugged in, once, until\n"
    "                       Ctrl-C (which waits for the nodes being flashed; twice:\n"
    "                       at once); a node running its application is switched to\n"
    "                       DFU mode first (--no-detach: left alone)\n"
    "  erase                erase every erasable sector of the device\n"
    "  read --address A --length N -o FILE\n"
    "                       copy N bytes of device memory from address A into FILE\n"
    "                       (-o /dev/stdout: the data alone on stdout, messages on stderr)\n"
    "  nodes                the Art-Net nodes on the network (ArtPoll): address, MAC,\n"
    "                       names, OEM and ESTA codes, firmware version, node report;\n"
    "                       polls the adapters in 2.0.0.0/8 and 10.0.0.0/8 unless\n"
    "                       --interface or --target says otherwise"
    "\n"
    "With several devices present, flash, erase and read need --device or --serial\n"
    "(or flash --all); detach's --device counts the nodes that run their application.\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal; a length may end in K or M.";

// read holds the bytes in memory before it writes the file; no node's memory
// comes near this.
constexpr quint64 MAX_READ_LENGTH = 1024 * 1024 * 1024;

// Every option as a named member, so that the take functions ask the parser by member and not by a
// repeated string. The parser finds an option by its names, which is why parseArguments() and
// helpText() can each build a table of their own.
struct OptionTable {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the program's version.")};
    QCommandLineOption device{QStringLiteral("device"),
                              QStringLiteral("Use the device with index N in the list."), QStringLiteral("N")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("Use the device with USB serial number S."), QStringLiteral("S")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print machine-readable JSON on stdout.")};
    QCommandLineOption simulate{QStringLiteral("simulate"),
                                QStringLiteral("Talk to simulated nodes instead of USB: a personality name "
                                               "(zemvar-node, stm32f4-rom, stm32f4-discovery) or a JSON "
                                               "description file; the same as ARTNET_DFU_SIMULATE."),
                                QStringLiteral("NAME|FILE")};
    QCommandLineOption vendorLibrary{
        QStringLiteral("vendor-library"),
        QStringLiteral("Windows: the chip maker's STDFU.dll (the file, or its folder) for nodes on the chip maker's "
                       "DfuSe driver; the same as ARTNET_DFU_VENDOR_LIBRARY. Without it, STDFU.dll beside the "
                       "program is used when there is one."),
        QStringLiteral("PATH")};
    QCommandLineOption verbose{QStringLiteral("verbose"), QStringLiteral("Print the debug log on stderr.")};
    QCommandLineOption verify{QStringLiteral("verify"),
                              QStringLiteral("flash: read every written block back and compare it before "
                                             "leaving DFU mode; a mismatch fails and keeps the node in DFU mode.")};
    QCommandLineOption noLeave{QStringLiteral("no-leave"),
                               QStringLiteral("flash: keep the node in DFU mode after writing.")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("flash: write a file whose CRC does not match.")};
    QCommandLineOption skipUnchanged{QStringLiteral("skip-unchanged"),
                                     QStringLiteral("flash: read the node's sectors first and leave alone those "
                                                    "that already hold what the update would write.")};
    QCommandLineOption all{QStringLiteral("all"),
                           QStringLiteral("flash: every DFU device present, all at once, with a summary.")};
    QCommandLineOption require{QStringLiteral("require"),
                               QStringLiteral("flash, watch: only nodes with this bootloader are written, "
                                              "others are skipped (default: any for one node, zemvar for "
                                              "--all and watch)."),
                               QStringLiteral("zemvar|standard|any")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("flash, watch: append one JSON line per node to FILE."),
                              QStringLiteral("FILE")};
    QCommandLineOption again{QStringLiteral("again"),
                             QStringLiteral("watch: flash a node again when it comes back (by default each "
                                            "serial number is flashed once per run).")};
    QCommandLineOption noDetach{QStringLiteral("no-detach"),
                                QStringLiteral("flash, watch: leave nodes that run their application alone "
                                               "(by default they are switched to DFU mode first).")};
    QCommandLineOption wait{QStringLiteral("wait"),
                            QStringLiteral("detach, flash, watch: wait up to S seconds for a node to come back "
                                           "after a change of mode (default 10; a first driver install on "
                                           "Windows can take a minute)."),
                            QStringLiteral("S")};
    QCommandLineOption address{QStringLiteral("address"), QStringLiteral("read: first address."),
                               QStringLiteral("A")};
    QCommandLineOption length{QStringLiteral("length"), QStringLiteral("read: number of bytes."),
                              QStringLiteral("N")};
    // The long name comes last on purpose: checkOwnership() quotes names().last() after two
    // dashes, which gives --output here and not --o.
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("read: the file to write."), QStringLiteral("FILE")};
    QCommandLineOption time{QStringLiteral("time"),
                            QStringLiteral("nodes: collect replies for S seconds (default 3)."), QStringLiteral("S")};
    QCommandLineOption networkInterface{QStringLiteral("interface"),
                                        QStringLiteral("nodes: poll on this network adapter (its directed "
                                                       "broadcast), by name or address."),
                                        QStringLiteral("NAME|ADDRESS")};
    QCommandLineOption target{QStringLiteral("target"),
                              QStringLiteral("nodes: poll the node at this address by unicast (repeatable)."),
                              QStringLiteral("IP")};

    void addTo(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(QString::fromLatin1(Description));
        // A member missing from this list is unknown to the parser: giving it on the command line
        // would fail as an unknown option, and it would not show in the help.
        parser.addOptions({help, version, device, serial, json, simulate, vendorLibrary, verbose, verify, noLeave, force,
                           skipUnchanged, all, require, report, again, noDetach, wait, address, length, output, time,
                           networkInterface, target});
        // Positional arguments declared here only shape the help text. The parser does not enforce
        // their number; takeCommand() does that.
        parser.addPositionalArgument(QStringLiteral("command"),
                                     QStringLiteral("list, info, check, flash, erase, read, watch, detach or nodes."),
                                     QStringLiteral("<command>"));
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("check, flash, watch: the .dfu file."),
                                     QStringLiteral("[FILE]"));
    }
};

// The words accepted as subcommands. takesFile decides the exact number of positional arguments:
// two with a FILE (the command and the file), one without.
const struct {
    const char *name;
    CliCommand command;
    bool takesFile;
} Commands[] = {
    {"list", CliCommand::List, false},  {"info", CliCommand::Info, false},
    {"check", CliCommand::Check, true}, {"flash", CliCommand::Flash, true},
    {"erase", CliCommand::Erase, false}, {"read", CliCommand::Read, false},
    {"watch", CliCommand::Watch, true}, {"detach", CliCommand::Detach, false},
    {"nodes", CliCommand::Nodes, false},
};

// A decimal or 0x-prefixed hexadecimal number up to max; with units, a K or M
// suffix multiplies by 1024 or 1048576.
std::optional<quint64> parseNumber(QString text, quint64 max, bool units)
{
    // Text that is empty here, or after its suffix is cut off (a lone "K"), ends as a failed
    // conversion below and so as nullopt.
    text = text.trimmed();
    quint64 scale = 1;
    if (units && !text.isEmpty()) {
        // The suffix may be in either case. Neither letter is a hexadecimal digit, so 0x10K is
        // unambiguous: 16 times 1024, or 16384.
        const QChar last = text.back().toUpper();
        if (last == QLatin1Char('K') || last == QLatin1Char('M')) {
            scale = last == QLatin1Char('K') ? 1024 : 1024 * 1024;
            text.chop(1);
        }
    }
    bool ok = false;
    // The prefix is looked for explicitly because a plain number is always read in base 10: 010 is
    // ten, not octal eight.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const quint64 value = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    // The number is compared with max / scale before it is multiplied, so the product can neither
    // pass max nor wrap around. With max 0xFFFFFFFF and K the limit is 4194303: 4194303K is taken,
    // 4194304K (exactly 2^32) is refused. The test for a plus sign is needed because the
    // conversion itself would accept one.
    if (!ok || text.contains(QLatin1Char('+')) || value > max / scale)
        return std::nullopt;
    return value * scale;
}

// Builds the error result from scratch, so values that were stored before the problem was found do
// not reach the caller.
CliParsed usage(const QString &message)
{
    CliParsed parsed;
    parsed.action = CliAction::Error;
    parsed.message = message;
    return parsed;
}

} // namespace

namespace {

// The subcommand and its file from the positional arguments; empty on success.
QString takeCommand(const QStringList &positional, CliOptions &options)
{
    // Tested first because the loop below calls first(), which needs a list that is not empty.
    if (positional.isEmpty())
        return QStringLiteral("no command given (list, info, check, flash, erase, read, watch, detach or nodes)");
    // Names must match exactly, including case; there are no abbreviations.
    for (const auto &entry : Commands) {
        if (positional.first() != QLatin1String(entry.name))
            continue;
        options.command = entry.command;
        if (entry.takesFile && positional.size() != 2)
            return QStringLiteral("%1 needs exactly one FILE").arg(QLatin1String(entry.name));
        // positional.at(1) exists in this branch: the list is not empty and its size is not 1, so
        // it holds at least two words.
        if (!entry.takesFile && positional.size() != 1)
            return QStringLiteral("%1 takes no argument, got \"%2\"").arg(QLatin1String(entry.name), positional.at(1));
        if (entry.takesFile)
            options.file = positional.at(1);
        return QString();
    }
    return QStringLiteral("unknown command \"%1\"").arg(positional.first());
}

// Stores the one device the user named, by index or by serial number. With neither option given it
// leaves options as they were and succeeds. Whether such a device is present is not known here;
// only the form is checked.
QString takeDeviceChoice(const QCommandLineParser &parser, const OptionTable &table, CliOptions &options)
{
    if (parser.isSet(table.device) && parser.isSet(table.serial))
        return QStringLiteral("give --device or --serial, not both");
    if (parser.isSet(table.device)) {
        // INT_MAX as the limit keeps the cast to int below exact. Units are off, so "2K" is not an
        // index.
        const auto index = parseNumber(parser.value(table.device), quint64(INT_MAX), false);
        if (!index)
            return QStringLiteral("--device needs a device index such as 0, got \"%1\"").arg(parser.value(table.device));
        options.device = int(*index);
    }
    if (parser.isSet(table.serial)) {
        options.serial = parser.value(table.serial);
        if (options.serial.isEmpty())
            return QStringLiteral("--serial needs a serial number");
    }
    return QString();
}

// Runs for the read command only, and there all three options are mandatory. The checks leave a
// range of at least one byte that lies wholly within 32-bit addresses.
QString takeReadRange(const QCommandLineParser &parser, const OptionTable &table, CliOptions &options)
{
    if (!parser.isSet(table.address) || !parser.isSet(table.length) || !parser.isSet(table.output))
        return QStringLiteral("read needs --address A, --length N and -o FILE");
    const auto address = parseNumber(parser.value(table.address), 0xFFFFFFFFull, false);
    if (!address)
        return QStringLiteral("--address needs a 32-bit address such as 0x08000000, got \"%1\"")
            .arg(parser.value(table.address));
    // The limit given to parseNumber() is the 32-bit one; the smaller MAX_READ_LENGTH and zero are
    // tested separately. So 1024M (1073741824 bytes) passes and 1025M is refused, both with the
    // same message for any bad value.
    const auto length = parseNumber(parser.value(table.length), 0xFFFFFFFFull, true);
    if (!length || *length == 0 || *length > MAX_READ_LENGTH)
        return QStringLiteral("--length needs a byte count from 1 to 1024M such as 1024 or 16K, got \"%1\"")
            .arg(parser.value(table.length));
    // Both operands are 64 bits wide, so the sum cannot wrap. A range may end exactly at the top:
    // address 0xFFFFFFFF with length 1 gives 0x100000000 and is accepted, length 2 is not.
    if (*address + *length > 0x100000000ull)
        return QStringLiteral("--address plus --length runs past the end of the 32-bit address space");
    // Neither cast loses bits: the address was limited to 0xFFFFFFFF and the length to
    // MAX_READ_LENGTH.
    options.address = quint32(*address);
    options.length = quint32(*length);
    options.output = parser.value(table.output);
    if (options.output.isEmpty())
        return QStringLiteral("-o needs a file name");
    return QString();
}

// Options that belong to some subcommands are refused with any other.
QString checkOwnership(const QCommandLineParser &parser, const OptionTable &table, CliCommand command)
{
    // The possible sets of owners. The table below holds references to these lists and to the
    // members of the option table, so it must not outlive this call.
    const QList<CliCommand> flashing{CliCommand::Flash, CliCommand::Watch};
    const QList<CliCommand> flashOnly{CliCommand::Flash};
    const QList<CliCommand> readOnly{CliCommand::Read};
    const QList<CliCommand> watchOnly{CliCommand::Watch};
    const QList<CliCommand> switching{CliCommand::Flash, CliCommand::Watch, CliCommand::Detach};
    const QList<CliCommand> nodesOnly{CliCommand::Nodes};
    const struct {
        const QCommandLineOption &option;
        const QList<CliCommand> &owners;
        const char *ownerNames;
    } owned[] = {
        {table.verify, flashing, "flash and watch"}, {table.noLeave, flashing, "flash and watch"},
        {table.force, flashing, "flash and watch"},  {table.require, flashing, "flash and watch"},
        {table.report, flashing, "flash and watch"}, {table.all, flashOnly, "flash"},
        {table.again, watchOnly, "watch"},           {table.address, readOnly, "read"},
        {table.length, readOnly, "read"},            {table.output, readOnly, "read"},
        {table.skipUnchanged, flashOnly, "flash"},   {table.noDetach, flashing, "flash and watch"},
        {table.wait, switching, "detach, flash and watch"},
        {table.skipUnchanged, flashOnly, "flash"},   {table.time, nodesOnly, "nodes"},
        {table.networkInterface, nodesOnly, "nodes"}, {table.target, nodesOnly, "nodes"},
    };
    // Reports the first misplaced option in the table's order, not in the order typed. For
    // example, erase --verify fails with "--verify belongs to flash and watch only". An option
    // that is not in the table, such as --json or --device, passes here with every command.
    for (const auto &entry : owned) {
        if (parser.isSet(entry.option) && !entry.owners.contains(command))
            return QStringLiteral("--%1 belongs to %2 only")
                .arg(entry.option.names().last(), QLatin1String(entry.ownerNames));
    }
    return QString();
}

// --all and watch work on every node, so no single one may be named; the
// guard defaults to Zemvar's own bootloader for them.
QString takeNodeSet(const QCommandLineParser &parser, const OptionTable &table, CliOptions &options)
{
    // checkOwnership() has already refused --all with anything but flash, so the command need not
    // be tested again.
    options.all = parser.isSet(table.all);
    const bool everyNode = options.all || options.command == CliCommand::Watch;
    if (everyNode && options.deviceChosen())
        return QStringLiteral("%1 works on every node; --device and --serial do not go with it")
            .arg(options.all ? QStringLiteral("--all") : QStringLiteral("watch"));
    // The default is set first and replaced below when --require is given: flash --all and watch
    // start from Zemvar, flash on one node from Any.
    options.require = everyNode ? BootloaderRequirement::Zemvar : BootloaderRequirement::Any;
    // Kept beside the value because the value alone cannot tell an explicit --require any from the
    // default Any.
    options.requireGiven = parser.isSet(table.require);
    if (parser.isSet(table.require)) {
        const QString value = parser.value(table.require);
        if (value == QLatin1String("zemvar"))
            options.require = BootloaderRequirement::Zemvar;
        else if (value == QLatin1String("standard"))
            options.require = BootloaderRequirement::Standard;
        else if (value == QLatin1String("any"))
            options.require = BootloaderRequirement::Any;
        else
            return QStringLiteral("--require needs zemvar, standard or any, got \"%1\"").arg(value);
    }
    // value() gives an empty string for an option that was not given, so an empty report means
    // none is wanted. That is why an explicitly empty name has to be refused: it would look the
    // same as no --report at all.
    options.report = parser.value(table.report);
    if (parser.isSet(table.report) && options.report.isEmpty())
        return QStringLiteral("--report needs a file name");
    options.again = parser.isSet(table.again);
    // The flag is negative on the command line and positive in the options: detach stays true
    // unless --no-detach is given. It is set for every command, not only for those that switch
    // nodes.
    options.detach = !parser.isSet(table.noDetach);
    if (parser.isSet(table.wait)) {
        // Seconds, fractions allowed; up to ten minutes.
        bool ok = false;
        const double seconds = parser.value(table.wait).toDouble(&ok);
        if (!ok || !(seconds >= 0.1) || seconds > 600)
            return QStringLiteral("--wait needs seconds from 0.1 to 600 such as 30, got \"%1\"")
                .arg(parser.value(table.wait));
        // Adding 0.5 before the cast rounds to the nearest millisecond, where the cast alone would
        // cut off: 2.0006 seconds become 2001 ms, not 2000. The limit of 600 seconds keeps the
        // result at 600000 at most, well within an int.
        options.waitMs = int(seconds * 1000.0 + 0.5);
    }
    return QString();
}

// nodes: how long, and where the poll goes.
QString takeNetwork(const QCommandLineParser &parser, const OptionTable &table, CliOptions &options)
{
    // Nothing to do for other commands: checkOwnership() has already refused --time, --interface
    // and --target with them.
    if (options.command != CliCommand::Nodes)
        return QString();
    // --device and --serial have no entry in the ownership table, so nodes has to refuse them
    // itself.
    if (options.deviceChosen())
        return QStringLiteral("nodes polls the network; --device and --serial do not go with it");
    if (parser.isSet(table.time)) {
        bool ok = false;
        options.seconds = parser.value(table.time).toDouble(&ok);
        // The range is tested as a whole and then negated, which refuses NaN as well. Without
        // --time, seconds keeps the value it had in options.
        if (!ok || !(options.seconds >= 0.1 && options.seconds <= 3600))
            return QStringLiteral("--time needs seconds from 0.1 to 3600 such as 3 or 1.5, got \"%1\"")
                .arg(parser.value(table.time));
    }
    if (parser.isSet(table.networkInterface) && parser.isSet(table.target))
        return QStringLiteral("give --interface or --target, not both");
    options.networkInterface = parser.value(table.networkInterface);
    if (parser.isSet(table.networkInterface) && options.networkInterface.isEmpty())
        return QStringLiteral("--interface needs an adapter's name or address");
    // All addresses from repeated --target options, as typed; value() would return only the last
    // one. The list is empty when none was given.
    options.targets = parser.values(table.target);
    return QString();
}

} // namespace

// The entry point around parseArguments(), which does the actual work. An error result carries
// fresh options, so --json is looked for in the raw arguments, leaving out the first, the
// program's name. Only the exact word --json counts there.
CliParsed CliOptions::parse(const QStringList &arguments)
{
    CliParsed parsed = parseArguments(arguments);
    // A script that asked for JSON gets its error as JSON too, even when the
    // rest of the command line could not be read.
    if (parsed.action == CliAction::Error)
        parsed.options.json = arguments.mid(1).contains(QStringLiteral("--json"));
    return parsed;
}

CliParsed CliOptions::parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    const OptionTable table;
    table.addTo(parser);
    // parse() is used rather than process(), which would print the message and end the program by
    // itself. Unknown options and missing values come back as an error text, so they take the same
    // path as every other usage error.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    CliParsed parsed;
    // Answered before the command is looked at, so --help works without a subcommand or with a
    // wrong one. When both are given, help wins.
    if (parser.isSet(table.help) || parser.isSet(table.version)) {
        parsed.action = parser.isSet(table.help) ? CliAction::Help : CliAction::Version;
        return parsed;
    }
    CliOptions &options = parsed.options;
    // Each step runs only while problem is empty, so the user sees one message, that of the
    // earliest step. The command comes first because the ownership check and the steps after it
    // depend on it; the device choice must be stored before takeNodeSet() and takeNetwork() ask
    // deviceChosen().
    QString problem = takeCommand(parser.positionalArguments(), options);
    if (problem.isEmpty())
        problem = checkOwnership(parser, table, options.command);
    if (problem.isEmpty())
        problem = takeDeviceChoice(parser, table, options);
    if (problem.isEmpty())
        problem = takeNodeSet(parser, table, options);
    if (problem.isEmpty() && options.command == CliCommand::Read)
        problem = takeReadRange(parser, table, options);
    if (problem.isEmpty())
        problem = takeNetwork(parser, table, options);
    if (!problem.isEmpty())
        return usage(problem);
    // From here on the options are independent of the command's own checks. Those limited to
    // certain commands (--verify, --no-leave, --force, --skip-unchanged) were already refused
    // elsewhere by checkOwnership(), so they can be copied without a test.
    options.json = parser.isSet(table.json);
    options.verbose = parser.isSet(table.verbose);
    options.simulate = parser.value(table.simulate);
    if (parser.isSet(table.simulate) && options.simulate.isEmpty())
        return usage(QStringLiteral("--simulate needs a personality name or a description file"));
    options.vendorLibrary = parser.value(table.vendorLibrary);
    if (parser.isSet(table.vendorLibrary) && options.vendorLibrary.isEmpty())
        return usage(QStringLiteral("--vendor-library needs the path of STDFU.dll"));
    options.verify = parser.isSet(table.verify);
    options.leave = !parser.isSet(table.noLeave);
    options.force = parser.isSet(table.force);
    options.skipUnchanged = parser.isSet(table.skipUnchanged);
    parsed.action = CliAction::Run;
    return parsed;
}

QString CliOptions::helpText()
{
    // This parser never parses anything; it is filled from the same table only to lay out the
    // help.
    QCommandLineParser parser;
    const OptionTable table;
    table.addTo(parser);
    // The usage line names the program as installed, not the path it was started by.
    QString text = parser.helpText();
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    // Replaces the text up to the first line break, not the break itself, so the description still
    // starts on a line of its own.
    text.replace(0, lineEnd, QStringLiteral("Usage: artnet-dfu [options] <command> [FILE]"));
    return text + QLatin1Char('\n') + exitCodeHelp();
}

// Repacks the options that steer a single update into the form the update takes. force is not
// among them, nor are the settings for choosing nodes.
UpdateOptions CliOptions::updateOptions() const
{
    UpdateOptions update;
    update.verify = verify;
    update.leave = leave;
    // Always on: no command line option changes it, unlike skipUnchanged, which the user has to
    // ask for.
    update.skipBlankBlocks = true;
    update.skipUnchanged = skipUnchanged;
    return update;
}
