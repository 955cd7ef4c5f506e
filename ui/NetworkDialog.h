#pragma once
// The window's list of Art-Net nodes on the network: the nodes that answer
// ArtPoll on the chosen adapter (its directed broadcast) or at given
// addresses, with the columns artnet-dfu nodes prints. Polls when shown and
// every few seconds while open, and anew on Refresh; nothing is sent while
// it is hidden.

#include "artnet/ArtnetAdapters.h"
#include "artnet/ArtnetDiscovery.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace artnet {
class ArtnetDiscovery;
}

class NetworkDialog : public QDialog {
    Q_OBJECT

public:
    // The column order of the list.
    enum Column { Ip, BindIndex, Mac, ShortName, LongName, Oem, Esta, Firmware, Report, Fallback, ColumnCount };

    // targets: addresses polled by unicast from the start instead of an
    // adapter (the window's ARTNET_NODES_TARGET); empty: the first adapter
    // in Art-Net's ranges. adapters: the choice offered (the machine's own
    // adapters in the window).
    NetworkDialog(const QList<artnet::AdapterAddress> &adapters, const QStringList &targets,
                  QWidget *parent = nullptr);
    ~NetworkDialog() override;

    // How often the list is polled again while it is open, and how long a
    // node that stops answering stays listed.
    static constexpr int REPOLL_MS = 3000;
    static constexpr int FORGET_MS = 10000;

public slots:
    // Forgets the list and polls now.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void pollAgain();
    void showNodes();
    // Where the chosen entry points the poll.
    artnet::PollPlan plan() const;
    void showStatus(const QString &text, bool problem);
    // "2 nodes, 4 ports; ": a device with several ports answers once per BindIndex.
    static QString countText(const QList<artnet::FoundNode> &nodes);
    // What the count leaves out: address conflicts, ignored and dropped replies.
    QString ignoredText(const QList<artnet::FoundNode> &nodes) const;
    // Widens the dialog to the list's columns, within the screen.
    void fitWidth();
    // The dialog's width around the list's columns: frame, scroll bar, margins.
    int chromeWidth() const;
    // width, at most the screen's available width.
    int withinScreen(int width) const;

    QList<artnet::AdapterAddress> adapters_;
    artnet::ArtnetDiscovery *discovery_ = nullptr;
    QComboBox *adapterBox_ = nullptr; // the adapters that can broadcast, then "Addresses"
    QLineEdit *targetsEdit_ = nullptr;
    QPushButton *refreshButton_ = nullptr;
    QTreeWidget *list_ = nullptr;
    QLabel *statusLabel_ = nullptr;
    QTimer repoll_;
    // How long after the first of a burst of replies the list is redrawn.
    static constexpr int REDRAW_MS = 100;
    QTimer redraw_;
    QString openError_; // why the port could not be had; empty once it is open
    QString lastPoll_;  // "polled ... at ...": the status after the node count; empty after a failure
};
