#include "ui/DeviceWork.h"

#include "dfu/DfuFirmware.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// How often the progress signals run the pending events, in milliseconds:
// often enough for a smooth bar, rarely enough to cost nothing per block.
constexpr qint64 KEEP_ALIVE_MS = 20;

// The events by which a user acts on a window. Consumed during the work;
// moves, hovering, painting and the window manager's own events pass.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

int DeviceWork::live_ = 0;

DeviceWork::DeviceWork(QWidget *window, const QList<QWidget *> &controls, const DfuFirmware &progress)
    : window_(window)
{
    ++live_;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == window_)
        focus_ = focus;
    for (QWidget *control : controls) {
        controls_.append({control, control->isEnabled()});
        control->setEnabled(false);
    }
    qApp->installEventFilter(this);
    connect(&progress, &DfuFirmware::SetMaxBlocks, this, &DeviceWork::keepAlive);
    connect(&progress, &DfuFirmware::SetUpdateTick, this, &DeviceWork::keepAlive);
    connect(&progress, &DfuFirmware::UpdateMessage, this, &DeviceWork::runEvents);
}

DeviceWork::~DeviceWork()
{
    // Input that reached the queue during the work is consumed here, before
    // the controls come back on.
    runEvents();
    qApp->removeEventFilter(this);
    for (const auto &control : qAsConst(controls_)) {
        if (control.first)
            control.first->setEnabled(control.second);
    }
    if (focus_ && focus_->isEnabled() && focus_->isVisible())
        focus_->setFocus(Qt::OtherFocusReason);
    --live_;
}

void DeviceWork::keepAlive()
{
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < KEEP_ALIVE_MS)
        return;
    runEvents();
}

void DeviceWork::runEvents()
{
    // All events, user input included: input must be consumed by the filter
    // now, not held back (as ExcludeUserInputEvents would) for after the work.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceEvents_.start();
}

bool DeviceWork::belongsToWindow(QObject *object) const
{
    if (object->isWidgetType())
        return static_cast<QWidget *>(object)->window() == window_;
    if (object->isWindowType())
        return object == window_->windowHandle();
    return false;
}

bool DeviceWork::eventFilter(QObject *watched, QEvent *event)
{
    if (!belongsToWindow(watched))
        return false;
    if (event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed, so that no shortcut fires; the key press that follows is consumed.
        event->accept();
        return true;
    }
    return isUserInput(event->type());
}
