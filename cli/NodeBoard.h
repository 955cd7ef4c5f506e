#pragma once
// The output of a multi-node run while it runs. On a terminal: one live line
// per node being flashed (and a status line), redrawn in place below the
// lines that stay (results, notes). Otherwise (a pipe, a log file): only the
// lines that stay, so logs read cleanly.
//
// Threading: progress() may be called from any thread (the nodes' workers);
// everything else, and all writing to out, from the thread that owns the board.

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTextStream>
#include <mutex>

class NodeBoard {
public:
    // terminal: out is a terminal that understands ANSI cursor movement;
    // columns: its width (0: unknown).
    NodeBoard(QTextStream &out, bool terminal, int columns = 0);

    // A node being flashed, shown under its name until remove().
    void add(const QString &path, const QString &name);
    void remove(const QString &path);
    // Where the node's update stands (see NodeProgress).
    void progress(const QString &path, const QString &phase, int done, int total);
    // A last live line under the nodes (empty: none).
    void setStatus(const QString &text);

    // A line that stays, printed above the live lines.
    void print(const QString &line);
    // Redraws the live lines on a terminal, at most every 100 ms unless forced.
    void redraw(bool force = false);
    // Removes the live lines, before the final output.
    void clear();

private:
    struct Live {
        QString path;
        QString name;
        QString phase;
        int done = 0;
        int total = 0;
    };
    QString liveText(const Live &live) const;
    void eraseDrawn();

    QTextStream &out_;
    bool terminal_;
    int lineWidth_; // live lines are cut to this many characters
    bool packed_;   // a narrow terminal: the live lines' short form
    int barWidth_;
    std::mutex mutex_; // guards live_
    QList<Live> live_;
    QString status_;
    int drawn_ = 0; // live lines on the screen now
    QElapsedTimer sinceDraw_;
};
