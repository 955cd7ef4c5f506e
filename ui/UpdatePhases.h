#pragma once
// Follows an update's progress signals while it runs, so that a failure can
// say in which phase the update stopped and how many blocks the image has.
// GUI thread; lives no longer than the DfuFirmware it follows.

#include <QMetaObject>
#include <QString>

class DfuFirmware;

class UpdatePhases {
public:
    explicit UpdatePhases(const DfuFirmware &firmware);
    ~UpdatePhases();
    UpdatePhases(const UpdatePhases &) = delete;
    UpdatePhases &operator=(const UpdatePhases &) = delete;

    // The last phase announced ("Writing firmware..."); "Done" is no phase.
    const QString &phase() const { return phase_; }
    // The block count of the image: the maximum set for the writing phase; 0
    // when the update did not get that far.
    int blocks() const { return blocks_; }

private:
    QString phase_;
    int blocks_ = 0;
    bool writing_ = false;
    QMetaObject::Connection messages_;
    QMetaObject::Connection maxima_;
};
