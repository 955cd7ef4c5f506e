#pragma once
// The updater's one window: a Scan button that finds and identifies the node,
// Update Firmware and Erase Device actions, and a progress bar that shows the
// running operation's status text. Device work runs on the GUI thread inside
// the button's slot (see DeviceWork for how the window stays alive meanwhile).
//
// Around that core: while the window is idle it watches the bus, drops a
// node that has gone and opens one that is plugged in (ArtnetUpdaterWatch.cpp);
// a check box makes the update verify what it wrote; the run's log can be
// shown and saved; workshop mode flashes every node plugged in.

#include "dfu/DfuFirmware.h"
#include "dfu/RestartWatch.h"
#include "dfu/RuntimeSwitch.h"
#include "service/LateReturns.h"
#include "service/NodeArrivals.h"
#include "ui/FailureText.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

struct NodeIdentity;
class LogWindow;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class NetworkDialog;
class SimulatedArtnetNodes;
class QTimer;
class RunLog;
class UpdatePhases;
class WorkshopWindow;

class ArtnetUpdater : public QWidget {
    Q_OBJECT

public:
    explicit ArtnetUpdater(QWidget *parent = nullptr);
    // The same window over the given device layers (tests, tools).
    explicit ArtnetUpdater(DfuBackend backend, QWidget *parent = nullptr);
    ~ArtnetUpdater() override;

private slots:
    void OnScanClicked();
    void onUpdateFirmwareClicked();
    void onUpdateMessage(QString mes);
    void onEraseClicked();
    void onSwitchClicked();
    // Opens the list of Art-Net nodes on the network (or raises it).
    void onNetworkClicked();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class ArtnetUpdaterTest; // tests reach the widgets and the service object
    friend class WorkshopTest;

    // Opens entry index of the device list and shows what answered.
    void openDevice(int index);
    void showIdentity(const NodeIdentity &identity);
    // Shows the devices of the last scan in deviceBox when there are several.
    void showDeviceChoice(int found);
    // Shows entries in deviceBox when there are several, none chosen; hides it otherwise.
    // runningFrom: the index of the first entry that is a node running its
    // application (they follow the DFU-mode ones); -1 when none is.
    void fillDeviceBox(const QList<DfuDeviceInfo> &entries, int runningFrom = -1);
    // An entry of deviceBox was picked: a DFU device opens, a running node
    // becomes the one the switch button switches.
    void onDeviceChosen(int index);
    // A message in the prompt in the window's own font and colours.
    void showPromptMessage(const QString &message);
    void showFileName(const QString &path);
    // Writes the file at path to the open node; the dialog and a drop both end here.
    void runUpdate(const QString &path);
    // The box after an update that failed: a refused file, or what the node
    // holds now and what to do. Asks the node whether it still answers in DFU
    // mode; the caller holds a DeviceWork.
    FailureBox updateFailure(const QString &path, const UpdatePhases &phases);
    // Gives the prompt at least the height its text needs at its own width.
    void fitPromptHeight();
    // Keeps the window's width and sets its height to what its texts need.
    void fitWindowToTexts();
    // The controls that device work disables.
    QList<QWidget *> controls() const;
    // The one local .dfu file that data carries, else empty.
    static QString droppedFirmwareFile(const QMimeData *data);
    // Asks whether a file with a wrong checksum is to be written; No is the default.
    bool confirmDamagedFile();
    // Asks whether the node is to be erased; No is the default.
    bool confirmErase();
    // A failure's box, with a button that saves the log; details (the
    // device layer's codes and log texts) behind the box's Show Details.
    void showFailure(const QString &title, const QString &text, const QString &details = QString());
    // Asks where to save the run's log and saves it there.
    void saveLog(QWidget *parent);
    void showLog();
    // Asks for the file, checks it and opens workshop mode with it.
    void openWorkshop();
    // Workshop mode has ended: the window's own flow takes over again.
    void workshopClosed();
    // Puts the texts of the last node away before another node is shown.
    void clearLastNode();
    // Logs how an action on the node ended.
    void logResult(const QString &action, bool ok, const QString &reason);

    // --- A node's change of mode (ArtnetUpdaterRestart.cpp) -------------------
    // Runs the window's events until finished() is true, asking every
    // intervalMs; the caller holds a DeviceWork.
    void waitUntil(const std::function<bool()> &finished, int intervalMs);
    // After an update's leave: waits until the node has come back or the
    // watch's time is up.
    void waitForRestart(RestartWatch &watch);
    // The box after an update that wrote the image: the outcome of the wait.
    // notLeft: why the node did not leave DFU mode when it was told to; empty when it left.
    void reportUpdated(const RestartWatch &watch, const QString &notLeft);
    // Updated nodes whose restart was not seen within the wait, by name
    // (serial number, or path without one): one that comes back in DFU mode
    // while the window is open did not start its new firmware.
    LateReturns lateReturns;
    // The names of the nodes of lateReturns back in DFU mode on the bus now.
    QStringList lateReturnsOnBus();
    // Says that the node named came back in DFU mode after the wait: the
    // success box shown for its update stands, so the log, the progress bar
    // and a box of its own say it.
    void sayCameBackLate(const QString &name);
    // A node's name in the window's texts and lateReturns.
    static QString nameOf(const DfuDeviceInfo &info);
    // How long an update waits for the node to come back after its leave.
    int restartWaitMs = RestartWatch::DEFAULT_TIMEOUT_MS;
    // The nodes present that run their application with a run-time interface.
    std::vector<usb::UsbDeviceInfo> runtimeNodes() const;
    // A scan found no DFU device: when nodes run their application, says so
    // and shows the switch button (and, for several, the list to pick the one
    // to switch from); false when there are none.
    bool offerSwitch();
    // The running nodes offered for the switch; empty when none is offered.
    std::vector<usb::UsbDeviceInfo> offeredNodes;
    // How many DFU devices stand before the running nodes in deviceBox.
    int listedDfu = 0;
    // Lists dfu (opened when picked) and then nodes (offered for the switch
    // when picked) in deviceBox, none chosen.
    void listRunningNodes(const std::vector<usb::UsbDeviceInfo> &nodes, const QList<DfuDeviceInfo> &dfu);
    // The interface paths of the running nodes at the watch's last look: a
    // path not among them is a node plugged in since.
    QStringList runtimeSeen;
    // The watch's look at the running nodes: a node plugged in while the
    // window shows none is offered for the switch, as after a scan.
    void followRuntimeNodes(bool first);
    static QStringList pathsOf(const std::vector<usb::UsbDeviceInfo> &nodes);
    // Opens the node that a switch brought into DFU mode at dfuPath, among
    // the devices of the scan that followed the switch.
    void openSwitched(const std::string &dfuPath);

    // --- Watching the bus (ArtnetUpdaterWatch.cpp) -----------------------------
    // Runs on the watch timer: lists the devices when the window is idle and
    // a listing is due.
    void checkNodes();
    // Lists the devices now and follows what changed since the last listing.
    void listNodes();
    // Follows a listing handed to the arrival watch.
    void followListing(const NodeArrivals::Change &change);
    void followChange(const NodeArrivals::Change &change);
    // The node shown (opened, or tried) has gone: it is closed and its
    // identity, list entry and buttons go; the prompt says message.
    void dropNode(const QString &message);
    // The prompt after the node shown has gone, with others DFU nodes still
    // present.
    QString goneText(int others) const;
    // Shows the devices present in the list again, the open node chosen.
    void relistDevices();
    // No device work runs, no box or dialog of the window waits for an
    // answer, and workshop mode is not open.
    bool idle() const;

    // Asks the user for the firmware file: (parent, caption, folder, filter)
    // -> the chosen path, empty when cancelled. A file dialog; tests answer instead.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> askForFile;
    // Asks where to save a file, the same way: (parent, caption, suggested
    // path, filter) -> the path, empty when cancelled.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> askForSaveFile;

    DfuFirmware firmware;
    DfuDevice device;
    QProgressBar *progressBar = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *eraseButton = nullptr;
    // Shown when a scan finds only nodes that run their application.
    QPushButton *switchButton = nullptr;
    QPushButton *networkButton = nullptr;
    // The list of Art-Net nodes, made on first use. It polls the addresses of
    // ARTNET_NODES_TARGET (comma-separated) when that is set, else the first
    // adapter in Art-Net's ranges.
    NetworkDialog *networkDialog = nullptr;
    // The Art-Net side of simulated nodes that have one (ARTNET_DFU_SIMULATE).
    std::unique_ptr<SimulatedArtnetNodes> simulatedNetwork;
    QLabel *promptLabel = nullptr;
    QLabel *statusLabel = nullptr;
    // The devices found, shown only when a scan finds more than one; picking
    // one opens it.
    QComboBox *deviceBox = nullptr;
    QGroupBox *groupBox = nullptr;
    // Where the file dialog opens: the folder of the last file chosen in this
    // run (nothing is kept between runs).
    QString lastFolder;

    // On by default; kept for the run, never saved.
    QCheckBox *verifyBox = nullptr;
    QPushButton *workshopButton = nullptr;
    QPushButton *logButton = nullptr;
    QPointer<WorkshopWindow> workshop;
    QPointer<LogWindow> logWindow;
    // The run's log when no other is installed (the window then keeps one).
    std::unique_ptr<RunLog> ownLog;

    // The watch: the last listing and the timer that drives it, and a
    // service object of its own for listing, so that the window's device
    // list (which the drop-down shows) changes only when the window shows it.
    std::unique_ptr<DfuFirmware> lister;
    std::unique_ptr<NodeArrivals> arrivals;
    QTimer *watchTimer = nullptr;
    // The node last opened or tried, as discovery listed it; shownNode.path
    // is empty when none is shown.
    DfuDeviceInfo shownNode;
    // The update of the node shown succeeded: when it goes, it left DFU mode.
    bool shownNodeUpdated = false;
    // A node went since the progress bar and file line were last cleared.
    bool nodeDropped = false;
};
