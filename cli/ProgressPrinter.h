#pragma once
// Shows the progress that DfuFirmware reports through its three signals.
// On a terminal: one bar per phase, redrawn in place, with the phase's name,
// percentage and rate. Otherwise (a pipe, a log file): one line per phase
// when the phase ends, so that logs stay readable.
//
// The figures count what the node did: sectors it erased and blocks it took
// (from DfuFirmware::lastWork() when following an update), blocks it sent
// back. One unit rule: an amount of data is its exact number of bytes, as
// TextOutput::size gives it ("20000 bytes", "16 KiB"), counting the image's
// or the read's own bytes (not the padding of a last block); rates are KiB/s.
//
// Threading: the slots run on the thread that runs the operation (the
// firmware object emits by direct call); they write to out at once.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTextStream>

class DfuFirmware;

class ProgressPrinter : public QObject {
    Q_OBJECT

public:
    // terminal: out is a terminal and may be redrawn with carriage returns.
    // blockBytes: the bytes one tick of a write, verify or read phase stands for.
    // columns: the terminal's width (0: unknown); the bar shortens, and the
    // line is cut, to fit.
    ProgressPrinter(QTextStream &out, bool terminal, quint32 blockBytes, int columns = 0);
    // Ends the open phase, so that an operation that stops early still shows where.
    ~ProgressPrinter() override;

    // Shows the progress of every operation firmware runs from now on, and
    // counts the erased sectors and written blocks as firmware reports them.
    void follow(DfuFirmware &firmware);
    // The bytes of the image that the write and verify phases cover: their
    // last block's padding is not counted.
    void setImageBytes(quint64 bytes) { imageBytes_ = bytes; }

    // Starts a phase by name, as the operations' own messages do.
    void beginPhase(const QString &name);
    // The bytes the open phase covers in all, for a phase whose last block
    // is shorter than the others (a read of any length).
    void setPhaseBytes(quint64 bytes);
    // Ends the open phase; its last line says where it stopped when it did
    // not reach its end.
    void finish();

public slots:
    void onMessage(QString message);
    void onMaximum(int maximum);
    void onTick(int tick);

private:
    bool writing() const;
    int percent() const;
    int countDone() const;
    quint64 bytesDone() const;
    // A phase that had nothing to do (no sector to erase, no block to send)
    // is not shown.
    bool idle() const;
    QString rateText() const;
    void drawBar();
    void printSummary();

    QTextStream &out_;
    bool terminal_;
    quint32 blockBytes_;
    const DfuFirmware *firmware_ = nullptr;
    quint64 imageBytes_ = 0;
    int lineWidth_; // drawn lines are cut to this many characters; 0: not cut
    int nameWidth_; // the phase's name is padded to this
    int barWidth_;

    QString phase_;
    bool countsSectors_ = false; // the erase phase counts sectors, the others blocks
    int maximum_ = -1;           // -1 until the phase announces its size
    int done_ = 0;               // ticks seen in this phase
    quint64 phaseBytes_ = 0;     // 0: done_ whole blocks
    int lastTick_ = -1;
    QElapsedTimer clock_;
    qint64 lastTickMs_ = 0;  // when the last tick came: the phase's work ends there
    qint64 lastDrawMs_ = -1;
    int drawnTick_ = -1;     // the tick the bar shows now
    bool open_ = false;
};
