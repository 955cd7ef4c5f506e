// The whole firmware update of one device: file, erase, blocks, leave.

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "dfu/MemoryRanges.h"

#include <QDebug>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// The alternate setting the update writes to: the erase selects it before
// every sector, so the blocks that follow land in its memory.
constexpr quint8 UPDATE_ALTERNATE = 0;
// Pause between the last block and the leave request, in milliseconds.
constexpr unsigned long LEAVE_PAUSE_MS = 100;
// Verification reads the image back in runs of about this many bytes.
constexpr quint32 VERIFY_RUN_BYTES = 32 * 1024;

// Blocks of blockSize bytes that size bytes take, rounded up, in unsigned
// 32-bit arithmetic without overflowing.
quint32 blockCount(quint32 size, quint32 blockSize)
{
    return size / blockSize + (size % blockSize ? 1 : 0);
}

} // namespace

QString DfuFirmware::imageFitProblem(const DfuDevice &device, const DfuImage &image) const
{
    if (image.size == 0)
        return QString();
    const quint64 start = image.address;
    const quint64 end = start + image.size;
    const MemoryRanges usable(device.sectors, [](const MemorySector &sector) {
        return sector.alternate == UPDATE_ALTERNATE && sector.writable && sector.erasable;
    });
    if (usable.contains(start, end))
        return QString();
    return tr("The image (%1) does not fit this device: its writable and erasable memory is %2. "
              "Is this the right file for this node?")
        .arg(MemoryRanges::rangeText(start, end), usable.text());
}

bool DfuFirmware::UpdateFirmware(DfuDevice &device, const QString &path, bool erase)
{
    return UpdateFirmware(device, path, erase, UpdateOptions());
}

bool DfuFirmware::UpdateFirmware(DfuDevice &device, const QString &path, bool erase,
                                 const UpdateOptions &options)
{
    clearError();
    verifyMismatch_ = false;
    DfuImage image;
    QString reason;
    if (!LoadDfuFile(path, image, &reason)) {
        setError(reason);
        return false;
    }
    return UpdateImage(device, image, erase, options);
}

bool DfuFirmware::UpdateImage(DfuDevice &device, const DfuImage &image, bool erase,
                              const UpdateOptions &options)
{
    clearError();
    verifyMismatch_ = false;
    QString reason;
    if (device.closed)
        reason = tr("No node is open. Press Scan first.");
    else if (device.transferSize == 0)
        reason = tr("The device has not reported a transfer size; scan again before updating.");
    else
        reason = imageFitProblem(device, image);
    if (!reason.isEmpty()) {
        // Refused before anything reached the device.
        qDebug().noquote() << reason;
        setError(reason);
        return false;
    }

    emit UpdateMessage(tr("Erasing..."));
    emit SetMaxBlocks(int(device.sectors.size()));
    if (!runUpdateSteps(device, image, erase, options)) {
        emit UpdateMessage(tr("Done"));
        return false;
    }
    emit UpdateMessage(tr("Done"));
    return true;
}

bool DfuFirmware::runUpdateSteps(DfuDevice &device, const DfuImage &image, bool erase,
                                 const UpdateOptions &options)
{
    try {
        if (erase)
            EraseSectors(device);
    } catch (const std::exception &error) {
        setError(QString::fromLocal8Bit(error.what()));
        return false;
    }
    if (!writeImage(device, image))
        return false;
    if (options.verify && !verifyImage(device, image))
        return false;
    if (!options.leave)
        return true;
    QThread::msleep(LEAVE_PAUSE_MS);
    // The firmware is written either way: a node that does not leave DFU mode
    // starts it at the next power-up, so this is no reason to fail the update.
    if (!LeaveDfu(device, image.address))
        qDebug() << "The device was not told to leave DFU mode:" << lastError();
    return true;
}

bool DfuFirmware::writeImage(DfuDevice &device, const DfuImage &image)
{
    const quint32 blockSize = device.transferSize;
    const quint32 blocks = blockCount(image.size, blockSize);
    emit UpdateMessage(tr("Writing firmware..."));
    emit SetMaxBlocks(int(blocks) - 1);

    // Whole blocks go straight from the image; only a short one is copied, to pad it.
    QByteArray padded(int(blockSize), '\xFF');
    const quint64 available = qMin<quint64>(quint64(image.data.size()), image.size);
    for (quint32 i = 0; i < blocks; ++i) {
        const quint64 offset = quint64(i) * blockSize;
        const quint64 present = offset < available ? qMin<quint64>(blockSize, available - offset) : 0;
        const quint8 *bytes = reinterpret_cast<const quint8 *>(padded.constData());
        if (present == blockSize) {
            bytes = reinterpret_cast<const quint8 *>(image.data.constData()) + offset;
        } else {
            padded.fill('\xFF');
            if (present > 0)
                std::memcpy(padded.data(), image.data.constData() + offset, present);
        }
        if (!WriteBlock(device, image.address, bytes, blockSize, i)) {
            // Most of WriteBlock's reasons already name the block's address;
            // only the others need it added.
            const QString at = dfu::addressText(quint64(image.address) + offset);
            if (!lastError().contains(at))
                setError(tr("Block %1 at %2 was not written: %3").arg(i).arg(at, lastError()));
            return false;
        }
        emit SetUpdateTick(int(i));
    }
    return true;
}

bool DfuFirmware::verifyImage(DfuDevice &device, const DfuImage &image)
{
    const quint32 blockSize = device.transferSize;
    const quint32 blocks = blockCount(image.size, blockSize);
    emit UpdateMessage(tr("Verifying..."));
    emit SetMaxBlocks(int(blocks) - 1);
    // Read back a run of blocks per request sequence: the address pointer is
    // set once per run, not once per block.
    const quint32 runBlocks = qMax<quint32>(1, VERIFY_RUN_BYTES / blockSize);
    QByteArray expected(int(runBlocks * blockSize), '\xFF');
    QByteArray actual(int(runBlocks * blockSize), '\0');
    const quint64 available = qMin<quint64>(quint64(image.data.size()), image.size);
    for (quint32 first = 0; first < blocks; first += runBlocks) {
        const quint32 count = qMin(runBlocks, blocks - first);
        const quint64 offset = quint64(first) * blockSize;
        const quint32 length = count * blockSize;
        const quint32 address = quint32(image.address + offset);
        expected.fill('\xFF');
        if (offset < available)
            std::memcpy(expected.data(), image.data.constData() + offset, qMin<quint64>(length, available - offset));
        if (!ReadMemory(device, address, length, reinterpret_cast<quint8 *>(actual.data()))) {
            setError(tr("The blocks from %1 could not be read back: %2").arg(dfu::addressText(address), lastError()));
            return false;
        }
        const int at = std::mismatch(actual.cbegin(), actual.cbegin() + length, expected.cbegin()).first
            - actual.cbegin();
        if (quint32(at) < length) {
            setError(tr("Verification failed: the byte at %1 reads 0x%2, the image holds 0x%3.")
                         .arg(dfu::addressText(quint64(address) + at))
                         .arg(quint8(actual.at(at)), 2, 16, QLatin1Char('0'))
                         .arg(quint8(expected.at(at)), 2, 16, QLatin1Char('0')));
            verifyMismatch_ = true;
            return false;
        }
        for (quint32 i = first; i < first + count; ++i)
            emit SetUpdateTick(int(i)); // one tick per block, as while writing
    }
    return true;
}
