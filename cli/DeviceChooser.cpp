/*
 * Turns --device and --serial into device indexes, or into an exit code with a message that says
 * why nothing was picked. chosenOrAll searches a plain device list itself and falls back to every
 * entry, while candidate leaves the matching to NodeCandidates and only puts its verdict into
 * words. Both hand every refusal through refuse, so a caller has to look at code before it uses
 * indexes.
 */
#include "cli/DeviceChooser.h"

namespace {

const char *const NoDeviceText =
    "No DFU device found. Put the node into its DFU bootloader and connect it by USB.";

// indexes stays empty in a refusal, so a loop over it touches no device even where code was not
// looked at.
DeviceChooser::Choice refuse(ExitCode code, const QString &message)
{
    DeviceChooser::Choice choice;
    choice.code = code;
    choice.message = message;
    return choice;
}

// The device --device or --serial names; the caller has checked one was given.
DeviceChooser::Choice named(const QList<DfuDeviceInfo> &devices, const CliOptions &options)
{
    // The index wins: when both options are set, the serial number is not compared at all.
    if (options.device >= 0) {
        // Indexes count from 0, so with two devices present --device 1 names the last one and
        // --device 2 is refused with "2 devices found".
        if (options.device >= devices.size())
            return refuse(ExitCode::NoDevice, QStringLiteral("There is no device %1: %2 found (see artnet-dfu list).")
                                                  .arg(options.device)
                                                  .arg(devices.size() == 1 ? QStringLiteral("1 device")
                                                                           : QStringLiteral("%1 devices").arg(devices.size())));
        return DeviceChooser::Choice{ExitCode::Ok, {options.device}, QString()};
    }
    // The search goes on after the first hit, because a second device with the same serial number
    // must lead to a refusal and not to a silent pick of the first. The comparison is exact, upper
    // and lower case included.
    QList<int> matches;
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).serial == options.serial)
            matches.append(i);
    }
    if (matches.isEmpty())
        return refuse(ExitCode::NoDevice,
                      QStringLiteral("No device has the serial number \"%1\" (see artnet-dfu list).").arg(options.serial));
    // Some chips report the same serial number on every part.
    if (matches.size() > 1)
        return refuse(ExitCode::Usage,
                      QStringLiteral("Several devices have the serial number \"%1\"; choose one with --device N:")
                          .arg(options.serial));
    // Exactly one index is left here; none and several have both returned above.
    return DeviceChooser::Choice{ExitCode::Ok, matches, QString()};
}

} // namespace

DeviceChooser::Choice DeviceChooser::chosenOrAll(const QList<DfuDeviceInfo> &devices, const CliOptions &options)
{
    // Tested before the options, so that --device 0 with nothing connected gets the advice on how
    // to connect a node, not "There is no device 0".
    if (devices.isEmpty())
        return refuse(ExitCode::NoDevice, QString::fromLatin1(NoDeviceText));
    if (options.deviceChosen())
        return named(devices, options);
    // code keeps its default Ok. Three devices give the indexes 0, 1, 2, in list order.
    Choice choice;
    for (int i = 0; i < devices.size(); ++i)
        choice.indexes.append(i);
    return choice;
}

DeviceChooser::Choice DeviceChooser::candidate(const NodeCandidates &candidates, const CliOptions &options,
                                               bool runningOnly)
{
    // runningOnly goes into the choice itself and not just into the wording below: it asks for a
    // node that still runs its application.
    const NodeCandidates::Choice chosen = candidates.choose(options.device, options.serial, runningOnly);
    const QString noun = runningOnly ? QStringLiteral("run-time nodes") : QStringLiteral("devices");
    switch (chosen.kind) {
    case NodeCandidates::Choice::Kind::One:
        return Choice{ExitCode::Ok, {chosen.index}, QString()};
    case NodeCandidates::Choice::Kind::None:
        return refuse(ExitCode::NoDevice,
                      runningOnly ? QStringLiteral("No node that runs its application with a DFU run-time interface "
                                                   "was found.")
                                  : QString::fromLatin1(NoDeviceText));
    // One verdict covers both options, so the option that was given decides the message. The index
    // is tested first, as in named. The count in the text is that of all candidates, also when
    // runningOnly is set.
    case NodeCandidates::Choice::Kind::NoSuch:
        if (options.device >= 0)
            return refuse(ExitCode::NoDevice, QStringLiteral("There is no device %1: %2 found (see artnet-dfu list).")
                                                  .arg(options.device)
                                                  .arg(candidates.size() == 1
                                                           ? QStringLiteral("1 device")
                                                           : QStringLiteral("%1 devices").arg(candidates.size())));
        // Both values go into one arg() call, which replaces the markers in a single pass: a
        // serial number that itself contains "%1" is shown as it is.
        return refuse(ExitCode::NoDevice, QStringLiteral("No %1 has the serial number \"%2\" (see artnet-dfu list).")
                                              .arg(runningOnly ? QStringLiteral("run-time node") : QStringLiteral("device"),
                                                   options.serial));
    case NodeCandidates::Choice::Kind::SameSerial:
        return refuse(ExitCode::Usage, QStringLiteral("Several %1 have the serial number \"%2\"; choose one with "
                                                      "--device N:")
                                           .arg(noun, options.serial));
    // The only verdict that leaves the switch; the three refusals below differ in wording but all
    // return Usage.
    case NodeCandidates::Choice::Kind::Several:
        break;
    }
    if (runningOnly)
        return refuse(ExitCode::Usage, QStringLiteral("%1 nodes run their application; choose one with --device N or "
                                                      "--serial S:")
                                           .arg(candidates.runningCount()));
    // Without running nodes the split by mode would say nothing, so the plain count is used. With
    // three candidates of which one runs its application, the last message reads "3 nodes are
    // present (2 in DFU mode, 1 running their application)".
    if (candidates.runningCount() == 0)
        return refuse(ExitCode::Usage, QStringLiteral("%1 DFU devices are present; choose one with --device N or "
                                                      "--serial S:")
                                           .arg(candidates.size()));
    return refuse(ExitCode::Usage, QStringLiteral("%1 nodes are present (%2 in DFU mode, %3 running their application); "
                                                  "choose one with --device N or --serial S:")
                                       .arg(candidates.size())
                                       .arg(candidates.dfuCount())
                                       .arg(candidates.runningCount()));
}
