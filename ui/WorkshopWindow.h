#pragma once
// Workshop mode: every Zemvar node plugged in is flashed with one file,
// checked once, without further clicks: each node once per serial number,
// several at a time, each on a worker thread of its own (NodeWorkers), as
// artnet-dfu watch flashes them; nodes running their application are
// switched into DFU mode first when the user allows it. A row per node shows its serial number,
// identity, result, time and the reason of a failure; "Stop" stops watching
// and waits for the nodes in progress; "Save report..." writes the rows as the
// tool's --report lines.
//
// Runs on the GUI thread; a timer lists the devices when due, starts the new
// nodes, collects the finished ones and shows the workers' progress.

#include "service/FlashJob.h"
#include "service/LateReturns.h"
#include "service/NodeArrivals.h"
#include "service/NodeResult.h"
#include "service/NodeTurns.h"

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>
#include <mutex>

class DfuFirmware;
class NodeWorkers;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
struct DfuBackend;

class WorkshopWindow : public QDialog {
    Q_OBJECT

public:
    using AskForSaveFile = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

    // Starts watching backend's nodes at once and flashes each new one with
    // job (its require: Zemvar's bootloader only, until the user allows others).
    WorkshopWindow(const DfuBackend &backend, const FlashJob &job, AskForSaveFile askForSaveFile,
                   QWidget *parent = nullptr);
    // Waits for the nodes still being flashed.
    ~WorkshopWindow() override;

    // Watching, or nodes still being flashed.
    bool running() const;
    // Stops watching; the nodes in progress are finished, then ended() follows.
    void stop();
    // Every node's result so far, in the order they finished.
    const QList<NodeResult> &results() const { return results_; }
    // The rows as --report lines, one JSON object per line.
    QByteArray reportLines() const;

signals:
    // Stopped, and no node is being flashed any more.
    void ended();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    friend class WorkshopTest;

    struct Progress {
        QString phase;
        int done = 0;
        int total = 0;
    };

    void tick();
    // listed: the DFU devices listed now; bus: the USB devices listed now.
    void startNodes(const QList<DfuDeviceInfo> &listed, const std::vector<usb::UsbDeviceInfo> &bus);
    // The nodes whose restart was not seen, back in DFU mode on bus: their
    // rows and records say that the new firmware did not start, and they
    // take no turn as new nodes.
    void takeLateReturns(const std::vector<usb::UsbDeviceInfo> &bus);
    void showProgress();
    void finish(const NodeResult &result);
    void showStatus();
    void saveReport();
    // The job that nodes started from now on get.
    void setAnyBootloader(bool any);
    // A row for a node started now; result: its first text ("starting").
    int addRow(const DfuDeviceInfo &info, const QString &result);
    void setCell(int row, int column, const QString &text);

    FlashJob job_;
    AskForSaveFile askForSaveFile_;
    std::shared_ptr<usb::UsbTransport> transport_;
    std::unique_ptr<DfuFirmware> lister_;
    std::unique_ptr<NodeArrivals> arrivals_;
    NodeTurns turns_;
    std::unique_ptr<NodeWorkers> workers_;
    bool stopping_ = false;
    bool ended_ = false;
    QList<NodeResult> results_;
    QList<int> resultRows_; // the row of each of results_; -1 without one
    // Nodes whose restart was not seen, by their place in results_.
    LateReturns lateReturns_;
    QHash<QString, int> rows_; // the row of each node in progress, by path
    int flashed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    QString note_; // the last thing worth saying beside the counts

    // Written by the workers, read by the timer.
    std::mutex progressMutex_;
    QHash<QString, Progress> progress_;

    QLabel *fileLabel_ = nullptr;
    QCheckBox *anyBootloader_ = nullptr;
    // Off by default: nodes running their application are switched into DFU
    // mode and flashed only when it is on.
    QCheckBox *switchRunning_ = nullptr;
    QTableWidget *table_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QPushButton *closeButton_ = nullptr;
    QTimer *timer_ = nullptr;
};
