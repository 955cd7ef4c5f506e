#pragma once
// A minimal host for driving a SimulatedNode in tests: the request sequences
// a DfuSe host sends, with the outcome of each step kept for checks.

#include "simnode/DfuDefinitions.h"
#include "simnode/SimulatedNode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace simnode {

// Any control request; the data stage of an IN request lands in *bytes.
inline Result standardRequest(SimulatedNode &node, uint8_t type, uint8_t request, uint16_t value,
                              uint16_t index, uint16_t length, std::vector<uint8_t> *bytes = nullptr)
{
    std::vector<uint8_t> buffer(length);
    const Result r = node.control({type, request, value, index, length}, buffer.data());
    if (bytes)
        bytes->assign(buffer.begin(), buffer.begin() + r.transferred);
    return r;
}

struct NodeHost {
    SimulatedNode &node;

    Result out(uint8_t request, uint16_t value, std::vector<uint8_t> bytes = {})
    {
        const Request r{DFU_REQUEST_OUT, request, value, DFU_INTERFACE, uint16_t(bytes.size())};
        return node.control(r, bytes.empty() ? nullptr : bytes.data());
    }

    Result in(uint8_t request, uint16_t value, uint16_t length, std::vector<uint8_t> *bytes = nullptr)
    {
        std::vector<uint8_t> buffer(length);
        const Request r{DFU_REQUEST_IN, request, value, DFU_INTERFACE, length};
        const Result result = node.control(r, buffer.data());
        if (bytes)
            bytes->assign(buffer.begin(), buffer.begin() + result.transferred);
        return result;
    }

    // The six GETSTATUS bytes (zeros where the node sent fewer).
    std::array<uint8_t, 6> status(Result *result = nullptr)
    {
        std::vector<uint8_t> bytes;
        const Result r = in(DFU_GETSTATUS, 0, 6, &bytes);
        if (result)
            *result = r;
        std::array<uint8_t, 6> reply{};
        // Bounded by both sizes: the node never sends more than asked, but
        // GCC 12 cannot see that and warns (-Wstringop-overflow) at -O3.
        for (size_t i = 0; i < bytes.size() && i < reply.size(); ++i)
            reply[i] = bytes[i];
        return reply;
    }

    static uint32_t pollMs(const std::array<uint8_t, 6> &s) { return s[1] | s[2] << 8 | s[3] << 16; }

    bool setAlternate(uint8_t alternate)
    {
        const Request r{0x01, USB_REQ_SET_INTERFACE, alternate, DFU_INTERFACE, 0};
        return node.control(r, nullptr).outcome == Outcome::Ok;
    }

    // DNLOAD, then GETSTATUS until the node is no longer busy; returns the
    // final status and leaves the node in dfuDNLOAD-IDLE or dfuERROR.
    uint8_t download(uint16_t value, std::vector<uint8_t> bytes)
    {
        if (out(DFU_DNLOAD, value, std::move(bytes)).outcome != Outcome::Ok)
            return node.dfuStatus();
        for (int polls = 0; polls < 4; ++polls) {
            Result result;
            const std::array<uint8_t, 6> s = status(&result);
            if (result.outcome != Outcome::Ok || s[4] != dfuDNBUSY)
                return s[0];
        }
        return 0xFF; // still busy
    }

    static std::vector<uint8_t> command(uint8_t code, uint32_t address)
    {
        return {code, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
    }
    uint8_t setAddress(uint32_t a) { return download(DFUSE_COMMAND_BLOCK, command(DFUSE_CMD_SET_ADDRESS_POINTER, a)); }
    uint8_t erase(uint32_t a) { return download(DFUSE_COMMAND_BLOCK, command(DFUSE_CMD_ERASE, a)); }
    uint8_t massErase() { return download(DFUSE_COMMAND_BLOCK, {DFUSE_CMD_ERASE}); }

    // Set Address Pointer, then one block at wValue 2; ABORT to dfuIDLE
    // when that worked, otherwise the node stays in dfuERROR.
    uint8_t write(uint32_t address, std::vector<uint8_t> bytes)
    {
        uint8_t s = setAddress(address);
        if (s == OK)
            s = download(DFUSE_FIRST_DATA_BLOCK, std::move(bytes));
        if (s == OK)
            out(DFU_ABORT, 0);
        return s;
    }

    // Set Address Pointer, then one UPLOAD at wValue 2; ABORT when that worked.
    std::vector<uint8_t> read(uint32_t address, uint16_t length, Result *result = nullptr)
    {
        std::vector<uint8_t> bytes;
        Result r{Outcome::Stall, 0};
        if (setAddress(address) == OK) {
            out(DFU_ABORT, 0);
            r = in(DFU_UPLOAD, DFUSE_FIRST_DATA_BLOCK, length, &bytes);
            if (r.outcome == Outcome::Ok)
                out(DFU_ABORT, 0);
        }
        if (result)
            *result = r;
        return bytes;
    }
};

} // namespace simnode
