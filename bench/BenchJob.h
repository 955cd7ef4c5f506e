#pragma once
// One update job of the benchmark: which simulated node, and the image that
// goes to it. The image bytes are a fixed pseudo-random pattern (not 0xFF,
// which a flash could skip), the same on every run, unless the job pads it,
// behind a vector table that the node runs after the leave.

#include <QByteArray>
#include <QString>
#include <string>

struct BenchJob {
    QString key;             // short name in the table ("reference", "rom")
    std::string personality; // simulated node personality (timing stm32f405)
    quint32 address = 0;     // first byte of the image in the node's flash
    quint32 size = 0;        // image length in bytes
    // Bytes of the pattern at the image's start; the rest is 0xFF, as a build
    // padded to the end of the application area has it. 0: all pattern.
    quint32 payload = 0;
    // The node's timing model; empty: the personality's own (stm32f405).
    // "none" leaves out every modelled wait, for measuring host CPU alone.
    std::string timing = std::string();

    QByteArray image() const;
    // Writes the image as a DfuSe file (for the updater) and as a raw binary
    // (for dfu-util) into dir; false with *error set when a file cannot be written.
    bool writeFiles(const QString &dir, QString *error) const;
    QString dfuPath(const QString &dir) const { return dir + QLatin1Char('/') + key + QStringLiteral(".dfu"); }
    QString binPath(const QString &dir) const { return dir + QLatin1Char('/') + key + QStringLiteral(".bin"); }
    // "zemvar-node, 464 KiB at 0x0800C000"
    QString title() const;
};
