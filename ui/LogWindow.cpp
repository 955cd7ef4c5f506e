/*
 * Shows the run's log read-only and polls it for growth on a timer. The constructor fills the text
 * once and starts the timer; refresh() reloads it when the log's written() count has changed.
 * Closing stops the timer, and a refresh() after the window is shown again restarts it. The log is
 * held by reference and must outlive the window.
 */
#include "ui/LogWindow.h"

#include "service/RunLog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often a shown log looks for new lines, in milliseconds.
constexpr int FOLLOW_MS = 500;

} // namespace

LogWindow::LogWindow(const RunLog &log, std::function<void(QWidget *)> save, QWidget *parent)
    : QDialog(parent)
    , log_(log)
    , save_(std::move(save))
{
    setWindowTitle(tr("Log"));
    text_ = new QPlainTextEdit;
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton *saveButton = buttons->addButton(tr("Save log..."), QDialogButtonBox::ActionRole);
    connect(saveButton, &QPushButton::clicked, this, [this] { save_(this); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout;
    layout->addWidget(text_);
    layout->addWidget(buttons);
    setLayout(layout);
    const int line = text_->fontMetrics().height();
    resize(text_->fontMetrics().averageCharWidth() * 110, line * 30);

    // Followed only while shown: a hidden log costs nothing.
    follow_ = new QTimer(this);
    follow_->setInterval(FOLLOW_MS);
    connect(follow_, &QTimer::timeout, this, &LogWindow::refresh);
    connect(this, &QDialog::finished, follow_, &QTimer::stop);
    // The window is still hidden here; shown_ at -1 lets this first fill through.
    refresh();
    follow_->start();
}

void LogWindow::refresh()
{
    if (!isHidden() || shown_ < 0) {
        const qint64 written = log_.written();
        if (written != shown_) {
            QScrollBar *bar = text_->verticalScrollBar();
            // Taken before the text is replaced, which changes the scroll bar's range and value.
            const bool atEnd = shown_ < 0 || bar->value() == bar->maximum();
            text_->setPlainText(QString::fromUtf8(log_.text()));
            // The count was read before the text, so a line added in between brings another reload
            // and is not missed.
            shown_ = written;
            if (atEnd)
                bar->setValue(bar->maximum());
        }
    }
    if (isVisible() && !follow_->isActive())
        follow_->start();
}
