#pragma once

#include <QByteArray>
#include <QFile>

namespace wobblefen::test {

// A figure of this process's memory from /proc/self/status in bytes: "VmRSS:" (resident now) or
// "VmHWM:" (its peak since the last reset); -1 where it cannot be read.
inline qint64 processMemoryBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts the peak ("VmHWM:") over from the resident memory of now.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace wobblefen::test
