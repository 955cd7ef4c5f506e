#include "ui/ArtnetUpdater.h"

#include "dfu/NodeIdentity.h"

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


ArtnetUpdater::ArtnetUpdater(QWidget *parent)
    : QWidget(parent)
    , askForFile([](QWidget *owner, const QString &caption, const QString &filter) {
        return QFileDialog::getOpenFileName(owner, caption, QString(), filter);
    })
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
    if (firmware.ScanDevices() == 0) {
        // Nothing to scan through: a simulation description that could not be
        // read must not pass for "no node connected".
        if (!firmware.backend().error.isEmpty()) {
            promptLabel->setTextFormat(Qt::PlainText);
            promptLabel->setText(tr("No node can be found:\n%1").arg(firmware.backend().error));
        }
        return;
    }
    if (!firmware.OpenDevice(device, 0)) {
        // Say what went wrong instead of naming a bootloader we never spoke to.
        promptLabel->setTextFormat(Qt::PlainText);
        promptLabel->setText(tr("The node could not be opened:\n%1").arg(firmware.lastError()));
        updateButton->setEnabled(true);
        eraseButton->setEnabled(true);
        return;
    }
    showIdentity(NodeIdentity::read(firmware, device));
    updateButton->setEnabled(true);
    eraseButton->setEnabled(true);
}

void ArtnetUpdater::showIdentity(const NodeIdentity &identity)
{
    // The text comes from the device: never let it be read as rich text.
    promptLabel->setTextFormat(Qt::PlainText);
    if (!identity.known()) {
        // A read that failed names no bootloader.
        promptLabel->setText(tr("The node's identity could not be read:\n%1").arg(identity.error));
        return;
    }
    if (!identity.zemvar) {
        promptLabel->setText(QStringLiteral("Standart DFU Bootloader"));
        return;
    }
    promptLabel->setText(identity.text);
    promptLabel->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold, false));
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::blue));
    promptLabel->setPalette(palette);
}

void ArtnetUpdater::onUpdateFirmwareClicked()
{
    const QString path = askForFile(this, tr("Open File"), tr("Binary (*.dfu)"));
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
