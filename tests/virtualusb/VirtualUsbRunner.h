#pragma once
// Runs a program as a child process on the virtual USB bus: the virtual
// libusb first on the library search path (LD_LIBRARY_PATH; Windows: PATH),
// ARTNET_VIRTUAL_USB naming the nodes, ARTNET_DFU_SIMULATE unset. The test executables themselves carry
// sanitizers and never load the virtual library; only their children do.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct ChildRun {
    bool finished = false; // false: it could not start or ran past the time-out
    int exitCode = -1;
    QString out;
    QString err;
    // The value after "key: " on the first stdout line that starts so; null when none does.
    QString value(const QString &key) const;
    QStringList values(const QString &key) const; // every such line, in order
    QString summary() const; // exit code and both streams, for failure messages
};

class VirtualUsbRunner {
public:
    // nodes: a personality name or the path of a JSON node description.
    explicit VirtualUsbRunner(QString nodes) : nodes_(std::move(nodes)) {}

    ChildRun run(const QString &program, const QStringList &arguments, int timeoutMs = 120000) const;
    ChildRun probe(const QStringList &arguments) const; // the vusb_probe helper
    ChildRun dfuUtil(const QStringList &arguments) const;

    static QString dfuUtilPath(); // empty when dfu-util is not installed

    // Writes a description of one node of that personality whose memory lives
    // in a state file in dir, plus extra keys (a JSON object's members, e.g.
    // "\"faults\": [...]"); returns the file's path.
    static QString describeNode(const QTemporaryDir &dir, const QString &personality,
                                const QString &extraMembers = QString());

private:
    QString nodes_;
};

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
// Deterministic bytes that differ from block to block and are never all 0xFF.
QByteArray patternBytes(int length, quint32 seed);
