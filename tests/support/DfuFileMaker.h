#pragma once
// Writes DfuSe and plain DFU files byte by byte, for tests and for the
// fuzzers' seeds. It shares no code with the file reader it serves to test:
// every field is laid out here from ST's UM0391 and USB DFU 1.1 Appendix B.
// Qt Core only, so that the fuzz build (no Qt Test) can use it too.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class DfuFileMaker {
public:
    struct Element {
        quint32 address = 0;
        QByteArray data;
    };

    struct Target {
        quint8 alternateSetting = 0;
        // szTargetName as written, zero-padded to 255 bytes; it may hold bytes
        // after its terminating zero. Empty: bTargetNamed is 0.
        QByteArray name;
        QList<Element> elements;
    };

    // The suffix's fields; length is bLength. A suffix longer than 16 bytes
    // carries length - 16 extra bytes before the standard sixteen, as
    // fwupd's metadata does; the CRC is always the last four bytes.
    struct Suffix {
        quint16 bcdDevice = 0x0000;
        quint16 idProduct = 0xDF11;
        quint16 idVendor = 0x0483;
        quint16 bcdDFU = 0x011A;
        quint8 length = 16;
    };

    // What the prefix's DFUImageSize counts: real files from ST's tools count
    // the bytes before the suffix; Debian's dfuse-pack counts the suffix too.
    enum class ImageSize { BeforeSuffix, WholeFile };

    // A DfuSe v1 file holding targets in the order given, with a correct CRC.
    static QByteArray dfuse(const QList<Target> &targets, const Suffix &suffix,
                            ImageSize imageSize = ImageSize::BeforeSuffix);

    // A plain DFU file: payload, then the suffix, with a correct CRC.
    static QByteArray plain(const QByteArray &payload, const Suffix &suffix);

    // Deterministic filler bytes; seed makes different images differ.
    static QByteArray pattern(int length, int seed = 0);
    // image (at least 8 bytes) with its first two words made an STM32
    // application's vector table for an image at address: the initial stack
    // pointer at the top of SRAM, the reset handler in the image with the
    // Thumb bit set. A simulated node starts such an image after its leave.
    static QByteArray runnable(QByteArray image, quint32 address);

    // CRC-32 as USB DFU 1.1 defines dwCRC (reflected 0xEDB88320, initial
    // 0xFFFFFFFF, no final complement) over bytes.
    static quint32 dfuCrc(const QByteArray &bytes);

    // One file of each structure that real DfuSe and DFU files show, with
    // what a reader must find in it, written in the notation
    //   structure: alt0 "ST..." 2 el: 0x08000000+14864 0x08040000+452864
    //              (targets separated by " | "; "-" for a file without prefix)
    //   suffix:    0483:df11 0000 011a 16   (VID:PID bcdDevice bcdDFU bLength)
    // name is a file name fit for a seed folder.
    struct Sample {
        QString name;
        QByteArray bytes;
        QString structure;
        QString suffix;
    };
    static QList<Sample> samples();
};
