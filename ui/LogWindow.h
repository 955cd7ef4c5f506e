#pragma once
// The run's log in a window of its own: every line so far, followed as new
// ones come while it is shown, and a "Save log..." button. It never writes a
// file unasked.

#include <QDialog>
#include <functional>

class QPlainTextEdit;
class QTimer;
class RunLog;

class LogWindow : public QDialog {
    Q_OBJECT

public:
    // save is called with this window as parent when the user asks to save.
    LogWindow(const RunLog &log, std::function<void(QWidget *)> save, QWidget *parent = nullptr);

    // Shows the lines written since the last refresh, keeping the view at
    // the end when it was there.
    void refresh();

private:
    friend class ArtnetUpdaterTest;

    const RunLog &log_;
    std::function<void(QWidget *)> save_;
    QPlainTextEdit *text_ = nullptr;
    QTimer *follow_ = nullptr;
    qint64 shown_ = -1; // RunLog::written() when the text was last set
};
