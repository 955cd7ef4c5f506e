#pragma once
// Runs the built artnet-dfu as a separate process, the way a user or a
// script does, and keeps what it printed.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct CliRun {
    int code = -1;     // exit status; -1 when the program did not finish normally
    QByteArray out;    // stdout
    QByteArray err;    // stderr

    // stdout parsed as one JSON object; empty when it is not one.
    QJsonObject json() const;
    // stdout and stderr together, for messages whichever stream they use.
    QString all() const { return QString::fromUtf8(out + err); }

    // Runs the program with arguments in workDir (the current folder when
    // empty). ARTNET_DFU_SIMULATE is removed from its environment unless
    // simulateVariable gives it a value.
    static CliRun run(const QStringList &arguments, const QString &workDir = QString(),
                      const QString &simulateVariable = QString());
};

// The --simulate arguments for nodes: a personality name as it is, or a JSON
// node list ("[{...}, ...]") written to a new description file in dir.
QStringList simulate(const QString &dir, const QByteArray &nodes);
// size bytes of a pattern that differs with seed.
QByteArray pattern(int size, int seed);
// How many lines of text begin with prefix.
int countLinesStarting(const QByteArray &text, const char *prefix);
// Writes bytes to dir/name and returns the path.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes);
