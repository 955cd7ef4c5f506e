#pragma once
// Captures Qt's debug output while it lives, one string per message, so that
// tests can check the log lines an operation writes.

#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear();

private:
    QtMessageHandler previous_;
};
