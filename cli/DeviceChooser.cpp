#include "cli/DeviceChooser.h"

namespace {

const char *const NoDeviceText =
    "No DFU device found. Put the node into its DFU bootloader and connect it by USB.";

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
    if (options.device >= 0) {
        if (options.device >= devices.size())
            return refuse(ExitCode::NoDevice, QStringLiteral("There is no device %1: %2 found (see artnet-dfu list).")
                                                  .arg(options.device)
                                                  .arg(devices.size() == 1 ? QStringLiteral("1 device")
                                                                           : QStringLiteral("%1 devices").arg(devices.size())));
        return DeviceChooser::Choice{ExitCode::Ok, {options.device}, QString()};
    }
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
    return DeviceChooser::Choice{ExitCode::Ok, matches, QString()};
}

} // namespace

DeviceChooser::Choice DeviceChooser::one(const QList<DfuDeviceInfo> &devices, const CliOptions &options)
{
    if (devices.isEmpty())
        return refuse(ExitCode::NoDevice, QString::fromLatin1(NoDeviceText));
    if (options.deviceChosen())
        return named(devices, options);
    if (devices.size() > 1)
        return refuse(ExitCode::Usage,
                      QStringLiteral("%1 DFU devices are present; choose one with --device N or --serial S:")
                          .arg(devices.size()));
    return Choice{ExitCode::Ok, {0}, QString()};
}

DeviceChooser::Choice DeviceChooser::chosenOrAll(const QList<DfuDeviceInfo> &devices, const CliOptions &options)
{
    if (devices.isEmpty())
        return refuse(ExitCode::NoDevice, QString::fromLatin1(NoDeviceText));
    if (options.deviceChosen())
        return named(devices, options);
    Choice choice;
    for (int i = 0; i < devices.size(); ++i)
        choice.indexes.append(i);
    return choice;
}
