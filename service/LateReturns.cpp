#include "service/LateReturns.h"

#include "dfu/NodeReturn.h"

void LateReturns::await(const QString &key, std::shared_ptr<const NodeReturn> rule)
{
    if (rule)
        awaited_[key] = std::move(rule);
    else
        awaited_.erase(key);
}

void LateReturns::forget(const QString &key)
{
    awaited_.erase(key);
}

bool LateReturns::isTheNode(const NodeReturn &rule, const usb::UsbDeviceInfo &device)
{
    if (device.dfu != usb::UsbDeviceInfo::Dfu::DfuMode)
        return false;
    // Back in DFU mode, the node answers with its bootloader's serial number,
    // as before its leave: a DFU device with another one at its port is
    // another node plugged in there (the next node of a session at the bench).
    const std::string &serial = rule.before().serial;
    return serial.empty() || NodeReturn::sameSerial(device.serial, serial);
}

QList<LateReturns::Back> LateReturns::find(const std::vector<usb::UsbDeviceInfo> &bus)
{
    QList<Back> back;
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        const NodeReturn::Found found = it->second->find(bus, [](const usb::UsbDeviceInfo &) { return true; });
        if (!found.device) {
            ++it;
            continue;
        }
        if (isTheNode(*it->second, *found.device))
            back.append(Back{it->first, QString::fromStdString(found.device->interfacePath)});
        it = awaited_.erase(it);
    }
    return back;
}
