/*
 * Turns a firmware file into the job shared by the nodes of a run, or into a refusal with its
 * message. prepare() reads the bytes once, then checks and hashes that one copy, testing in turn
 * for readability, structure, an empty image and the CRC. A caller looks at Prepared::code before
 * using the job.
 */
#include "service/FlashJob.h"

#include "dfu/DfuProtocol.h"
#include "firmware/DfuSeFile.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// The job inside stays default-constructed, so it holds nothing from the refused file.
FlashJob::Prepared refused(const QString &message)
{
    FlashJob::Prepared prepared;
    prepared.code = ExitCode::FileRefused;
    prepared.message = message;
    return prepared;
}


} // namespace

FlashJob::Prepared FlashJob::prepare(const QString &path, bool force)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    const DfuSeFile::Check verdict = DfuSeFile::check(bytes);
    if (!verdict.ok) {
        // The reader's own words, then what they mean for the user.
        const QString explained = DfuSeFile::explanation(verdict.message);
        return refused(QStringLiteral("%1 is refused: %2").arg(path, explained.isEmpty() ? verdict.message
                                                                     : verdict.message + QStringLiteral(". ") + explained));
    }
    // An empty image is refused before any node is touched, as flash does.
    if (verdict.image.size == 0)
        return refused(QStringLiteral("%1 is refused: the image is empty: its element holds no bytes, so there is "
                                      "nothing to write. Is the file complete?")
                           .arg(path));
    // Last of the tests, so a refusal here means the CRC is the one obstacle found; force lifts
    // this test and none of those before it.
    if (!verdict.crcOk && !force) {
        Prepared prepared = refused(QStringLiteral("%1 is refused: the file's CRC does not match (the file holds %2, "
                                                   "its bytes give %3): it may be damaged; give --force to flash it "
                                                   "anyway.")
                                        .arg(path, dfu::addressText(verdict.storedCrc), dfu::addressText(verdict.computedCrc)));
        prepared.crcMismatch = true;
        return prepared;
    }

    Prepared prepared;
    FlashJob &job = prepared.job;
    job.fileName = path;
    job.image = verdict.image;
    // Covers the whole file as read, not just the image's bytes.
    job.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    job.address = verdict.image.address;
    job.size = verdict.image.size;
    // False here only when force let a mismatch through.
    job.crcOk = verdict.crcOk;
    job.update.skipBlankBlocks = true;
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
        // Leaves the switch rather than returning, so a value outside the enumerators also reads
        // as "any".
        break;
    }
    return QStringLiteral("any");
}
