#pragma once
// One piece of device work (a scan, an open, an update, an erase) as the
// window runs it: on the GUI thread, from start to end inside one slot.
//
// While a DeviceWork lives, the window's controls are disabled and every
// click, key, wheel turn and drop aimed at the window is consumed, so nothing
// the user does meanwhile runs later. The progress signals of the service
// object run the pending events, so the window repaints and answers the
// window manager while the node works. Closing the window is refused until
// the work ends: the node must not be left half written by a closed window.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class DfuFirmware;
class QWidget;

class DeviceWork : public QObject {
public:
    // Starts the work: disables controls and consumes input to window from
    // now on. progress is the service object whose signals keep the window
    // alive.
    DeviceWork(QWidget *window, const QList<QWidget *> &controls, const DfuFirmware &progress);
    // Ends the work: runs the events that arrived meanwhile (their input is
    // consumed), then gives the controls their earlier enabled state and the
    // keyboard focus back.
    ~DeviceWork() override;

    DeviceWork(const DeviceWork &) = delete;
    DeviceWork &operator=(const DeviceWork &) = delete;

    // Whether device work runs now (on the GUI thread): the window's watch
    // lists and opens nothing meanwhile.
    static bool running() { return live_ > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs the pending events, at most once per KEEP_ALIVE_MS (a status
    // message runs them at once).
    void keepAlive();
    void runEvents();
    bool belongsToWindow(QObject *object) const;

    QWidget *window_;
    QList<QPair<QPointer<QWidget>, bool>> controls_; // each control and whether it was enabled
    QPointer<QWidget> focus_;
    QElapsedTimer sinceEvents_;
    static int live_; // DeviceWork objects alive now; GUI thread only
};
