// The late returns of nodes whose restart was not seen within the wait, for
// flash of several nodes and watch (MultiNodeCommands, whose other parts are
// in MultiNodeCommands.cpp and MultiNodeWatch.cpp).

#include "cli/MultiNodeCommands.h"

#include "cli/ConsoleControl.h"
#include "cli/NodeBoard.h"
#include "cli/TextOutput.h"
#include "service/LateReturns.h"

std::vector<usb::UsbDeviceInfo> MultiNodeCommands::listBus() const
{
    const std::shared_ptr<usb::UsbTransport> &transport = firmware_.backend().transport;
    return transport ? transport->listDevices() : std::vector<usb::UsbDeviceInfo>();
}

QStringList MultiNodeCommands::takeLateReturns(LateReturns &late, const std::vector<usb::UsbDeviceInfo> &bus,
                                               const std::function<NodeResult *(const QString &key)> &recordOf,
                                               NodeBoard &board)
{
    QStringList paths;
    for (const LateReturns::Back &back : late.find(bus)) {
        paths.append(back.dfuPath);
        NodeResult *result = recordOf(back.key);
        if (!result)
            continue;
        result->cameBackLate(back.dfuPath);
        const QString line = TextOutput::shown(result->name()) + QStringLiteral(": ") + result->reason;
        if (!options_.json)
            board.print(line);
        // Said on stderr too, unless the board just said it in the same place.
        if (options_.json || !ConsoleControl::sameDestination(stdout, stderr)) {
            io_.err << "artnet-dfu: " << line << '\n';
            io_.err.flush();
        }
        ringBell();
    }
    return paths;
}

void MultiNodeCommands::writeHeld(const FlashJob &job)
{
    for (const NodeResult &result : qAsConst(held_))
        appendReport(result, job);
    held_.clear();
}
