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

QList<LateReturns::Back> LateReturns::find(const std::vector<usb::UsbDeviceInfo> &bus)
{
    QList<Back> back;
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        const NodeReturn::Found found = it->second->find(bus, [](const usb::UsbDeviceInfo &) { return true; });
        if (!found.device) {
            ++it;
            continue;
        }
        if (found.device->dfu == usb::UsbDeviceInfo::Dfu::DfuMode)
            back.append(Back{it->first, QString::fromStdString(found.device->interfacePath)});
        it = awaited_.erase(it);
    }
    return back;
}
