/*
 * Translates DFU state and status codes to names, and status names back to codes, using the shared
 * tables.
 */
#include "simnode/DfuDefinitions.h"

namespace simnode {

std::string stateName(uint8_t state)
{
    if (const char *name = dfu::stateText(state))
        return name;
    return "state " + std::to_string(state);
}

std::string statusName(uint8_t status)
{
    if (const char *name = dfu::statusText(status))
        return name;
    return "status " + std::to_string(status);
}

bool statusFromName(const std::string &name, uint8_t *status)
{
    // Each code below STATUS_COUNT needs a text, since a std::string cannot be compared with null.
    for (int code = 0; code < dfu::STATUS_COUNT; ++code) {
        if (name == dfu::statusText(uint8_t(code))) {
            *status = uint8_t(code);
            return true;
        }
    }
    return false;
}

} // namespace simnode
