#pragma once
// Answers the window's questions as a user would: the file question with a
// chosen file (or Cancel), every message box with its button, noting what
// each showed.

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class ModalAnswerer : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QString progress; // the window's progress text while the box was up
        QMessageBox::StandardButton defaultButton;
        QString details; // the box's detailed text
    };
    QString file;        // empty: cancel the file dialog
    QMessageBox::StandardButton question = QMessageBox::No; // the answer to a Yes/No box
    QStringList dialogs; // "caption|filter" of each file dialog seen
    QStringList folders; // the folder each file dialog opened in
    QList<Box> boxes;

    ModalAnswerer();

    // Answers the window's file question with file, as the dialog would.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> fileDialog();

private:
    void poll();

    QTimer timer_;
    QList<QPointer<QWidget>> handled_;
};
