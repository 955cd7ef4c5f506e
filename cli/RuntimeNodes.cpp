#include "cli/RuntimeNodes.h"

#include "dfu/NodeReturn.h"
#include "dfu/PrintableText.h"

#include <QJsonObject>

std::vector<usb::UsbDeviceInfo> RuntimeNodes::list(const DfuBackend &backend)
{
    std::vector<usb::UsbDeviceInfo> nodes;
    if (!backend.transport)
        return nodes;
    for (usb::UsbDeviceInfo &device : backend.transport->listDevices()) {
        if (device.dfu == usb::UsbDeviceInfo::Dfu::Runtime)
            nodes.push_back(std::move(device));
    }
    return nodes;
}

QString RuntimeNodes::ids(const usb::UsbDeviceInfo &node)
{
    return QStringLiteral("%1:%2")
        .arg(node.vendorId, 4, 16, QLatin1Char('0'))
        .arg(node.productId, 4, 16, QLatin1Char('0'));
}

QString RuntimeNodes::text(const std::vector<usb::UsbDeviceInfo> &nodes)
{
    if (nodes.empty())
        return QString();
    QString text = QStringLiteral("Running their application (artnet-dfu detach switches one to DFU mode; it has "
                                  "no memory map to show until then):\n");
    for (size_t i = 0; i < nodes.size(); ++i) {
        const usb::UsbDeviceInfo &node = nodes[i];
        // Texts from the device are joined, never used as a format, and
        // shown printable: they come from outside.
        text += QStringLiteral("  %1  run-time  %2  ").arg(i).arg(ids(node))
            + (node.serial.empty() ? QStringLiteral("(no serial)") : printableText(QString::fromStdString(node.serial)))
            + QStringLiteral("  ") + printableText(QString::fromStdU16String(node.description)) + QLatin1Char('\n');
    }
    return text;
}

QJsonArray RuntimeNodes::json(const std::vector<usb::UsbDeviceInfo> &nodes)
{
    QJsonArray array;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const usb::UsbDeviceInfo &node = nodes[i];
        array.append(QJsonObject{{QStringLiteral("index"), int(i)},
                                 {QStringLiteral("kind"), QStringLiteral("runtime")},
                                 {QStringLiteral("vendorId"), node.vendorId},
                                 {QStringLiteral("productId"), node.productId},
                                 {QStringLiteral("serial"), QString::fromStdString(node.serial)},
                                 {QStringLiteral("description"), QString::fromStdU16String(node.description)},
                                 {QStringLiteral("port"), QString::fromStdString(node.port)}});
    }
    return array;
}

RuntimeNodes::Choice RuntimeNodes::one(const std::vector<usb::UsbDeviceInfo> &nodes, const CliOptions &options)
{
    Choice choice;
    if (nodes.empty()) {
        choice.code = ExitCode::NoDevice;
        choice.message = QStringLiteral("No node that runs its application with a DFU run-time interface was found.");
        return choice;
    }
    if (options.device >= 0) {
        if (size_t(options.device) >= nodes.size()) {
            choice.code = ExitCode::NoDevice;
            choice.message = QStringLiteral("There is no run-time node %1 (see artnet-dfu list).").arg(options.device);
        } else {
            choice.index = options.device;
        }
        return choice;
    }
    if (!options.serial.isEmpty()) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!NodeReturn::sameSerial(nodes[i].serial, options.serial.toStdString()))
                continue;
            if (choice.index >= 0) {
                choice.code = ExitCode::Usage;
                choice.message = QStringLiteral("Several run-time nodes have the serial number \"%1\"; choose one "
                                                "with --device N (see artnet-dfu list).")
                                     .arg(options.serial);
                choice.index = -1;
                return choice;
            }
            choice.index = int(i);
        }
        if (choice.index < 0) {
            choice.code = ExitCode::NoDevice;
            choice.message = QStringLiteral("No run-time node has the serial number \"%1\".").arg(options.serial);
        }
        return choice;
    }
    if (nodes.size() > 1) {
        choice.code = ExitCode::Usage;
        choice.message = QStringLiteral("%1 nodes run their application; choose one with --device N or --serial S.")
                             .arg(nodes.size());
        return choice;
    }
    choice.index = 0;
    return choice;
}
