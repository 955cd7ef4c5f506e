#pragma once
// The updater's one window: a Scan button that finds and identifies the node,
// Update Firmware and Erase Device actions, and a progress bar that shows the
// running operation's status text. Device work runs on the GUI thread inside
// the button's slot (see DeviceWork for how the window stays alive meanwhile).

#include "dfu/DfuFirmware.h"

#include <QWidget>
#include <functional>

struct NodeIdentity;
class QComboBox;
class QGroupBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;

class ArtnetUpdater : public QWidget {
    Q_OBJECT

public:
    explicit ArtnetUpdater(QWidget *parent = nullptr);
    ~ArtnetUpdater() override;

private slots:
    void OnScanClicked();
    void onUpdateFirmwareClicked();
    void onUpdateMessage(QString mes);
    void onEraseClicked();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class ArtnetUpdaterTest; // tests reach the widgets and the service object

    // Opens entry index of the device list and shows what answered.
    void openDevice(int index);
    void showIdentity(const NodeIdentity &identity);
    // Shows the devices of the last scan in deviceBox when there are several.
    void showDeviceChoice(int found);
    // A message in the prompt in the window's own font and colours.
    void showPromptMessage(const QString &message);
    void showFileName(const QString &path);
    // Writes the file at path to the open node; the dialog and a drop both end here.
    void runUpdate(const QString &path);
    // The reason of a failure for its box, with the line that the node can be
    // updated again when it is open and still answers in DFU mode.
    QString failureText(const DfuFailure &failure);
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
    bool confirmErase();

    // Asks the user for the firmware file: (parent, caption, folder, filter)
    // -> the chosen path, empty when cancelled. A file dialog; tests answer instead.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> askForFile;

    DfuFirmware firmware;
    DfuDevice device;
    QProgressBar *progressBar = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *eraseButton = nullptr;
    QLabel *promptLabel = nullptr;
    QLabel *statusLabel = nullptr;
    // The devices found, shown only when a scan finds more than one; picking
    // one opens it.
    QComboBox *deviceBox = nullptr;
    QGroupBox *groupBox = nullptr;
    // Where the file dialog opens: the folder of the last file chosen in this
    // run (nothing is kept between runs).
    QString lastFolder;
};
