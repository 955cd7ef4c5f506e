/*
 * Picks the devices in run-time mode out of the transport's list and renders them as a printed
 * section or as JSON. Both forms number the nodes from firstIndex by their place in the vector, so
 * they agree on a node's number when given the same vector and start.
 */
#include "cli/RuntimeNodes.h"

#include "dfu/NodeReturn.h"
#include "dfu/PrintableText.h"

#include <QJsonObject>

std::vector<usb::UsbDeviceInfo> RuntimeNodes::list(const DfuBackend &backend)
{
    std::vector<usb::UsbDeviceInfo> nodes;
    if (!backend.transport)
        return nodes;
    // The order of listDevices() is kept, because a node's place here becomes its number in text()
    // and json().
    for (usb::UsbDeviceInfo &device : backend.transport->listDevices()) {
        if (device.dfu == usb::UsbDeviceInfo::Dfu::Runtime)
            nodes.push_back(std::move(device));
    }
    return nodes;
}

QString RuntimeNodes::ids(const usb::UsbDeviceInfo &node)
{
    // Zero padding keeps each id four digits wide: 0x483 is shown as "0483".
    return QStringLiteral("%1:%2")
        .arg(node.vendorId, 4, 16, QLatin1Char('0'))
        .arg(node.productId, 4, 16, QLatin1Char('0'));
}

QString RuntimeNodes::text(const std::vector<usb::UsbDeviceInfo> &nodes, int firstIndex)
{
    // Without nodes the heading is left out too, so a caller can print the result as it is.
    if (nodes.empty())
        return QString();
    QString text = QStringLiteral("Running their application (artnet-dfu detach switches one to DFU mode, flash "
                                  "switches it first; it has no memory map to show until then):\n");
    for (size_t i = 0; i < nodes.size(); ++i) {
        const usb::UsbDeviceInfo &node = nodes[i];
        // Texts from the device are joined, never used as a format, and
        // shown printable: they come from outside.
        text += QStringLiteral("  %1  run-time  %2  ").arg(firstIndex + int(i)).arg(ids(node))
            + (node.serial.empty() ? QStringLiteral("(no serial)") : printableText(QString::fromStdString(node.serial)))
            + QStringLiteral("  ") + printableText(QString::fromStdU16String(node.description)) + QLatin1Char('\n');
    }
    return text;
}

QJsonArray RuntimeNodes::json(const std::vector<usb::UsbDeviceInfo> &nodes, int firstIndex)
{
    QJsonArray array;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const usb::UsbDeviceInfo &node = nodes[i];
        // The ids go out as JSON numbers, not as the hex of ids(): 0x0483 becomes 1155. A missing
        // serial stays an empty string here, where text() writes "(no serial)".
        array.append(QJsonObject{{QStringLiteral("index"), firstIndex + int(i)},
                                 {QStringLiteral("kind"), QStringLiteral("runtime")},
                                 {QStringLiteral("vendorId"), node.vendorId},
                                 {QStringLiteral("productId"), node.productId},
                                 {QStringLiteral("serial"), QString::fromStdString(node.serial)},
                                 {QStringLiteral("description"), QString::fromStdU16String(node.description)},
                                 {QStringLiteral("port"), QString::fromStdString(node.port)}});
    }
    return array;
}
