/*
 * Builds the JSON objects of the subcommands from their result records and turns them into text.
 * device extends the object of listEntry, so the two share their first keys. Most functions leave
 * out a key that does not apply, whereas flash keeps its set of keys fixed and writes null.
 * Addresses, sizes and CRCs are widened to qint64, since a 32-bit value from 0x80000000 up would
 * turn negative as an int.
 */
#include "cli/JsonOutput.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject JsonOutput::listEntry(int index, const DfuDeviceInfo &info)
{
    QJsonObject entry{
        {QStringLiteral("index"), index},
        {QStringLiteral("path"), info.path},
        {QStringLiteral("description"), info.description},
        {QStringLiteral("serial"), info.serial},
    };
    // Only where two ways to a node exist (Windows).
    if (!info.route.isEmpty()) {
        // route and driver come as a pair, and problem appears only beside them: a problem without
        // a route is not reported.
        entry.insert(QStringLiteral("route"), info.route);
        entry.insert(QStringLiteral("driver"), info.driver);
        if (!info.problem.isEmpty())
            entry.insert(QStringLiteral("problem"), info.problem);
    }
    return entry;
}

QJsonObject JsonOutput::device(const DeviceReport &report)
{
    QJsonObject object = listEntry(report.index, report.info);
    // A device that could not be opened gets the list keys and error, and nothing else. The
    // remaining fields were never filled, and their defaults would look like real readings.
    if (!report.opened()) {
        object.insert(QStringLiteral("error"), report.error);
        return object;
    }
    QJsonArray sectors;
    for (const MemorySector &s : report.sectors)
        sectors.append(sector(s));
    object.insert(QStringLiteral("transferSize"), report.transferSize);
    const NodeIdentity &identity = report.identity;
    // known() is asked first, because the zemvar flag says something only once the identity was
    // read. A failed reading is therefore "unknown", not "standard".
    object.insert(QStringLiteral("bootloader"), !identity.known() ? QStringLiteral("unknown")
                                                : identity.zemvar ? QStringLiteral("zemvar")
                                                                  : QStringLiteral("standard"));
    // Null for a standard bootloader as well as for an unread identity; bootloader tells the two
    // apart, and identityError is added for the second.
    object.insert(QStringLiteral("identity"),
                  identity.known() && identity.zemvar ? QJsonValue(identity.text) : QJsonValue(QJsonValue::Null));
    if (!identity.known())
        object.insert(QStringLiteral("identityError"), identity.error);
    object.insert(QStringLiteral("sectors"), sectors);
    return object;
}

QJsonObject JsonOutput::sector(const MemorySector &sector)
{
    // An address such as 0x08000000 comes out as the decimal number 134217728, as JSON has no
    // hexadecimal notation.
    return QJsonObject{
        {QStringLiteral("alt"), sector.alternate},
        {QStringLiteral("kind"), memoryKindName(sector.kind)},
        {QStringLiteral("name"), sector.name},
        {QStringLiteral("address"), qint64(sector.address)},
        {QStringLiteral("index"), sector.index},
        {QStringLiteral("size"), qint64(sector.size)},
        {QStringLiteral("readable"), sector.readable},
        {QStringLiteral("erasable"), sector.erasable},
        {QStringLiteral("writable"), sector.writable},
    };
}

namespace {

// Keeps the nesting of the file: each target carries its own array of elements, which is empty
// when the target has none.
QJsonArray targetArray(const QList<DfuSeFile::Target> &targets)
{
    QJsonArray array;
    for (const DfuSeFile::Target &target : targets) {
        QJsonArray elements;
        for (const DfuSeFile::Element &element : target.elements)
            elements.append(QJsonObject{{QStringLiteral("address"), qint64(element.address)},
                                        {QStringLiteral("size"), qint64(element.size)}});
        array.append(QJsonObject{{QStringLiteral("alt"), target.alternateSetting},
                                 {QStringLiteral("name"), target.name},
                                 {QStringLiteral("elements"), elements}});
    }
    return array;
}

QJsonObject suffixObject(const DfuSeFile::Suffix &suffix)
{
    // The fields are written even when present is false, so a reader has to look at present first.
    // Both CRCs are given, which lets a mismatch be seen in numbers.
    return QJsonObject{
        {QStringLiteral("present"), suffix.present},
        {QStringLiteral("idVendor"), suffix.idVendor},
        {QStringLiteral("idProduct"), suffix.idProduct},
        {QStringLiteral("bcdDevice"), suffix.bcdDevice},
        {QStringLiteral("bcdDFU"), suffix.bcdDFU},
        {QStringLiteral("storedCrc"), qint64(suffix.storedCrc)},
        {QStringLiteral("computedCrc"), qint64(suffix.computedCrc)},
    };
}

} // namespace

QJsonObject JsonOutput::check(const DfuSeFile::Check &check, const DfuSeFile::Info &info,
                              const QString &message)
{
    // accepted depends on the message alone: whatever text the caller passes marks the file as
    // refused, so an accepted file needs an empty one.
    QJsonObject object{
        {QStringLiteral("accepted"), message.isEmpty()},
        {QStringLiteral("message"), message},
        {QStringLiteral("crcOk"), check.crcOk},
        {QStringLiteral("targets"), targetArray(info.targets)},
        {QStringLiteral("suffix"), suffixObject(info.suffix)},
        {QStringLiteral("problems"), QJsonArray::fromStringList(info.problems)},
        {QStringLiteral("notes"), QJsonArray::fromStringList(info.notes)},
    };
    // Decided by the check and not by accepted, so a refused file can still show its image if the
    // check found one.
    if (check.ok)
        object.insert(QStringLiteral("image"),
                      QJsonObject{{QStringLiteral("address"), qint64(check.image.address)},
                                  {QStringLiteral("size"), qint64(check.image.size)}});
    return object;
}

QJsonObject JsonOutput::failure(ExitCode code, const QString &message, DfuFailureKind kind)
{
    QJsonObject object{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"), message},
        {QStringLiteral("exitCode"), int(code)},
    };
    // A specific kind from the caller wins; None falls back to the kind that belongs to the exit
    // code. If that has no name either, the key is left out.
    const QString name = DfuFailure::kindName(kind == DfuFailureKind::None ? failureKindOf(code) : kind);
    if (!name.isEmpty())
        object.insert(QStringLiteral("kind"), name);
    return object;
}

QJsonObject JsonOutput::image(quint32 address, quint32 size)
{
    return QJsonObject{{QStringLiteral("address"), qint64(address)}, {QStringLiteral("size"), qint64(size)}};
}

QJsonObject JsonOutput::flash(const NodeResult &result, const QJsonValue &device, const QJsonValue &image,
                              const QJsonValue &crcOk)
{
    // Taken from the outcome, not from the exit code, which is passed on separately below.
    const bool ok = result.outcome == NodeResult::Outcome::Flashed;
    const QJsonValue null(QJsonValue::Null);
    // The same fallback as in failure, except that an empty name becomes null here instead of a
    // missing key.
    const QString kind = ok ? QString()
                            : DfuFailure::kindName(result.kind == DfuFailureKind::None ? failureKindOf(result.code)
                                                                                       : result.kind);
    // Null means "does not apply" or "not known", which is not the same as zero: a negative
    // skippedSectors becomes null, while 0 stays 0 and says that no sector was skipped. A success
    // has null for error, kind and detail even if the result holds a text. reportError is always
    // null at this point and only reserves its key.
    return QJsonObject{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("exitCode"), int(result.code)},
        {QStringLiteral("error"), ok ? null : QJsonValue(result.reason)},
        {QStringLiteral("kind"), kind.isEmpty() ? null : QJsonValue(kind)},
        {QStringLiteral("detail"), ok || result.detail.isEmpty() ? null : QJsonValue(result.detail)},
        {QStringLiteral("device"), device},
        {QStringLiteral("image"), image},
        {QStringLiteral("crcOk"), crcOk},
        {QStringLiteral("nodeState"), result.nodeState},
        {QStringLiteral("sectorsErased"), result.sectorsErased},
        {QStringLiteral("blocksWritten"), result.blocksWritten},
        {QStringLiteral("skippedSectors"), result.skippedSectors < 0 ? null : QJsonValue(result.skippedSectors)},
        {QStringLiteral("verified"), result.verified},
        {QStringLiteral("left"), result.left},
        // How the node came back after the leave; null when it was not watched.
        {QStringLiteral("restart"), result.restart.isEmpty() ? null : QJsonValue(result.restart)},
        {QStringLiteral("restartMessage"), result.restartMessage.isEmpty() ? null : QJsonValue(result.restartMessage)},
        {QStringLiteral("reportError"), null},
    };
}

QByteArray JsonOutput::text(const QJsonObject &object)
{
    // The result is UTF-8 and ends with a line break, so it can be written out as it is.
    // QJsonObject sorts its keys, so the order of the inserts above does not show in the text.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
