#pragma once
// What the server benchmarks share: a monotonic clock in nanoseconds, threads with event loops for
// the clients, percentiles, and a process's CPU time and memory as /proc tells them.
#include <QFile>
#include <QList>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace wobblefen::bench {

inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Threads that each run an event loop, for objects moved onto them.
class ThreadPool {
public:
    static constexpr int kThreads = 4;

    ThreadPool() {
        for (auto& thread : m_threads) {
            thread = std::make_unique<QThread>();
            thread->start();
        }
    }
    ~ThreadPool() {
        for (auto& thread : m_threads) {
            thread->quit();
            thread->wait();
        }
    }
    QThread* at(int i) { return m_threads[size_t(i % kThreads)].get(); }

private:
    std::array<std::unique_ptr<QThread>, kThreads> m_threads;
};

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// User and system CPU time of a process so far, in seconds, and its parent's id.
inline std::pair<double, qint64> cpuOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return {double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
                double(sysconf(_SC_CLK_TCK)),
            fields.value(1).toLongLong()};
}

// A memory figure of a process in KiB: "VmRSS:" (resident now) or "VmHWM:" (its peak).
inline qint64 residentKiB(qint64 pid, const char* field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace wobblefen::bench
