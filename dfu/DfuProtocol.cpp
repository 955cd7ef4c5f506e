/*
 * Turns DFU state and status bytes and memory addresses into message text, falling back to the
 * plain number when a byte has no name, so a caller gets text for whatever a device sends.
 */
#include "dfu/DfuProtocol.h"

namespace dfu {

QString addressText(quint64 address)
{
    // Only the digits are upper-cased, because the prefix is joined on afterwards. Padding fills
    // up to eight digits and never cuts: 0x800C000 gives "0x0800C000", while 0x100000000 keeps all
    // nine.
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString stateName(quint8 state)
{
    if (const char *name = stateText(state))
        return QString::fromLatin1(name);
    return QStringLiteral("state %1").arg(state);
}

namespace {
// What each status means, for the user (USB DFU 1.1, 6.1.2), in code order.
const char *const statusDescriptions[STATUS_COUNT] = {
    "no error",
    "the address is outside the memory the device allows",
    "the file is not meant for this device",
    "the device could not write the memory",
    "the memory erase failed",
    "the memory erase check failed",
    "the program memory function failed",
    "the written memory failed verification",
    "the address is out of range",
    "the download ended before all data was received",
    "the device's firmware is corrupt",
    "a vendor-specific error (read protection may be active)",
    "an unexpected USB reset was detected",
    "an unexpected power-on reset was detected",
    "an unknown error",
    "the device stalled an unexpected request",
};
} // namespace

QString statusName(quint8 status)
{
    if (const char *name = statusText(status))
        return QString::fromLatin1(name);
    return QStringLiteral("status %1").arg(status);
}

QString statusDescription(quint8 status)
{
    // The byte is used directly as the table index, so this bound has to be tested first.
    if (status < STATUS_COUNT)
        return QString::fromLatin1(statusDescriptions[status]);
    return QStringLiteral("an undefined status (%1)").arg(status);
}

} // namespace dfu
