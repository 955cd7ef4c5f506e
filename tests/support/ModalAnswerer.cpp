/*
 * Polls for the active modal widget every 10 ms, records message boxes and answers them, and
 * closes other modal widgets.
 */
#include "ModalAnswerer.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>

ModalAnswerer::ModalAnswerer()
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start(10);
}

std::function<QString(QWidget *, const QString &, const QString &, const QString &)> ModalAnswerer::fileDialog()
{
    // file is read at each call, so a test may change it later; the answerer must outlive the
    // returned function.
    return [this](QWidget *, const QString &caption, const QString &folder, const QString &filter) {
        dialogs << caption + QLatin1Char('|') + filter;
        folders << folder;
        return file;
    };
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    for (const QPointer<QWidget> &seen : qAsConst(handled_)) {
        if (seen == modal)
            return;
    }
    // Noted before answering, so a widget still up at a later tick is not handled twice. QPointer
    // turns null when its widget dies, so a new one at the same address still counts as unseen.
    handled_ << modal;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const auto *bar = box->parentWidget() ? box->parentWidget()->findChild<QProgressBar *>() : nullptr;
        QPushButton *byDefault = box->defaultButton();
        boxes << Box{box->windowTitle(), box->text(), box->icon(), bar ? bar->format() : QString(),
                     byDefault ? box->standardButton(byDefault) : QMessageBox::NoButton, box->detailedText()};
        // A box without the question button, such as one with just OK, ends with Ok instead.
        if (QAbstractButton *answer = box->button(question))
            answer->click();
        else
            box->done(QMessageBox::Ok);
    } else {
        modal->close();
    }
}
