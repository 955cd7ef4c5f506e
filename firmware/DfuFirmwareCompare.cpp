// Which sectors an update must rewrite: those whose content on the device
// differs from what the update would leave there.

#include "dfu/DfuFirmware.h"
#include "dfu/DfuProtocol.h"

#include <QDebug>
#include <cstring>

namespace {

// What the sector holds after the update: its erase leaves 0xFF everywhere
// (before the image, in the padding of the last block, after the image) but
// where the image's bytes go.
QByteArray afterUpdate(const MemorySector &sector, const DfuImage &image)
{
    QByteArray bytes(int(sector.size), '\xFF');
    const quint64 start = qMax<quint64>(sector.address, image.address);
    const quint64 end = qMin<quint64>(sector.end(), quint64(image.address) + quint64(image.data.size()));
    if (start < end)
        std::memcpy(bytes.data() + (start - sector.address), image.data.constData() + (start - image.address),
                    size_t(end - start));
    return bytes;
}

bool overlaps(const MemorySector &sector, quint64 start, quint64 end)
{
    return sector.address < end && sector.end() > start;
}

} // namespace

QList<MemorySector> DfuFirmware::changedSectors(DfuDevice &device, const DfuImage &image,
                                                const QList<MemorySector> &sectors)
{
    // Progress counts blocks of the transfer size, as while writing.
    const quint32 blockSize = device.transferSize;
    int blocks = 0;
    for (const MemorySector &sector : sectors)
        blocks += int(dfu::blockCount(sector.size, blockSize));
    emit UpdateMessage(tr("Comparing..."));
    emit SetMaxBlocks(blocks - 1);
    QVector<bool> changed(sectors.size(), false);
    // The sectors are read in their own setting: the caller may have left
    // another one selected (the identity read selects Node Info, where the
    // flash's addresses are refused).
    const quint8 alternate = sectors.isEmpty() ? dfu::FLASH_ALTERNATE : sectors.first().alternate;
    if (!lean() || leanState_.alternate != qint32(alternate)) {
        if (!SelectAlternate(device, alternate)) {
            skipNote_ = tr("The node's flash setting could not be selected for the comparison (%1), so every "
                           "sector is updated.")
                            .arg(lastError());
            qDebug().noquote() << skipNote_;
            clearError();
            return sectors;
        }
        leanState_.alternate = qint32(alternate);
    }
    int tick = 0;
    for (int i = 0; i < sectors.size(); ++i) {
        const MemorySector &sector = sectors.at(i);
        QByteArray present(int(sector.size), '\0');
        if (!ReadMemory(device, sector.address, sector.size, reinterpret_cast<quint8 *>(present.data()), tick)) {
            // Read protection answers uploads with a refusal: update it all.
            skipNote_ = tr("The node could not be read back (%1), so every sector is updated.").arg(lastError());
            qDebug().noquote() << skipNote_;
            clearError();
            return sectors;
        }
        changed[i] = present != afterUpdate(sector, image);
        tick += int(dfu::blockCount(sector.size, blockSize));
    }
    // A block that reaches into a rewritten sector is written whole, so the
    // sectors it shares with it are rewritten too.
    for (bool grew = true; grew;) {
        grew = false;
        for (quint64 start = image.address; start < quint64(image.address) + image.size; start += blockSize) {
            bool any = false;
            bool all = true;
            for (int i = 0; i < sectors.size(); ++i) {
                if (overlaps(sectors.at(i), start, start + blockSize)) {
                    any = any || changed.at(i);
                    all = all && changed.at(i);
                }
            }
            for (int i = 0; any && !all && i < sectors.size(); ++i) {
                if (overlaps(sectors.at(i), start, start + blockSize) && !changed.at(i)) {
                    changed[i] = true;
                    grew = true;
                }
            }
        }
    }
    QList<MemorySector> rewritten;
    for (int i = 0; i < sectors.size(); ++i) {
        if (changed.at(i))
            rewritten.append(sectors.at(i));
    }
    return rewritten;
}
