#include "ui/ArtnetUpdater.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The node's identity text: Zemvar's bootloader keeps it at the start of its
// info region; the scan reads this many bytes of it.
constexpr quint32 IDENTITY_ADDRESS = 0x08007000;
constexpr quint32 IDENTITY_LENGTH = 184;
constexpr quint16 IDENTITY_BLOCK = 2;
// Present in the identity text only when Zemvar's own bootloader answered.
const char *const ZEMVAR_MARKER = "zemvar";

} // namespace

ArtnetUpdater::ArtnetUpdater(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Zemvar Artnet Firmware Updater v 1.1"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    scanButton = new QPushButton(QStringLiteral("Scan"));
    updateButton = new QPushButton(QStringLiteral("Update Firmware"));
    eraseButton = new QPushButton(QStringLiteral("Erase Device"));
    updateButton->setEnabled(false);
    eraseButton->setEnabled(false);

    promptLabel = new QLabel(tr("Insert Zemvar Artnet node\nand press scan"));
    promptLabel->setFixedWidth(230);
    statusLabel = new QLabel(tr(""));
    statusLabel->setAlignment(Qt::AlignLeft);

    progressBar = new QProgressBar;
    progressBar->setFormat(QString());
    progressBar->setStyleSheet(QStringLiteral("QProgressBar{text-align: center;}"));

    auto *windowLayout = new QVBoxLayout;
    auto *groupBox = new QGroupBox(tr("ZEMVAR Service Utility"));
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    grid->addWidget(promptLabel, 0, 0, 1, 3);
    grid->addWidget(scanButton, 0, 3, 1, 1);
    grid->addWidget(statusLabel, 1, 0, 1, 4);
    grid->addWidget(progressBar, 2, 0, 1, 4);
    grid->addWidget(updateButton, 3, 0, 1, 4);
    grid->addWidget(eraseButton, 4, 0, 1, 4);
    groupBox->setLayout(grid);
    windowLayout->addWidget(groupBox);
    setLayout(windowLayout);

    setFixedSize(sizeHint());

    connect(scanButton, SIGNAL(clicked()), this, SLOT(OnScanClicked()));
    connect(updateButton, SIGNAL(clicked()), this, SLOT(onUpdateFirmwareClicked()));
    connect(eraseButton, SIGNAL(clicked()), this, SLOT(onEraseClicked()));
    connect(&firmware, SIGNAL(SetMaxBlocks(int)), progressBar, SLOT(setMaximum(int)));
    connect(&firmware, SIGNAL(SetUpdateTick(int)), progressBar, SLOT(setValue(int)));
    connect(&firmware, SIGNAL(UpdateMessage(QString)), this, SLOT(onUpdateMessage(QString)));
}

ArtnetUpdater::~ArtnetUpdater() = default;

void ArtnetUpdater::onUpdateMessage(QString mes)
{
    progressBar->setFormat(mes);
}

void ArtnetUpdater::OnScanClicked()
{
    if (firmware.ScanDevices() == 0)
        return;
    if (!firmware.OpenDevice(device, 0)) {
        // Say what went wrong instead of naming a bootloader we never spoke to.
        promptLabel->setTextFormat(Qt::PlainText);
        promptLabel->setText(tr("The node could not be opened:\n%1").arg(firmware.lastError()));
        updateButton->setEnabled(true);
        eraseButton->setEnabled(true);
        return;
    }
    QByteArray identity(int(IDENTITY_LENGTH), '\0');
    firmware.Read(device, IDENTITY_ADDRESS, IDENTITY_LENGTH,
                  reinterpret_cast<quint8 *>(identity.data()), IDENTITY_BLOCK);
    showIdentity(identity);
    updateButton->setEnabled(true);
    eraseButton->setEnabled(true);
}

void ArtnetUpdater::showIdentity(const QByteArray &identityBuffer)
{
    const int end = identityBuffer.indexOf('\0');
    const QString identity = QString::fromLocal8Bit(end < 0 ? identityBuffer : identityBuffer.left(end));
    // The text comes from the device: never let it be read as rich text.
    promptLabel->setTextFormat(Qt::PlainText);
    if (!identity.contains(QLatin1String(ZEMVAR_MARKER), Qt::CaseInsensitive)) {
        promptLabel->setText(QStringLiteral("Standart DFU Bootloader"));
        return;
    }
    promptLabel->setText(identity);
    promptLabel->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold, false));
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::blue));
    promptLabel->setPalette(palette);
}

void ArtnetUpdater::onUpdateFirmwareClicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open File"), QString(),
                                                      tr("Binary (*.dfu)"));
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    statusLabel->setText(tr("File: ") + info.baseName() + QStringLiteral(".") + info.completeSuffix());
    if (firmware.UpdateFirmware(device, path, true)) {
        QMessageBox::information(this, tr("Info"), tr("All OK\nRestart Artnet Node"), QMessageBox::Ok);
        return;
    }
    showFailure(tr("Update failed"), firmware.lastError());
}

void ArtnetUpdater::onEraseClicked()
{
    progressBar->setFormat(tr("Erasing..."));
    try {
        firmware.EraseSectors(device);
    } catch (const DfuError &error) {
        showFailure(tr("Erase failed"), QString::fromLocal8Bit(error.what()));
    }
}

void ArtnetUpdater::showFailure(const QString &title, const QString &reason)
{
    QMessageBox::warning(this, title,
                         reason + QLatin1Char('\n')
                             + tr("The node is still in DFU mode and can be updated again."));
}
