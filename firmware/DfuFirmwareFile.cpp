// Reading the DfuSe file that an update writes. The checks themselves live in
// DfuSeFile; this layer adds the file access and the log lines.
#include "dfu/DfuFirmware.h"
#include "firmware/DfuSeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

namespace {

const char *const FileOpenMessage = "File open error";

// Logs the one failure line and hands the reason to the caller.
bool refuse(const QString &message, QString *error)
{
    qWarning("DFU file read failed %s", qPrintable(message));
    if (error)
        *error = message;
    return false;
}

} // namespace

bool DfuFirmware::LoadDfuFile(const QString &path, DfuImage &image, QString *error)
{
    qDebug() << "App path : " << QCoreApplication::applicationDirPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QString::fromLatin1(FileOpenMessage), error);
    QByteArray bytes = file.readAll();
    file.close();
    qDebug() << "read size is " << bytes.size();

    const DfuSeFile::Check check = DfuSeFile::check(std::move(bytes));
    if (!check.ok)
        return refuse(check.message, error);
    // The suffix CRC is no reason to refuse a file; a mismatch is only worth a warning.
    if (!check.crcOk)
        qWarning("DFU file CRC mismatch: suffix holds 0x%08x, the file gives 0x%08x",
                 check.storedCrc, check.computedCrc);
    image = check.image;
    return true;
}

bool DfuFirmware::checksumMismatch(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const DfuSeFile::Check check = DfuSeFile::check(file.readAll());
    return check.ok && !check.crcOk;
}
