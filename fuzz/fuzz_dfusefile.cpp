// Any bytes given to the DfuSe file reader: check() and describe() must stay
// inside them, must agree on a file that check() accepts, and an accepted
// file's sizes must agree with each other and with the file.

#include "firmware/DfuSeFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void compare(const QByteArray &bytes, const DfuSeFile::Check &check, const DfuSeFile::Info &info)
{
    require(check.ok == check.message.isEmpty(), "a message exactly when refused");
    if (!check.ok) {
        require(check.image.data.isEmpty() && check.image.size == 0, "no image from a refused file");
        return;
    }
    require(info.hasPrefix && !info.targets.isEmpty(), "describe finds the accepted target");
    require(!info.targets.first().elements.isEmpty(), "describe finds the accepted element");
    const DfuSeFile::Element &element = info.targets.first().elements.first();
    require(element.address == check.image.address, "same address");
    require(element.size == check.image.size, "same size");
    require(element.dataOffset == DfuSeFile::ElementDataOffset, "data at the fixed offset");
    require(quint32(check.image.data.size()) <= check.image.size, "no more data than stated");
    require(check.image.data == bytes.mid(DfuSeFile::ElementDataOffset, check.image.data.size()),
            "data taken from the fixed offset");
    require(info.suffix.crcOk == check.crcOk, "same CRC verdict");
    // An accepted file's sizes agree: its one target holds exactly the
    // element, nothing lies between it and the suffix, and DFUImageSize counts
    // one of the two ways.
    const DfuSeFile::Target &target = info.targets.first();
    require(qint64(target.size) == DfuSeFile::ElementHeaderLength + qint64(check.image.size),
            "dwTargetSize is the element's");
    require(DfuSeFile::ElementDataOffset + qint64(check.image.size) == bytes.size() - DfuSeFile::SuffixLength,
            "the element ends where the suffix begins");
    require(qint64(info.imageSize) == bytes.size() || qint64(info.imageSize) == bytes.size() - DfuSeFile::SuffixLength,
            "DFUImageSize counts the file with or without its suffix");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(INT_MAX))
        return 0;
    // fromRawData keeps libFuzzer's buffer of exactly size bytes, so that a
    // read one past the end is caught; a copy would end in a terminator.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    compare(bytes, DfuSeFile::check(bytes), DfuSeFile::describe(bytes));
    return 0;
}
