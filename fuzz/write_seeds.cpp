// artnet-fuzz-seeds DIR: writes the fuzzers' generated seeds into DIR/<name>/
// (name: a fuzzer's name without fuzz_): a DfuSe or DFU file of each
// structure real files show (the tests' DfuFileMaker), the layout texts real
// devices report (tests/data/layouts.tsv), the descriptors each
// simulated-node personality reports, and the ArtPollReply datagrams a
// simulated node sends (whole, cut to the shortest accepted length, and
// with several bind indexes). scripts/fuzz runs it before fuzzing.

#include "DfuFileMaker.h"
#include "firmware/DfuSeFile.h"
#include "TestData.h"
#include "simnode/ArtnetAnswer.h"
#include "simnode/NodeDescription.h"
#include "simnode/UsbDescriptors.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QtEndian>

#include <cstdint>
#include <vector>

namespace {

bool writeSeed(const QString &dir, const QString &name, const QByteArray &bytes)
{
    if (!QDir().mkpath(dir))
        return false;
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray bytesOf(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// The descriptors of one personality: for the virtual bus's parser the device
// and configuration descriptors; for the host's reader the configuration
// behind the interface and alternate setting looked for (two bytes), and
// every string descriptor.
bool writeDescriptors(const QString &out, const std::string &name)
{
    const simnode::UsbDescriptors d(simnode::personality(name));
    const QString tag = QString::fromStdString(name);
    bool ok = writeSeed(out + "/vusbdescriptors", tag + "-device", bytesOf(d.device()))
        && writeSeed(out + "/vusbdescriptors", tag + "-configuration", bytesOf(d.configuration()))
        && writeSeed(out + "/usbdescriptors", tag + "-configuration-0-1",
                     QByteArray("\0\1", 2) + bytesOf(d.configuration()));
    for (int index = 0; index < 256 && ok; ++index) {
        if (const std::vector<uint8_t> *s = d.string(uint8_t(index)))
            ok = writeSeed(out + "/usbdescriptors", tag + QStringLiteral("-string-%1").arg(index), bytesOf(*s));
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: artnet-fuzz-seeds DIR\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const DfuFileMaker::Sample &sample : DfuFileMaker::samples())
        ok = ok && writeSeed(out + "/dfusefile", sample.name, sample.bytes);
    // Files whose sizes contradict each other, each with a CRC that matches
    // (a careless tool's work, not a damaged download): a cut element, bytes
    // before the suffix, a DFUImageSize that counts neither way.
    const QByteArray whole = DfuSeFile::build(0x0800C000, QByteArray(4200, '\x5A'));
    const auto sized = [&whole](const QList<QPair<int, quint32>> &fields) {
        QByteArray file = whole;
        for (const auto &field : fields)
            qToLittleEndian(field.second, file.data() + field.first);
        qToLittleEndian(DfuSeFile::suffixCrc(file), file.data() + file.size() - 4);
        return file;
    };
    const int targetSize = DfuSeFile::TargetOffset + 266; // dwTargetSize
    ok = ok && writeSeed(out + "/dfusefile", "element-cut-crc-anew.dfu", sized({{DfuSeFile::ElementSizeOffset, 4096}}))
        && writeSeed(out + "/dfusefile", "bytes-before-suffix.dfu",
                     sized({{DfuSeFile::ElementSizeOffset, 4096}, {targetSize, DfuSeFile::ElementHeaderLength + 4096}}))
        && writeSeed(out + "/dfusefile", "image-size-neither.dfu", sized({{DfuSeFile::ImageSizeOffset, 4000}}));
    const QStringList texts = testdata::layoutTexts();
    for (int i = 0; i < texts.size() && ok; ++i) {
        const QString name = QStringLiteral("layout%1.txt").arg(i + 1, 2, 10, QLatin1Char('0'));
        ok = writeSeed(out + "/memorylayout", name, texts.at(i).toUtf8())
            && writeSeed(out + "/nodelayout", name, texts.at(i).toUtf8());
    }
    for (const std::string &name : simnode::personalityNames())
        ok = ok && writeDescriptors(out, name);
    simnode::ArtnetConfig artnet;
    artnet.enabled = true;
    artnet.ip = 0x0200000A;
    artnet.mac = {0x02, 0x5A, 0, 0, 0, 0x0A};
    artnet.bootedFromRom = true;
    ok = ok && writeSeed(out + "/artnetreply", "reply", bytesOf(simnode::artPollReplies(artnet, 0x0207).front()));
    artnet.replyLength = 207;
    ok = ok && writeSeed(out + "/artnetreply", "reply-207", bytesOf(simnode::artPollReplies(artnet, 1).front()));
    if (!ok || texts.isEmpty()) {
        err << "artnet-fuzz-seeds: could not write the seeds into " << out << "\n";
        return 1;
    }
    return 0;
}
