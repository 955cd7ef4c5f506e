#pragma once
// The JSON shapes artnet-dfu prints with --json. Scripts parse them: keep
// every key once published. Addresses and sizes are JSON numbers.

#include "cli/DeviceReport.h"
#include "cli/ExitCode.h"
#include "service/NodeResult.h"
#include "firmware/DfuSeFile.h"

#include <QByteArray>
#include <QJsonObject>

class JsonOutput {
public:
    // {index, path, description, serial}: one entry of list and of refusals.
    static QJsonObject listEntry(int index, const DfuDeviceInfo &info);
    // One entry of info's "devices": the list entry plus transferSize,
    // bootloader ("zemvar" or "standard"), identity (text, or null for a
    // standard bootloader) and sectors; or the list entry plus "error".
    static QJsonObject device(const DeviceReport &report);
    // {alt, kind, name, address, index, size, readable, erasable, writable}.
    static QJsonObject sector(const MemorySector &sector);
    // check's object: accepted (flash would take the file: message is
    // empty), message (why flash would refuse it), crcOk, targets, suffix,
    // problems, and image {address, size} when the reader could read it.
    static QJsonObject check(const DfuSeFile::Check &check, const DfuSeFile::Info &info,
                             const QString &message);
    // {"ok": false, "error": message, "exitCode": code, "kind": ...}: kind is
    // the failure's kind (DfuFailure::kindName), or the one code names by
    // itself when kind is None; the key is left out when neither gives one.
    static QJsonObject failure(ExitCode code, const QString &message, DfuFailureKind kind = DfuFailureKind::None);
    // flash's object for one node, the same whichever way the node was
    // flashed (with or without --report and --require) and whether it
    // failed: ok, exitCode, error, kind and detail (null unless it failed),
    // device (null when none was chosen), image {address, size} and crcOk
    // (null when the file was refused before), nodeState, sectorsErased,
    // blocksWritten, skippedSectors (null without --skip-unchanged),
    // verified, left, reportError (why the --report line could not be
    // written; null). result.outcome Skipped counts as a failure.
    static QJsonObject flash(const NodeResult &result, const QJsonValue &device, const QJsonValue &image,
                             const QJsonValue &crcOk);
    // {address, size}.
    static QJsonObject image(quint32 address, quint32 size);
    // The object as indented JSON text ending in a newline.
    static QByteArray text(const QJsonObject &object);
};
