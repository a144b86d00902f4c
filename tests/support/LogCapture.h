#pragma once

#include <QString>
#include <QStringList>

namespace wobblefen::test {

// Collects the app's "rurez: " log lines while alive (other Qt messages pass through).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();
};

} // namespace wobblefen::test
