#pragma once
// --report FILE: one JSON object per line, appended per node, so that a
// workshop can trace what went into which node across runs. Each line is
// written and flushed on its own, so a run that is cut short loses no line
// it wrote.

#include <QJsonObject>
#include <QString>

class ReportFile {
public:
    // path empty: no report.
    explicit ReportFile(QString path) : path_(std::move(path)) {}

    bool enabled() const { return !path_.isEmpty(); }
    // Whether the file can be appended to (created when missing); the reason
    // when it cannot. Checked before any node is touched.
    bool check(QString *reason) const;
    // Appends object as one line; false with *reason set when it cannot.
    bool append(const QJsonObject &object, QString *reason) const;

private:
    QString path_;
};
