#pragma once
// The identity text with which a node's bootloader answers, and whether it is
// Zemvar's own bootloader (its text carries the marker) or the chip's
// standard DFU bootloader. Shared by the window and the command-line tool.

#include "dfu/DfuError.h"

#include <QByteArray>
#include <QString>

class DfuFirmware;
struct DfuDevice;

struct NodeIdentity {
    // Where the identity is read: this address, length and block number.
    static constexpr quint32 ADDRESS = 0x08007000;
    static constexpr quint32 LENGTH = 184;
    static constexpr quint16 BLOCK = 2;

    QString text;        // the bytes up to the first zero, in the local 8-bit encoding
    bool zemvar = false; // the marker "zemvar" appears in text, in any case
    bool readOk = false; // the device answered the read with the bytes
    // The device refused the read with a DFU error status and is back in
    // dfuIDLE: a standard bootloader that keeps no identity there. The text
    // is then empty.
    bool refused = false;
    // Why the identity could not be read (the node stalled, stopped answering
    // or is gone); empty when the device answered or refused.
    QString error;
    // The kind of that failure; None when the device answered or refused.
    DfuFailureKind errorKind = DfuFailureKind::None;

    // Whether the bootloader kind is known: the device gave its bytes or
    // refused the read. Otherwise nothing may be said of the bootloader.
    bool known() const { return readOk || refused; }

    // Decodes a buffer of LENGTH bytes (or fewer).
    static NodeIdentity fromBuffer(const QByteArray &buffer);
    // Reads the identity from an open device. A failed read gives an empty
    // text (the buffer is zero-filled before the device is asked).
    static NodeIdentity read(DfuFirmware &firmware, DfuDevice &device);
};
