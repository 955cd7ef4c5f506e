/*
 * Polls the network for Art-Net nodes and lists their replies, one row each. The adapter box and
 * address field decide the targets through plan(); pollAgain() sends the poll when the dialog is
 * shown, on request and on a repeating timer. Replies reach the discovery object, whose change
 * signal starts a short timer that ends in showNodes(). The status line shares lastPoll_ with both
 * paths: it is empty unless the latest poll went out, which keeps a redraw from covering an error.
 */
#include "ui/NetworkDialog.h"

#include "artnet/ArtnetDiscovery.h"
#include "artnet/ArtnetStandard.h"

#include <QComboBox>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Pads to four digits: 42 becomes 0x002a.
QString hex4(quint16 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// The order must match the column indexes that showNodes() writes to, and the number of headings
// must match ColumnCount.
QStringList headers()
{
    return {QObject::tr("IP"),       QObject::tr("Bind"),     QObject::tr("MAC"),  QObject::tr("Short name"),
            QObject::tr("Long name"), QObject::tr("OEM"),      QObject::tr("ESTA"), QObject::tr("Firmware"),
            QObject::tr("Node report"), QObject::tr("Fallback")};
}

} // namespace

NetworkDialog::NetworkDialog(const QList<artnet::AdapterAddress> &adapters, const QStringList &targets,
                             QWidget *parent)
    : QDialog(parent)
    , adapters_(adapters)
    , discovery_(new artnet::ArtnetDiscovery(this))
{
    setWindowTitle(tr("Art-Net nodes on the network"));
    adapterBox_ = new QComboBox;
    adapterBox_->setObjectName(QStringLiteral("adapterBox"));
    // An index into the combo box, not into adapters_: adapters without a broadcast address are
    // skipped. If the first of two is skipped and the second is in an Art-Net range, this becomes
    // 0.
    int firstArtnet = -1;
    for (const artnet::AdapterAddress &a : adapters_) {
        if (a.broadcast.isNull())
            continue;
        if (firstArtnet < 0 && artnet::isArtnetRange(a.ip.toIPv4Address()))
            firstArtnet = adapterBox_->count();
        // The address is also stored as item data, because plan() finds the adapter by it and not
        // by the translated label.
        adapterBox_->addItem(tr("%1: %2/%3 (polls %4)").arg(a.adapter, a.ip.toString()).arg(a.prefixLength)
                                 .arg(a.broadcast.toString()),
                             a.ip.toString());
    }
    // Must stay the last entry: the code recognises manual addresses by index count() - 1.
    adapterBox_->addItem(tr("These addresses:"));
    targetsEdit_ = new QLineEdit(targets.join(QStringLiteral(", ")));
    targetsEdit_->setObjectName(QStringLiteral("targetsEdit"));
    targetsEdit_->setPlaceholderText(tr("node addresses, such as 10.0.0.5, 192.168.1.20"));
    refreshButton_ = new QPushButton(tr("&Refresh"));
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    // Given addresses win; else the first Art-Net adapter; else the user says.
    adapterBox_->setCurrentIndex(targets.isEmpty() && firstArtnet >= 0 ? firstArtnet : adapterBox_->count() - 1);

    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("nodeList"));
    list_->setColumnCount(ColumnCount);
    list_->setHeaderLabels(headers());
    list_->setRootIsDecorated(false);
    list_->setSortingEnabled(false); // the discovery's order: by address, a device's replies together
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    statusLabel_ = new QLabel;
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);

    auto *choice = new QHBoxLayout;
    choice->addWidget(new QLabel(tr("Poll:")));
    choice->addWidget(adapterBox_, 1);
    choice->addWidget(targetsEdit_, 1);
    choice->addWidget(refreshButton_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addWidget(list_, 1);
    layout->addWidget(statusLabel_);
    // Room for every heading and a value of the usual width in each column
    // before any reply comes; fitWidth() widens it for longer values.
    const QFontMetrics metrics = list_->fontMetrics();
    const QFontMetrics headingMetrics = list_->header()->fontMetrics();
    const int pad = metrics.horizontalAdvance(QStringLiteral("MM"));
    // One sample per column in the order of headers(); a new column needs one too, or samples.at()
    // runs past the end.
    const QStringList samples{QStringLiteral("255.255.255.255"), QStringLiteral("255"),
                              QStringLiteral("00:00:00:00:00:00"), QStringLiteral("Short name 17 ch"),
                              QStringLiteral("Zemvar Art-Net Node, stage left"), QStringLiteral("0xffff"),
                              QStringLiteral("0xffff"), QStringLiteral("65535 (0xffff)"),
                              QStringLiteral("#0001 [0000] Power On Tests successful"), tr("yes")};
    int columns = 0;
    // Each column takes the wider of heading and sample, plus the padding: 40 and 90 pixels with a
    // pad of 20 add 110.
    for (int column = 0; column < ColumnCount; ++column)
        columns += qMax(headingMetrics.horizontalAdvance(list_->headerItem()->text(column)),
                        metrics.horizontalAdvance(samples.at(column)))
            + pad;
    resize(withinScreen(columns + chromeWidth()), metrics.height() * 18);

    // The address field is usable only with the last entry. Choosing an entry while the dialog is
    // visible starts a fresh list, since the old nodes may belong to another network.
    const auto chosen = [this] {
        targetsEdit_->setEnabled(adapterBox_->currentIndex() == adapterBox_->count() - 1);
        if (isVisible())
            refresh();
    };
    // activated fires only for a choice by the user, not for setCurrentIndex() above, so the
    // starting state is set by hand.
    targetsEdit_->setEnabled(adapterBox_->currentIndex() == adapterBox_->count() - 1);
    connect(adapterBox_, QOverload<int>::of(&QComboBox::activated), this, chosen);
    connect(targetsEdit_, &QLineEdit::returnPressed, this, &NetworkDialog::refresh);
    connect(refreshButton_, &QPushButton::clicked, this, &NetworkDialog::refresh);
    // Replies come in bursts (and a flood of them in batches): the list is
    // redrawn once per burst, not once per batch.
    redraw_.setSingleShot(true);
    redraw_.setInterval(REDRAW_MS);
    connect(&redraw_, &QTimer::timeout, this, &NetworkDialog::showNodes);
    connect(discovery_, &artnet::ArtnetDiscovery::nodesChanged, this, [this] {
        // A running timer is left alone: restarting it on each signal would put off the redraw for
        // as long as replies kept coming.
        if (!redraw_.isActive())
            redraw_.start();
    });
    connect(&repoll_, &QTimer::timeout, this, &NetworkDialog::pollAgain);
    repoll_.setInterval(REPOLL_MS);
}

NetworkDialog::~NetworkDialog() = default;

// Works out where to poll from the current choice. A plan with a non-empty error must not be
// polled; pollAgain() shows that error instead.
artnet::PollPlan NetworkDialog::plan() const
{
    if (adapterBox_->currentIndex() < adapterBox_->count() - 1)
        return artnet::namedAdapterPlan(adapters_, adapterBox_->currentData().toString());
    const QStringList given = targetsEdit_->text().split(QRegularExpression(QStringLiteral("[,;\\s]+")),
                                                         Qt::SkipEmptyParts);
    if (given.isEmpty()) {
        artnet::PollPlan none;
        // This plan is made only for its error: an empty one means that an Art-Net adapter exists,
        // so the shorter hint is enough.
        none.error = artnet::artnetAdapterPlan(adapters_).error.isEmpty()
            ? tr("Give the addresses of the nodes to poll, or choose an adapter.")
            : tr("No network adapter has an address in Art-Net's ranges 2.0.0.0/8 or 10.0.0.0/8. "
                 "Choose an adapter, or give the addresses of the nodes to poll.");
        return none;
    }
    return artnet::targetPlan(given);
}

// Polls at once, because the repeating timer first fires only after a full REPOLL_MS.
void NetworkDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
    repoll_.start();
}

void NetworkDialog::hideEvent(QHideEvent *event)
{
    // A hidden dialog sends no polls; showEvent() starts the timer again.
    repoll_.stop();
    QDialog::hideEvent(event);
}

// Starts over with an empty list, unlike the timer's pollAgain(), which keeps the nodes already
// found. The list is redrawn before polling so old rows go even if the poll fails.
void NetworkDialog::refresh()
{
    discovery_->clear();
    lastPoll_.clear();
    showNodes();
    pollAgain();
}

void NetworkDialog::pollAgain()
{
    // Cleared before anything can fail: a late reply may still redraw the list, and showNodes()
    // would otherwise replace the error with the previous poll's status.
    lastPoll_.clear();
    // The socket is opened on the first poll and stays open. After a failure the next tick or
    // Refresh tries again.
    if (!discovery_->isOpen() && !discovery_->open(&openError_)) {
        showStatus(openError_, true);
        return;
    }
    const artnet::PollPlan where = plan();
    if (!where.error.isEmpty()) {
        showStatus(where.error, true);
        return;
    }
    // Reached only with a usable plan, so nodes do not age out of the list while the targets are
    // invalid.
    discovery_->forgetOlderThan(FORGET_MS);
    QString error;
    if (!discovery_->poll(where.targets, &error)) {
        showStatus(error, true);
        return;
    }
    // The nodes heard from by now stay listed until they miss polls for
    // FORGET_MS; the count follows the list as replies come.
    lastPoll_ = tr("polled %1 at %2, again every %3 s while this list is open.")
                    .arg(where.what, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                    .arg(REPOLL_MS / 1000);
    // Redraws now, so that forgotten nodes disappear and the new poll time shows even if no reply
    // comes.
    showNodes();
}

// Rebuilds all rows from the discovery's current nodes, so selection and other row state do not
// survive a redraw.
void NetworkDialog::showNodes()
{
    list_->clear();
    const QList<artnet::FoundNode> nodes = discovery_->nodes();
    for (const artnet::FoundNode &node : nodes) {
        const artnet::PollReply &r = node.reply;
        auto *row = new QTreeWidgetItem(list_);
        row->setText(Ip, node.addressConflict ? tr("%1 (conflict)").arg(artnet::ipText(r.ip)) : artnet::ipText(r.ip));
        row->setText(BindIndex, QString::number(r.bindIndex));
        row->setText(Mac, r.macText());
        row->setText(ShortName, r.shortName);
        row->setText(LongName, r.longName);
        row->setText(Oem, hex4(r.oem));
        row->setText(Esta, hex4(r.esta));
        // Decimal and hex of the same number: 258 reads "258 (0x0102)".
        row->setText(Firmware, QStringLiteral("%1 (%2)").arg(r.firmwareVersion).arg(hex4(r.firmwareVersion)));
        row->setText(Report, r.nodeReport);
        row->setText(Fallback, r.bootedFromRom() ? tr("yes") : tr("no"));
        if (r.bootedFromRom())
            row->setForeground(Fallback, Qt::red);
        if (node.addressConflict) {
            row->setForeground(Ip, Qt::red);
            row->setToolTip(Ip, tr("Address conflict: another device (another MAC) answers from %1 too.")
                                    .arg(artnet::ipText(r.ip)));
        }
    }
    fitWidth();
    // Left alone when the last poll failed, so that its error stays readable.
    if (!lastPoll_.isEmpty())
        showStatus(countText(nodes) + lastPoll_ + ignoredText(nodes), false);
}

// Rows are replies, and one device may send several: four replies with one MAC give "1 node, 4
// ports; ". The trailing separator leads into lastPoll_.
QString NetworkDialog::countText(const QList<artnet::FoundNode> &nodes)
{
    // A device is known by its MAC; one that gives none, by its address.
    QSet<QString> devices;
    for (const artnet::FoundNode &node : nodes) {
        // An all-zero MAC counts as not given; otherwise all such devices would merge into one.
        const bool known = node.reply.mac != std::array<quint8, 6>{};
        devices.insert(known ? node.reply.macText() : artnet::ipText(node.reply.ip));
    }
    const int count = devices.size();
    const QString nodeCount = count == 1 ? tr("1 node") : tr("%1 nodes").arg(count);
    const QString portCount = nodes.size() == 1 ? tr("1 port") : tr("%1 ports").arg(nodes.size());
    return tr("%1, %2; ").arg(nodeCount, portCount);
}

QString NetworkDialog::ignoredText(const QList<artnet::FoundNode> &nodes) const
{
    QString text;
    // Holds addresses, not rows: two conflicting rows for one address count as one conflict.
    QSet<quint32> conflicts;
    for (const artnet::FoundNode &node : nodes) {
        if (node.addressConflict)
            conflicts.insert(node.reply.ip);
    }
    // Each sentence begins with a space because it is appended to the poll text or to the sentence
    // before it.
    if (conflicts.size() == 1)
        text += tr(" Address conflict: two devices answer from one address (marked red).");
    else if (conflicts.size() > 1)
        text += tr(" Address conflicts: several devices answer from %1 addresses (marked red).").arg(conflicts.size());
    const artnet::IgnoredCounts &ignored = discovery_->ignored();
    if (ignored.malformed() > 0)
        text += tr(" %1 malformed or short replies were ignored.").arg(ignored.malformed());
    if (ignored.dropped > 0)
        text += tr(" %1 replies were dropped: at most %2 are kept.")
                    .arg(ignored.dropped)
                    .arg(artnet::ArtnetDiscovery::MAX_REPLIES);
    return text;
}

// The width around the columns. The scroll bar is counted even while hidden, so its appearance
// does not take room from them.
int NetworkDialog::chromeWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    return list_->frameWidth() * 2 + list_->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
}

// Without a known screen the width is returned unchanged.
int NetworkDialog::withinScreen(int width) const
{
    const QScreen *shown = screen();
    return shown ? qMin(width, shown->availableGeometry().width()) : width;
}

void NetworkDialog::fitWidth()
{
    // Wide enough for every column's heading and longest value, within the
    // screen; it grows as longer values come and never shrinks under the user.
    // The sections fit their contents now, not at the next layout. The last
    // one stretches over what is left, though never below the default
    // section size, so its heading and that size count instead (its values,
    // "yes" and "no", are narrower).
    QHeaderView *header = list_->header();
    // Starts with the last column's share; the loop below stops one short so that this column is
    // not counted twice.
    int columns = qMax(header->sectionSizeHint(ColumnCount - 1), header->defaultSectionSize());
    for (int column = 0; column < ColumnCount - 1; ++column) {
        list_->resizeColumnToContents(column);
        columns += header->sectionSize(column);
    }
    // Capped before the comparison, so a list too wide for the screen stops growing at the
    // screen's width.
    const int wanted = withinScreen(columns + chromeWidth());
    if (wanted > width())
        resize(wanted, height());
}

void NetworkDialog::showStatus(const QString &text, bool problem)
{
    statusLabel_->setText(text);
    // The empty style sheet takes the red away again after an earlier problem.
    statusLabel_->setStyleSheet(problem ? QStringLiteral("color: #b00000;") : QString());
}
