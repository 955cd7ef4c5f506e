#include "ui/ArtnetUpdater.h"

#include "artnet/simulated/SimulatedArtnetNodes.h"
#include "dfu/NodeIdentity.h"
#include "service/NodeCandidates.h"
#include "service/RunLog.h"
#include "ui/DeviceWork.h"
#include "ui/NetworkDialog.h"
#include "ui/LogWindow.h"
#include "ui/WorkshopWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QChar ZERO_WIDTH_SPACE(0x200B);

// text with a break opportunity between the characters of every word too wide
// for width, so that a wrapping label breaks it instead of cutting it off.
QString breakable(const QString &text, const QFontMetrics &metrics, int width)
{
    QString result;
    QString word;
    const auto flush = [&] {
        if (metrics.horizontalAdvance(word) > width) {
            for (int i = 0; i < word.size(); ++i) {
                if (i > 0 && !word.at(i).isLowSurrogate())
                    result += ZERO_WIDTH_SPACE;
                result += word.at(i);
            }
        } else {
            result += word;
        }
        word.clear();
    };
    for (const QChar c : text) {
        if (c.isSpace()) {
            flush();
            result += c;
        } else {
            word += c;
        }
    }
    flush();
    return result;
}

QFont identityFont()
{
    return QFont(QStringLiteral("Arial"), 10, QFont::Bold, false);
}

} // namespace

ArtnetUpdater::ArtnetUpdater(QWidget *parent)
    : ArtnetUpdater(DfuBackend::fromEnvironment(), parent)
{
}

ArtnetUpdater::ArtnetUpdater(DfuBackend backend, QWidget *parent)
    : QWidget(parent)
    , askForFile([](QWidget *owner, const QString &caption, const QString &folder, const QString &filter) {
        return QFileDialog::getOpenFileName(owner, caption, folder, filter);
    })
    , askForSaveFile([](QWidget *owner, const QString &caption, const QString &suggested, const QString &filter) {
        return QFileDialog::getSaveFileName(owner, caption, suggested, filter);
    })
    , firmware(std::move(backend))
{
    if (!RunLog::current())
        ownLog = std::make_unique<RunLog>(QStringLiteral("Zemvar Artnet Firmware Updater"));
    qDebug().noquote() << QStringLiteral("Device layers: %1").arg(firmware.backend().name);
    setWindowTitle(QStringLiteral("Zemvar Artnet Firmware Updater v 1.1"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setAcceptDrops(true);

    // The & marks each button's Alt shortcut; the caption shows without it.
    scanButton = new QPushButton(QStringLiteral("&Scan"));
    updateButton = new QPushButton(QStringLiteral("&Update Firmware"));
    eraseButton = new QPushButton(QStringLiteral("&Erase Device"));
    networkButton = new QPushButton(QStringLiteral("&Network..."));
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);
    switchButton = new QPushButton(tr("Switch to &DFU mode"));
    switchButton->hide();

    // The prompt keeps its width and wraps: an identity or a message is never cut off.
    promptLabel = new QLabel(tr("Insert Zemvar Artnet node\nand press scan"));
    promptLabel->setFixedWidth(230);
    promptLabel->setWordWrap(true);
    statusLabel = new QLabel(tr(""));
    statusLabel->setAlignment(Qt::AlignLeft);

    progressBar = new QProgressBar;
    progressBar->setFormat(QString());
    // Centred by the bar's own alignment: with a centring style sheet some
    // styles paint the first letters in the filled part's colour outside it.
    progressBar->setAlignment(Qt::AlignCenter);

    deviceBox = new QComboBox;
    deviceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceBox->setMinimumContentsLength(12);
    deviceBox->hide();

    verifyBox = new QCheckBox(tr("&Verify after writing"));
    verifyBox->setChecked(true);
    workshopButton = new QPushButton(tr("&Flash every node plugged in..."));
    logButton = new QPushButton(tr("&Log"));

    auto *windowLayout = new QVBoxLayout;
    groupBox = new QGroupBox(tr("ZEMVAR Service Utility"));
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    grid->addWidget(promptLabel, 0, 0, 1, 3);
    grid->addWidget(scanButton, 0, 3, 1, 1);
    grid->addWidget(statusLabel, 1, 0, 1, 4);
    grid->addWidget(progressBar, 2, 0, 1, 4);
    grid->addWidget(deviceBox, 3, 0, 1, 4);
    grid->addWidget(switchButton, 4, 0, 1, 4); // below the list of running nodes it switches one of
    grid->addWidget(updateButton, 5, 0, 1, 4);
    grid->addWidget(eraseButton, 6, 0, 1, 4);
    grid->addWidget(verifyBox, 7, 0, 1, 3);
    grid->addWidget(logButton, 7, 3, 1, 1);
    grid->addWidget(workshopButton, 8, 0, 1, 4);
    grid->addWidget(networkButton, 9, 0, 1, 4);
    groupBox->setLayout(grid);
    windowLayout->addWidget(groupBox);
    setLayout(windowLayout);

    fitPromptHeight();
    setFixedSize(sizeHint());
    // Lays the widgets out now, so that their widths are known before the
    // window is first shown (the status line fits a file name to its own).
    layout()->activate();
    groupBox->layout()->activate();

    connect(scanButton, SIGNAL(clicked()), this, SLOT(OnScanClicked()));
    connect(updateButton, SIGNAL(clicked()), this, SLOT(onUpdateFirmwareClicked()));
    connect(eraseButton, SIGNAL(clicked()), this, SLOT(onEraseClicked()));
    connect(switchButton, &QPushButton::clicked, this, &ArtnetUpdater::onSwitchClicked);
    connect(networkButton, &QPushButton::clicked, this, &ArtnetUpdater::onNetworkClicked);
    simulatedNetwork = SimulatedArtnetNodes::startFor(firmware.backend().transport);
    if (simulatedNetwork) {
        for (const QString &problem : simulatedNetwork->problems())
            qWarning("%s", qPrintable(problem));
    }
    connect(&firmware, SIGNAL(SetMaxBlocks(int)), progressBar, SLOT(setMaximum(int)));
    connect(&firmware, SIGNAL(SetUpdateTick(int)), progressBar, SLOT(setValue(int)));
    connect(&firmware, SIGNAL(UpdateMessage(QString)), this, SLOT(onUpdateMessage(QString)));
    connect(deviceBox, QOverload<int>::of(&QComboBox::activated), this, &ArtnetUpdater::onDeviceChosen);
    connect(logButton, &QPushButton::clicked, this, &ArtnetUpdater::showLog);
    connect(workshopButton, &QPushButton::clicked, this, &ArtnetUpdater::openWorkshop);
    connect(verifyBox, &QCheckBox::toggled, this, [](bool on) {
        qDebug().noquote() << (on ? QStringLiteral("Verify after writing: on") : QStringLiteral("Verify after writing: off"));
    });

    // The watch: a hot-plug event asks for a listing at once (from the
    // transport's thread, hence queued); the timer lists when one is due.
    lister = std::make_unique<DfuFirmware>(firmware.backend());
    arrivals = std::make_unique<NodeArrivals>(firmware.backend().transport, [this] {
        QMetaObject::invokeMethod(this, &ArtnetUpdater::checkNodes, Qt::QueuedConnection);
    });
    watchTimer = new QTimer(this);
    watchTimer->setInterval(int(NodeArrivals::POLL_INTERVAL_MS));
    connect(watchTimer, &QTimer::timeout, this, &ArtnetUpdater::checkNodes);
    watchTimer->start();
}

ArtnetUpdater::~ArtnetUpdater()
{
    // No hot-plug callback may run into a window being destroyed.
    arrivals.reset();
    delete workshop;
    delete logWindow;
}

QList<QWidget *> ArtnetUpdater::controls() const
{
    return {scanButton, updateButton, eraseButton, deviceBox, verifyBox, workshopButton, switchButton};
}

void ArtnetUpdater::onNetworkClicked()
{
    if (!networkDialog) {
        const QStringList targets = qEnvironmentVariable("ARTNET_NODES_TARGET")
                                        .split(QLatin1Char(','), Qt::SkipEmptyParts);
        networkDialog = new NetworkDialog(artnet::adapterAddresses(), targets, this);
    }
    networkDialog->show();
    networkDialog->raise();
    networkDialog->activateWindow();
}

void ArtnetUpdater::onUpdateMessage(QString mes)
{
    progressBar->setFormat(mes);
}

void ArtnetUpdater::OnScanClicked()
{
    int found = 0;
    std::vector<usb::UsbDeviceInfo> running;
    {
        DeviceWork work(this, controls(), firmware);
        found = firmware.ScanDevices();
        running = runtimeNodes();
        // The node opened before may have gone or be one of several now.
        if (found != 1 || !running.empty())
            device.close();
    }
    // A node that runs its application is a candidate like one in DFU mode:
    // the one DFU-mode node among them is not opened as if it were alone.
    const NodeCandidates candidates(firmware.devices(), running);
    const bool alone = candidates.choose(-1, QString()).kind == NodeCandidates::Choice::Kind::One;
    showDeviceChoice(found);
    switchButton->hide();
    if (found == 1 && alone) {
        openDevice(0);
        return;
    }
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);
    shownNode = DfuDeviceInfo();
    qDebug().noquote() << QStringLiteral("Scan: %1 DFU devices found").arg(found);
    if (found > 0 && !running.empty()) {
        // One list of both, DFU devices first: a DFU device picked opens, a
        // running node picked is offered for the switch.
        listRunningNodes(running, firmware.devices());
        runtimeSeen = pathsOf(running);
        qDebug().noquote() << QStringLiteral("Scan: %1 nodes run their application").arg(running.size());
        showPromptMessage(tr("%1 in DFU mode, %2 running the application:\npick the one to update below.")
                              .arg(found == 1 ? tr("1 node") : tr("%1 nodes").arg(found))
                              .arg(running.size()));
        return;
    }
    if (found > 1) {
        showPromptMessage(tr("%1 DFU devices found:\npick one below.").arg(found));
        return;
    }
    // Nothing to scan through: a simulation description that could not be
    // read must not pass for "no node connected".
    if (!firmware.backend().error.isEmpty()) {
        showPromptMessage(tr("No node can be found."));
        showFailure(tr("Scan"), firmware.backend().error);
        return;
    }
    if (offerSwitch())
        return;
    showPromptMessage(tr("No DFU device found.\nConnect a node in DFU mode and press scan."));
}

void ArtnetUpdater::showDeviceChoice(int found)
{
    offeredNodes.clear();
    listedDfu = 0;
    fillDeviceBox(found > 1 ? firmware.devices() : QList<DfuDeviceInfo>());
}

void ArtnetUpdater::fillDeviceBox(const QList<DfuDeviceInfo> &entries, int runningFrom)
{
    deviceBox->clear();
    deviceBox->setVisible(entries.size() > 1);
    fitWindowToTexts();
    if (entries.size() < 2)
        return;
    // Each entry fits the box: the description gives way, the serial number,
    // which tells equal nodes apart, stays whole. The tooltip has both and the path.
    QStyleOptionComboBox option;
    option.initFrom(deviceBox);
    const int room =
        deviceBox->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, deviceBox).width();
    const QFontMetrics metrics = deviceBox->fontMetrics();
    for (const DfuDeviceInfo &entry : entries) {
        const QString name = entry.description == QLatin1String(DfuDeviceInfo::PROPERTY_ERROR) ? entry.path
                                                                                                : entry.description;
        // Where a node can be reached two ways (Windows), which one it takes.
        // A node that runs its application says so beside its serial number:
        // its product string may read like its bootloader's.
        QStringList marks;
        if (!entry.serial.isEmpty())
            marks << entry.serial;
        if (runningFrom >= 0 && deviceBox->count() >= runningFrom)
            marks << tr("running");
        const QString serial = (marks.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(marks.join(QStringLiteral(", "))))
            + (entry.route.isEmpty() ? QString() : tr(" via %1").arg(entry.route));
        const QString shown = metrics.elidedText(name, Qt::ElideRight, room - metrics.horizontalAdvance(serial));
        deviceBox->addItem(shown + serial);
        QString tip = QStringLiteral("%1%2\n%3").arg(name, serial, QDir::toNativeSeparators(entry.path));
        if (!entry.problem.isEmpty())
            tip += QStringLiteral("\n") + entry.problem;
        deviceBox->setItemData(deviceBox->count() - 1, tip, Qt::ToolTipRole);
    }
    deviceBox->setCurrentIndex(-1); // nothing is chosen until the user picks
}

void ArtnetUpdater::onDeviceChosen(int index)
{
    // The list holds the running nodes offered for the switch: picking one
    // only chooses it; the switch button switches it.
    if (!offeredNodes.empty()) {
        const bool running = index >= listedDfu;
        switchButton->setVisible(running || listedDfu == 0);
        switchButton->setEnabled(index >= 0 && running);
        fitWindowToTexts();
        if (index >= 0 && !running) {
            openDevice(index);
        } else if (index >= 0 && listedDfu > 0) {
            // A DFU device opened from this list before is not the one the
            // buttons would now act on.
            device.close();
            shownNode = DfuDeviceInfo();
            updateButton->setEnabled(false);
            eraseButton->setEnabled(false);
            showPromptMessage(tr("The node runs its application.\nSwitch it to DFU mode to update it."));
        }
        return;
    }
    openDevice(index);
}

void ArtnetUpdater::openDevice(int index)
{
    const DfuDeviceInfo entry = firmware.devices().value(index);
    // Another node: the last one's file line and progress are not its own.
    if (nodeDropped || entry.path != shownNode.path || entry.serial != shownNode.serial)
        clearLastNode();
    if (entry.path != shownNode.path || entry.serial != shownNode.serial)
        shownNodeUpdated = false;
    shownNode = entry;
    bool opened = false;
    NodeIdentity identity;
    {
        DeviceWork work(this, controls(), firmware);
        opened = firmware.OpenDevice(device, index);
        if (opened)
            identity = NodeIdentity::read(firmware, device);
    }
    updateButton->setEnabled(true);
    eraseButton->setEnabled(true);
    if (opened)
        qDebug().noquote() << RunLog::nodeLine(entry, firmware.openedBootloaderVersion(), device.transferSize,
                                               device.sectors, &identity);
    else
        logResult(QStringLiteral("Open %1 (%2)").arg(entry.description, entry.path), false, firmware.lastError());
    if (opened) {
        showIdentity(identity);
        return;
    }
    // Say what went wrong instead of naming a bootloader we never spoke to.
    showPromptMessage(tr("The node could not be opened."));
    showFailure(tr("Scan"), firmware.lastError());
}

void ArtnetUpdater::clearLastNode()
{
    nodeDropped = false;
    statusLabel->clear();
    statusLabel->setToolTip(QString());
    progressBar->reset();
    progressBar->setFormat(QString());
}

void ArtnetUpdater::logResult(const QString &action, bool ok, const QString &reason)
{
    if (ok)
        qDebug().noquote() << action + QStringLiteral(": done");
    else
        qDebug().noquote() << action + QStringLiteral(": failed: ") + reason;
}

void ArtnetUpdater::showIdentity(const NodeIdentity &identity)
{
    // The text comes from the device: never let it be read as rich text.
    promptLabel->setTextFormat(Qt::PlainText);
    if (!identity.known()) {
        // A read that failed names no bootloader: a short line in the
        // prompt, the reason in a box, as for a failed open.
        showPromptMessage(tr("The node's identity could not be read."));
        showFailure(tr("Scan"), identity.error);
        return;
    }
    if (!identity.zemvar) {
        promptLabel->setText(QStringLiteral("Standart DFU Bootloader"));
        fitWindowToTexts();
        return;
    }
    promptLabel->setText(breakable(identity.text, QFontMetrics(identityFont()), promptLabel->width()));
    promptLabel->setFont(identityFont());
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::blue));
    promptLabel->setPalette(palette);
    fitWindowToTexts();
}

void ArtnetUpdater::showPromptMessage(const QString &message)
{
    // An empty font and palette inherit the window's again.
    promptLabel->setFont(QFont());
    promptLabel->setPalette(QPalette());
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setText(breakable(message, promptLabel->fontMetrics(), promptLabel->width()));
    fitWindowToTexts();
}


void ArtnetUpdater::fitPromptHeight()
{
    // A grid asks a wrapping label for its height at the width of the columns
    // it spans, which can be wider than the prompt's fixed 230 pixels (with
    // the Windows styles they are): the text then counts fewer lines than it
    // is shown in, and its last lines are cut off. Its height at its own width
    // is therefore its least.
    promptLabel->setMinimumHeight(promptLabel->heightForWidth(promptLabel->width()));
}

void ArtnetUpdater::fitWindowToTexts()
{
    fitPromptHeight();
    // Cached size hints are dropped so that the new texts count.
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        widget->updateGeometry();
    groupBox->layout()->invalidate();
    layout()->invalidate();
    setFixedSize(width(), sizeHint().height());
    layout()->activate();
    groupBox->layout()->activate();
}
