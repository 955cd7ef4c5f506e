#pragma once
// Reading DfuSe firmware files (ST's UM0391 file format, with the USB DFU 1.1
// suffix). Pure functions over the file's bytes: no file or device access, so
// the same code serves the update, the command-line tool, tests and fuzzers.
//
// Byte layout of the one shape the updater accepts (all integers little-endian):
//   0    DfuSe prefix, 11 bytes: "DfuSe", bVersion, DFUImageSize, bTargets
//   11   target prefix, 274 bytes: "Target", bAlternateSetting, bTargetNamed,
//        szTargetName[255], dwTargetSize, dwNbElements
//   285  image element: dwElementAddress, dwElementSize, then the data at 293
//   N-16 DFU suffix: bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength, dwCRC

#include "firmware/DfuImage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DfuSeFile {
public:
    // Offsets and lengths of the fields above (UM0391 and USB DFU 1.1 Appendix B).
    static constexpr int PrefixLength = 11;
    static constexpr int TargetPrefixLength = 274;
    static constexpr int ElementHeaderLength = 8;
    static constexpr int SuffixLength = 16;
    static constexpr int VersionOffset = 5;
    static constexpr int ImageSizeOffset = 6;
    static constexpr int TargetCountOffset = 10;
    static constexpr int TargetOffset = PrefixLength;
    static constexpr int TargetNameLength = 255;
    static constexpr int ElementCountOffset = 281;
    static constexpr int ElementAddressOffset = 285;
    static constexpr int ElementSizeOffset = 289;
    static constexpr int ElementDataOffset = 293;
    // The smallest file that holds every field the reader takes: one empty element.
    static constexpr int MinimumFileLength = ElementDataOffset + SuffixLength;
    static constexpr quint16 DfuSeBcdDfu = 0x011A; // bcdDFU of a DfuSe suffix
    static constexpr quint16 StVendorId = 0x0483;     // STMicroelectronics
    static constexpr quint16 StDfuProductId = 0xDF11; // an STM32 in DFU mode

    // The reader's verdict on a file. On failure message says why in words,
    // image is left empty; on success message is empty. The CRC fields are
    // filled for every file of at least SuffixLength bytes: a wrong CRC is
    // reported here but never refuses a file.
    struct Check {
        bool ok = false;
        QString message;
        DfuImage image;
        bool crcOk = false;
        quint32 storedCrc = 0;   // dwCRC as the file holds it
        quint32 computedCrc = 0; // suffixCrc() of the file
    };

    struct Element {
        quint32 address = 0;    // dwElementAddress
        quint32 size = 0;       // dwElementSize as stored
        qint64 dataOffset = 0;  // file offset of the element's first data byte
    };

    struct Target {
        qint64 offset = 0;          // file offset of the target prefix
        quint8 alternateSetting = 0;
        bool named = false;         // bTargetNamed is non-zero
        QString name;               // szTargetName up to its first zero byte
        quint32 size = 0;           // dwTargetSize as stored
        quint32 elementCount = 0;   // dwNbElements as stored
        QList<Element> elements;    // the elements whose headers lie inside the file
    };

    struct Suffix {
        bool present = false;       // the file is long enough to hold a suffix
        quint16 bcdDevice = 0;
        quint16 idProduct = 0;
        quint16 idVendor = 0;
        quint16 bcdDFU = 0;
        QByteArray signature;       // ucDfuSignature, "UFD" in a valid suffix
        quint8 length = 0;          // bLength
        quint32 storedCrc = 0;
        quint32 computedCrc = 0;
        bool crcOk = false;
    };

    // The whole structure of a file, as far as it can be read, for tools that
    // show it. problems lists every departure from a well-formed single-image
    // DfuSe v1 file, and every structural fault, in words.
    struct Info {
        qint64 fileLength = 0;
        bool hasPrefix = false;     // the file begins with "DfuSe"
        quint8 version = 0;         // bVersion
        quint32 imageSize = 0;      // DFUImageSize as stored
        quint8 targetCount = 0;     // bTargets as stored
        QList<Target> targets;      // the targets found by walking the file
        Suffix suffix;
        QStringList problems;
        // What a user should know that is no fault: a target meant for
        // another alternate setting, a suffix that names another device.
        QStringList notes;
    };

    // Runs the updater's checks in their fixed order; the first that fails
    // gives the message. Never reads outside bytes.
    static Check check(const QByteArray &bytes);
    // The same checks, taking the file's buffer for the image's bytes.
    static Check check(QByteArray &&bytes);

    // A refusal's message (Check::message) explained for the user: what is
    // wrong with the file and what to do about it. Empty for an empty message.
    static QString explanation(const QString &message);

    // Decodes everything the file holds; safe for any input.
    static Info describe(const QByteArray &bytes);

    // The value dwCRC must hold: CRC-32 (reflected polynomial 0xEDB88320,
    // initial value 0xFFFFFFFF, no final complement, as USB DFU 1.1 Appendix B
    // defines it) over every byte but the last four. Over an empty range for
    // files shorter than four bytes.
    static quint32 suffixCrc(const QByteArray &bytes);

    // A valid DfuSe v1 file with one unnamed target (alternate setting 0) that
    // holds one element of image at address, with a correct suffix and CRC.
    static QByteArray build(quint32 address, const QByteArray &image, quint16 vid = 0x0483,
                            quint16 pid = 0xDF11, quint16 bcdDevice = 0xFFFF);
};
