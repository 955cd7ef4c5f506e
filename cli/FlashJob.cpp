/*
 * Reads the firmware file once and turns it, together with the command line's options, into the
 * job that each node is flashed from. The check, the image and the SHA-256 all come from the same
 * bytes in memory, so they cannot disagree. When prepare refuses, job holds only its defaults.
 */
#include "cli/FlashJob.h"

#include "cli/CliCommands.h"
#include "firmware/DfuSeFile.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

FlashJob::Prepared refused(const QString &message)
{
    FlashJob::Prepared prepared;
    prepared.code = ExitCode::FileRefused;
    prepared.message = message;
    return prepared;
}

} // namespace

UpdateOptions FlashJob::updateOptions(const CliOptions &options)
{
    // Every per-node option of flash passes through here, so that --all and
    // watch flash each node exactly as flash flashes one.
    UpdateOptions update;
    update.verify = options.verify;
    update.leave = options.leave;
    // Switched on for every flash; no command line option feeds it.
    update.skipBlankBlocks = true;
    update.skipUnchanged = options.skipUnchanged;
    return update;
}

FlashJob::Prepared FlashJob::prepare(const CliOptions &options)
{
    QFile file(options.file);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot read %1: %2").arg(options.file, file.errorString()));
    const QByteArray bytes = file.readAll();
    const DfuSeFile::Check verdict = DfuSeFile::check(bytes);
    // An empty text means the file is accepted. force goes in here, and crcOk is carried into the
    // job below, so the outcome of the CRC check is not lost when a file is let through.
    const QString refusal = CliCommands::fileRefusal(verdict, options.force);
    if (!refusal.isEmpty())
        return refused(QStringLiteral("%1 is refused: %2").arg(options.file, refusal));

    Prepared prepared;
    FlashJob &job = prepared.job;
    job.fileName = options.file;
    job.image = verdict.image;
    // Taken over the whole file, not just the image inside it, so it equals what a checksum tool
    // prints for the file.
    job.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    job.address = verdict.image.address;
    job.size = verdict.image.size;
    job.crcOk = verdict.crcOk;
    job.update = updateOptions(options);
    job.require = options.require;
    job.requireByDefault = !options.requireGiven;
    return prepared;
}

QString requirementName(BootloaderRequirement requirement)
{
    switch (requirement) {
    case BootloaderRequirement::Zemvar:
        return QStringLiteral("zemvar");
    case BootloaderRequirement::Standard:
        return QStringLiteral("standard");
    case BootloaderRequirement::Any:
        // Leaves the switch for the common return, so a value outside the enumeration also reads
        // as "any".
        break;
    }
    return QStringLiteral("any");
}
