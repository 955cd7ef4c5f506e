#include "bench/BenchJob.h"

#include "dfu/DfuProtocol.h"
#include "firmware/DfuSeFile.h"

#include <QFile>

#include <algorithm>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

QByteArray BenchJob::image() const
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 state = 0x2545F491u ^ size; // xorshift32: cheap and never all 0xFF
    for (char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    if (payload > 0 && payload < size)
        std::fill(bytes.begin() + payload, bytes.end(), '\xFF');
    // A node starts its application after the leave only when the image
    // begins with a vector table it can run: the initial stack pointer in RAM
    // (the top of SRAM) and a reset handler in flash with the Thumb bit. A
    // node that comes back in DFU mode fails the update.
    const quint32 vectors[2] = {0x20020000u, (address + 0x101u) | 1u};
    for (int i = 0; i < 8 && i < bytes.size(); ++i)
        bytes[i] = char((vectors[i / 4] >> (8 * (i % 4))) & 0xFF);
    return bytes;
}

bool BenchJob::writeFiles(const QString &dir, QString *error) const
{
    const QByteArray bytes = image();
    return writeFile(dfuPath(dir), DfuSeFile::build(address, bytes), error)
        && writeFile(binPath(dir), bytes, error);
}

QString BenchJob::title() const
{
    const QString length = size % (1024 * 1024) == 0 ? QStringLiteral("%1 MiB").arg(size / (1024 * 1024))
                                                      : QStringLiteral("%1 KiB").arg(size / 1024);
    return QStringLiteral("%1, %2 at %3").arg(QString::fromStdString(personality), length, dfu::addressText(address));
}
