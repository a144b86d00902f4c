#pragma once

#include <QFile>

#include <unistd.h>

namespace wobblefen::test {

// The address sanitizer holds freed memory back, so resident memory says little under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

// A process's resident memory in bytes (0 where /proc cannot be read).
inline qint64 residentOf(const QString& process) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(process));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

inline qint64 residentOf(qint64 pid) {
    return residentOf(QString::number(pid));
}

// The most a process has been resident since it started, in bytes (0 where /proc cannot be read).
inline qint64 peakResidentOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// A process's address space in bytes (0 where /proc cannot be read).
inline qint64 addressSpaceOf(qint64 pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// The CPU time a process has spent so far, in clock ticks (0 where /proc cannot be read).
inline qint64 cpuTicksOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// This process's resident memory in bytes.
inline qint64 residentNow() {
    return residentOf(QStringLiteral("self"));
}

} // namespace wobblefen::test
