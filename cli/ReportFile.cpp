#include "cli/ReportFile.h"

#include <QFile>
#include <QJsonDocument>

bool ReportFile::check(QString *reason) const
{
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *reason = QStringLiteral("Cannot append to the report %1: %2").arg(path_, file.errorString());
    return false;
}

bool ReportFile::append(const QJsonObject &object, QString *reason) const
{
    QFile file(path_);
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // One write per line in append mode, so that lines of several programs
    // writing the same report do not interleave within a line.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() && file.flush())
        return true;
    *reason = QStringLiteral("Cannot append to the report %1: %2").arg(path_, file.errorString());
    return false;
}
