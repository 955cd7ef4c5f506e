#pragma once
// The updater's one window: a Scan button that finds and identifies the node,
// Update Firmware and Erase Device actions, and a progress bar that shows the
// running operation's status text.

#include "dfu/DfuFirmware.h"

#include <QWidget>
#include <functional>

struct NodeIdentity;
class QLabel;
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

private:
    friend class ArtnetUpdaterTest; // tests reach the widgets and the service object

    void showIdentity(const NodeIdentity &identity);
    void showFailure(const QString &title, const QString &reason);
    // Asks whether a file with a wrong checksum is to be written; No is the default.
    bool confirmDamagedFile();

    // Asks the user for the firmware file: (parent, caption, filter) -> the
    // chosen path, empty when cancelled. A file dialog; tests answer instead.
    std::function<QString(QWidget *, const QString &, const QString &)> askForFile;

    DfuFirmware firmware;
    DfuDevice device;
    QProgressBar *progressBar = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *eraseButton = nullptr;
    QLabel *promptLabel = nullptr;
    QLabel *statusLabel = nullptr;
};
