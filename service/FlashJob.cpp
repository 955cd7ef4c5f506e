#include "service/FlashJob.h"

#include "dfu/DfuProtocol.h"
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

FlashJob::Prepared FlashJob::prepare(const QString &path, bool force)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    const DfuSeFile::Check verdict = DfuSeFile::check(bytes);
    if (!verdict.ok)
        return refused(QStringLiteral("%1 is refused: %2").arg(path, verdict.message));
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
    job.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    job.address = verdict.image.address;
    job.size = verdict.image.size;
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
        break;
    }
    return QStringLiteral("any");
}
