#include "ui/ArtnetUpdater.h"

#include "artnet/simulated/SimulatedArtnetNodes.h"
#include "dfu/NodeIdentity.h"
#include "service/RunLog.h"
#include "ui/DeviceWork.h"
#include "ui/NetworkDialog.h"
#include "ui/LogWindow.h"
#include "ui/WorkshopWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QUrl>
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
    grid->addWidget(switchButton, 3, 0, 1, 4); // never shown with the list: only when no DFU device is
    grid->addWidget(updateButton, 4, 0, 1, 4);
    grid->addWidget(eraseButton, 5, 0, 1, 4);
    grid->addWidget(verifyBox, 6, 0, 1, 3);
    grid->addWidget(logButton, 6, 3, 1, 1);
    grid->addWidget(workshopButton, 7, 0, 1, 4);
    grid->addWidget(networkButton, 8, 0, 1, 4);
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
    connect(deviceBox, QOverload<int>::of(&QComboBox::activated), this, &ArtnetUpdater::openDevice);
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
    {
        DeviceWork work(this, controls(), firmware);
        found = firmware.ScanDevices();
        // The node opened before may have gone or be one of several now.
        if (found != 1)
            device.close();
    }
    showDeviceChoice(found);
    switchButton->hide();
    if (found == 1) {
        openDevice(0);
        return;
    }
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);
    shownNode = DfuDeviceInfo();
    qDebug().noquote() << QStringLiteral("Scan: %1 DFU devices found").arg(found);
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
    deviceBox->clear();
    deviceBox->setVisible(found > 1);
    fitWindowToTexts();
    if (found < 2)
        return;
    // Each entry fits the box: the description gives way, the serial number,
    // which tells equal nodes apart, stays whole. The tooltip has both and the path.
    QStyleOptionComboBox option;
    option.initFrom(deviceBox);
    const int room =
        deviceBox->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, deviceBox).width();
    const QFontMetrics metrics = deviceBox->fontMetrics();
    for (const DfuDeviceInfo &entry : firmware.devices()) {
        const QString name = entry.description == QLatin1String(DfuDeviceInfo::PROPERTY_ERROR) ? entry.path
                                                                                                : entry.description;
        // Where a node can be reached two ways (Windows), which one it takes.
        const QString serial = (entry.serial.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(entry.serial))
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

void ArtnetUpdater::onUpdateFirmwareClicked()
{
    const QString path = askForFile(this, tr("Open File"), lastFolder, tr("Binary (*.dfu)"));
    if (path.isEmpty())
        return;
    lastFolder = QFileInfo(path).absolutePath();
    runUpdate(path);
}

void ArtnetUpdater::runUpdate(const QString &path)
{
    showFileName(path);
    if (firmware.checksumMismatch(path) && !confirmDamagedFile())
        return;
    bool updated = false;
    QString failure;
    UpdateOptions options;
    options.verify = verifyBox->isChecked();
    // Noted before the leave: the node as it is on the bus, to know it again.
    RestartWatch restart = RestartWatch::arm(firmware.backend().transport, shownNode.path.toStdString(), restartWaitMs);
    {
        DeviceWork work(this, controls(), firmware);
        updated = firmware.UpdateFirmware(device, path, true, options);
        if (!updated)
            failure = failureText(firmware.lastFailure());
    }
    logResult(QStringLiteral("Update with %1%2").arg(QDir::toNativeSeparators(path), options.verify ? QStringLiteral(", verified") : QString()),
              updated, firmware.lastError());
    if (updated) {
        shownNodeUpdated = true;
        if (firmware.lastError().isEmpty()) // told to leave, and it did
            waitForRestart(restart);
        reportUpdated(restart, firmware.lastError());
        return;
    }
    progressBar->setFormat(tr("Update failed"));
    showFailure(tr("Update failed"), failure);
}

void ArtnetUpdater::showFileName(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = tr("File: ");
    const QString name = info.baseName() + QStringLiteral(".") + info.completeSuffix();
    // A long name loses its middle, where names differ least; the tooltip has it whole.
    const QFontMetrics metrics = statusLabel->fontMetrics();
    const int room = statusLabel->contentsRect().width() - metrics.horizontalAdvance(prefix);
    statusLabel->setText(prefix + metrics.elidedText(name, Qt::ElideMiddle, room));
    statusLabel->setToolTip(QDir::toNativeSeparators(path));
    fitWindowToTexts();
}

// A file whose checksum does not match may be cut short or corrupted on its
// way here; writing it can leave the node with broken firmware.
bool ArtnetUpdater::confirmDamagedFile()
{
    return QMessageBox::warning(this, tr("Damaged file?"),
                                tr("The file's checksum does not match: it may be damaged or incomplete. "
                                   "Write it anyway?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// The erase wipes the node's firmware: the node will not start until it is
// updated again. No is the default, so that a stray Enter keeps it.
bool ArtnetUpdater::confirmErase()
{
    return QMessageBox::question(this, tr("Erase Device"),
                                 tr("Erase the node's memory? Its firmware is wiped: the node will not start "
                                    "until it is updated again."),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void ArtnetUpdater::onEraseClicked()
{
    if (!confirmErase())
        return;
    progressBar->setFormat(tr("Erasing..."));
    // The erase ticks once per sector of the map, 1 to their number.
    if (!device.sectors.isEmpty()) {
        progressBar->setMaximum(int(device.sectors.size()));
        progressBar->setValue(0);
    }
    QString failure;
    {
        DeviceWork work(this, controls(), firmware);
        try {
            firmware.EraseSectors(device);
        } catch (const DfuError &error) {
            failure = failureText(error.failure());
        }
    }
    logResult(QStringLiteral("Erase"), failure.isEmpty(), failure);
    if (failure.isEmpty()) {
        progressBar->setFormat(tr("Erase done"));
        return;
    }
    progressBar->setFormat(tr("Erase failed"));
    showFailure(tr("Erase failed"), failure);
}

QString ArtnetUpdater::failureText(const DfuFailure &failure)
{
    // With no node open there is none to ask.
    if (failure.kind == DfuFailureKind::NoDevice || !firmware.answersInDfuMode(device))
        return failure.message;
    return failure.message + QLatin1Char('\n') + tr("The node is still in DFU mode and can be updated again.");
}

QString ArtnetUpdater::droppedFirmwareFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return QString();
    const QString path = url.toLocalFile();
    return path.endsWith(QLatin1String(".dfu"), Qt::CaseInsensitive) ? path : QString();
}

void ArtnetUpdater::dragEnterEvent(QDragEnterEvent *event)
{
    if (updateButton->isEnabled() && !droppedFirmwareFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ArtnetUpdater::dropEvent(QDropEvent *event)
{
    const QString path = droppedFirmwareFile(event->mimeData());
    if (!updateButton->isEnabled() || path.isEmpty())
        return;
    event->acceptProposedAction();
    lastFolder = QFileInfo(path).absolutePath();
    // The update starts once the drop has been answered: the program the file
    // came from waits for that answer, and the update takes a while.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            if (updateButton->isEnabled())
                runUpdate(path);
        },
        Qt::QueuedConnection);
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
