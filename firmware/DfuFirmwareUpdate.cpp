// The whole firmware update of one device: file, erase, blocks, leave.

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"
#include "dfu/MemoryRanges.h"

#include <QDebug>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace {

// Pause between the last block and the leave request, in milliseconds.
constexpr unsigned long LEAVE_PAUSE_MS = 100;

// The bytes the update sends: every block goes out whole, the last one
// padded with 0xFF, so these are what must fit and what the erase must clear.
quint64 paddedLength(quint32 blockSize, const DfuImage &image)
{
    return blockSize == 0 ? image.size : dfu::blockCount(image.size, blockSize) * blockSize;
}

// The sectors the update may replace: those the erase reaches (the flash
// setting's erasable ones, where the blocks that follow land), if writable.
bool isUpdateSector(const MemorySector &sector)
{
    return DfuFirmware::erasesSector(sector) && sector.writable;
}

} // namespace

QString DfuFirmware::imageProblem(const DfuImage &image)
{
    // An empty element is what a failed build packs: the erase would remove
    // the node's firmware and put nothing in its place.
    if (image.size == 0)
        return tr("The image is empty: its element holds no bytes, so there is nothing to write. "
                  "Is the file complete?");
    return QString();
}

QString DfuFirmware::imageFitProblem(const DfuDevice &device, const DfuImage &image) const
{
    const QString problem = imageProblem(image);
    if (!problem.isEmpty())
        return problem;
    const quint64 start = image.address;
    const quint64 end = start + image.size;
    const quint64 sent = start + paddedLength(device.transferSize, image);
    const MemoryRanges usable(device.sectors, isUpdateSector);
    if (usable.contains(start, sent))
        return QString();
    if (usable.contains(start, end))
        return tr("The image (%1) does not fit this device: its last block, padded to the node's block "
                  "size of %2 bytes, runs to %3, past its writable and erasable memory %4. "
                  "Is this the right file for this node?")
            .arg(MemoryRanges::rangeText(start, end))
            .arg(device.transferSize)
            .arg(dfu::addressText(sent - 1), usable.text());
    return tr("The image (%1) does not fit this device: its writable and erasable memory is %2. "
              "Is this the right file for this node?")
        .arg(MemoryRanges::rangeText(start, end), usable.text());
}

QList<MemorySector> DfuFirmware::imageSectors(const DfuDevice &device, const DfuImage &image) const
{
    return imageSectors(device.sectors, device.transferSize, image);
}

QList<MemorySector> DfuFirmware::imageSectors(const QList<MemorySector> &sectors, quint32 transferSize,
                                              const DfuImage &image)
{
    const quint64 start = image.address;
    const quint64 end = start + paddedLength(transferSize, image);
    QList<MemorySector> overlapped;
    for (const MemorySector &sector : sectors) {
        if (isUpdateSector(sector) && sector.address < end && sector.end() > start)
            overlapped.append(sector);
    }
    std::sort(overlapped.begin(), overlapped.end(),
              [](const MemorySector &a, const MemorySector &b) { return a.address < b.address; });
    return overlapped;
}

bool DfuFirmware::UpdateFirmware(DfuDevice &device, const QString &path, bool erase)
{
    return UpdateFirmware(device, path, erase, UpdateOptions());
}

bool DfuFirmware::UpdateFirmware(DfuDevice &device, const QString &path, bool erase,
                                 const UpdateOptions &options)
{
    clearError();
    work_ = NodeWork();
    DfuImage image;
    QString reason;
    if (!LoadDfuFile(path, image, &reason)) {
        setError(DfuFailure(DfuFailureKind::FileRefused, reason));
        return false;
    }
    return UpdateImage(device, image, erase, options);
}

bool DfuFirmware::UpdateImage(DfuDevice &device, const DfuImage &image, bool erase,
                              const UpdateOptions &options)
{
    clearError();
    work_ = NodeWork();
    DfuFailure refusal;
    if (device.closed)
        refusal = DfuFailure(DfuFailureKind::NoDevice, tr("No node is open. Press Scan first."));
    else if (device.transferSize == 0)
        refusal = DfuFailure(DfuFailureKind::Other,
                             tr("The device has not reported a transfer size; scan again before updating."));
    else
        refusal = DfuFailure(DfuFailureKind::FileRefused, imageFitProblem(device, image));
    if (!refusal.message.isEmpty()) {
        // Refused before anything reached the device.
        qDebug().noquote() << refusal.message;
        setError(refusal);
        return false;
    }

    QList<MemorySector> rewritten = imageSectors(device, image);
    skippedSectors_ = 0;
    touchedSectors_ = int(rewritten.size());
    skipNote_.clear();
    if (options.skipUnchanged)
        rewritten = changedSectors(device, image, rewritten);
    skippedSectors_ = touchedSectors_ - int(rewritten.size());
    emit UpdateMessage(tr("Erasing..."));
    emit SetMaxBlocks(int(rewritten.size()));
    if (!runUpdateSteps(device, image, erase, options, rewritten)) {
        emit UpdateMessage(tr("Done"));
        return false;
    }
    emit UpdateMessage(tr("Done"));
    return true;
}

bool DfuFirmware::runUpdateSteps(DfuDevice &device, const DfuImage &image, bool erase,
                                 const UpdateOptions &options, const QList<MemorySector> &rewritten)
{
    try {
        // Only what the image replaces: the rest of the flash (a bootloader
        // below the application, settings above it) stays as it is.
        if (erase)
            EraseSectors(device, rewritten);
    } catch (const DfuError &error) {
        setError(error.failure());
        return false;
    } catch (const std::exception &error) {
        setError(DfuFailure(DfuFailureKind::Other, QString::fromLocal8Bit(error.what())));
        return false;
    }
    WritePlan plan;
    plan.skipBlank = erase && options.skipBlankBlocks;
    plan.only = options.skipUnchanged ? &rewritten : nullptr;
    if (!writeImage(device, image, plan))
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

bool DfuFirmware::blockWanted(const WritePlan &plan, quint64 address, const quint8 *bytes, quint32 length)
{
    if (plan.only && std::none_of(plan.only->cbegin(), plan.only->cend(), [&](const MemorySector &sector) {
            return sector.address < address + length && sector.end() > address;
        }))
        return false;
    return !plan.skipBlank || !std::all_of(bytes, bytes + length, [](quint8 b) { return b == 0xFF; });
}

bool DfuFirmware::writeImage(DfuDevice &device, const DfuImage &image, const WritePlan &plan)
{
    const quint32 blockSize = device.transferSize;
    const quint32 blocks = quint32(dfu::blockCount(image.size, blockSize));
    emit UpdateMessage(tr("Writing firmware..."));
    emit SetMaxBlocks(int(blocks) - 1);

    // Whole blocks go straight from the image; only a short one is copied, to pad it.
    QByteArray padded(int(blockSize), '\xFF');
    const quint64 available = qMin<quint64>(quint64(image.data.size()), image.size);
    // Blocks are numbered from the start of their run of written blocks; a
    // block left out ends the run, and the next one points the device anew.
    bool inRun = false;
    quint32 runFirst = 0;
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
        if (!blockWanted(plan, image.address + offset, bytes, blockSize)) {
            ++work_.blocksLeftOut;
            inRun = false;
            emit SetUpdateTick(int(i));
            continue;
        }
        if (!inRun) {
            runFirst = i;
            inRun = true;
        }
        const quint32 runAddress = quint32(image.address + quint64(runFirst) * blockSize);
        if (!WriteBlock(device, runAddress, bytes, blockSize, i - runFirst)) {
            // Most of WriteBlock's reasons already name the block's address;
            // only the others need it added.
            const QString at = dfu::addressText(quint64(image.address) + offset);
            if (!lastError().contains(at)) {
                DfuFailure failure = lastFailure();
                failure.message = tr("Block %1 at %2 was not written: %3").arg(i).arg(at, lastError());
                failure.address = qint64(image.address + offset);
                setError(failure);
            }
            return false;
        }
        ++work_.blocksWritten;
        work_.bytesWritten += present;
        emit SetUpdateTick(int(i));
    }
    work_.imageWritten = true;
    return true;
}

bool DfuFirmware::verifyImage(DfuDevice &device, const DfuImage &image)
{
    const quint32 blockSize = device.transferSize;
    const quint32 blocks = quint32(dfu::blockCount(image.size, blockSize));
    emit UpdateMessage(tr("Verifying..."));
    emit SetMaxBlocks(int(blocks) - 1);
    // The whole image in one run of uploads, with the write's addressing:
    // one address pointer, blocks numbered from 2, a tick per block.
    const quint32 length = blocks * blockSize;
    QByteArray expected(int(length), '\xFF');
    std::memcpy(expected.data(), image.data.constData(), qMin<quint64>(quint64(image.data.size()), image.size));
    // The spacing check comes first, so that the run leaves the pointer at the image's start.
    if (blocks > 1 && !strideHolds(device, image.address + length - blockSize, expected.constData() + length - blockSize))
        return false;
    QByteArray actual(int(length), '\0');
    if (!ReadMemory(device, image.address, length, reinterpret_cast<quint8 *>(actual.data()), 0)) {
        DfuFailure failure = lastFailure();
        failure.message = tr("The image at %1 could not be read back: %2").arg(dfu::addressText(image.address), lastError());
        setError(failure);
        return false;
    }
    return matches(image.address, actual.constData(), expected.constData(), length);
}

// A run read back with the same block numbering as the write would repeat a
// wrong block spacing and still match. The last block, read again by its own
// address, must hold its bytes: so the blocks sit where the image puts them,
// whatever spacing the node applies.
bool DfuFirmware::strideHolds(DfuDevice &device, quint32 address, const char *expected)
{
    QByteArray actual(int(device.transferSize), '\0');
    if (!ReadMemory(device, address, device.transferSize, reinterpret_cast<quint8 *>(actual.data()))) {
        DfuFailure failure = lastFailure();
        failure.message = tr("The block at %1 could not be read back: %2").arg(dfu::addressText(address), lastError());
        setError(failure);
        return false;
    }
    return matches(address, actual.constData(), expected, device.transferSize);
}

bool DfuFirmware::matches(quint32 address, const char *actual, const char *expected, quint32 length)
{
    const quint32 at = quint32(std::mismatch(actual, actual + length, expected).first - actual);
    if (at == length)
        return true;
    setError(DfuFailure(DfuFailureKind::VerifyMismatch,
                        tr("Verification failed: the byte at %1 reads 0x%2, the image holds 0x%3.")
                            .arg(dfu::addressText(quint64(address) + at))
                            .arg(quint8(actual[at]), 2, 16, QLatin1Char('0'))
                            .arg(quint8(expected[at]), 2, 16, QLatin1Char('0')),
                        0, qint64(address) + at));
    return false;
}
