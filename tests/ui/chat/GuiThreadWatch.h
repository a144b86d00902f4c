#pragma once

// What an action costs the GUI thread: the longest it went without serving a 5 ms timer, and the
// longest it went without sleeping, as the system saw it; neither counts the other programs' turns.

#include "ui/kit/PasteGuarded.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace wobblefen::test {

// The calling thread's own time: the wall clock less the time the thread stood ready to run while
// the system gave its core to others. On a busy machine the other programs' turns would otherwise
// count as the thread's; time it spent working or blocked (waiting on a file, a lock) still counts.
class OwnTime {
public:
    void start() {
        m_wall.start();
        m_waitedNs = waitedNs();
    }
    // Milliseconds since start().
    qint64 elapsed() const {
        const qint64 waitedMs = (waitedNs() - m_waitedNs) / 1'000'000;
        return std::max<qint64>(0, m_wall.elapsed() - waitedMs);
    }
    qint64 restart() {
        const qint64 ms = elapsed();
        start();
        return ms;
    }

    // The time the calling thread has spent ready to run but not running, in nanoseconds (the second
    // field of its schedstat).
    static qint64 waitedNs() {
        std::ifstream stat("/proc/thread-self/schedstat");
        long long onCpu = 0;
        long long waiting = 0;
        stat >> onCpu >> waiting;
        return waiting;
    }

private:
    QElapsedTimer m_wall;
    qint64 m_waitedNs = 0;
};

// Starts `action` from the event loop and runs the loop until `done` (or `timeoutMs`); gives the
// longest time it went without serving a 5 ms timer, `action` included, in the GUI thread's own
// time (OwnTime).
inline qint64 longestStall(const std::function<void()>& action, const std::function<bool()>& done,
                           int timeoutMs) {
    QEventLoop loop;
    QElapsedTimer clock;
    OwnTime sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, sinceTick.restart());
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    clock.start();
    sinceTick.start();
    tick.start();
    QTimer::singleShot(0, &loop, action);
    loop.exec();
    return longest;
}

// The longest the GUI thread went without sleeping while it lived, as the system saw it: another
// thread reads the GUI thread's state every 2 ms. A step that is quick by itself but slower than
// the frames that bring it (a drag of the panel's edge) keeps the thread busy from frame to frame,
// and the event loop's own timers cannot tell. The stretch is counted in the CPU time the GUI
// thread used in it: the system counts a thread waiting for a core as running too, and on a busy
// machine the time taken would count the other programs' turns.
class BusyWatch {
public:
    BusyWatch() : m_stat(QStringLiteral("/proc/self/task/%1/stat").arg(gettid()).toStdString()) {
        clockid_t guiCpu{};
        pthread_getcpuclockid(pthread_self(), &guiCpu);
        m_thread = std::thread([this, guiCpu] {
            std::optional<qint64> busySinceUs;
            while (!m_stop.load()) {
                const bool running = isRunning();
                const qint64 cpuUs = cpuMicroseconds(guiCpu);
                if (running && !busySinceUs)
                    busySinceUs = cpuUs;
                if (!running)
                    busySinceUs.reset();
                if (busySinceUs)
                    m_longestUs.store(std::max(m_longestUs.load(), cpuUs - *busySinceUs));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~BusyWatch() {
        m_stop.store(true);
        m_thread.join();
    }
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;
    // In milliseconds of the GUI thread's CPU time.
    qint64 longest() const { return m_longestUs.load() / 1000; }

private:
    static qint64 cpuMicroseconds(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    }

    bool isRunning() const {
        std::ifstream stat(m_stat);
        std::string line;
        std::getline(stat, line);
        // The state follows the name in parentheses.
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
    }

    std::string m_stat;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longestUs{0};
    std::thread m_thread;
};

// The longest the window went without answering a 5 ms timer, and without sleeping.
struct GuiCost {
    qint64 stall = 0;
    qint64 busy = 0;
};

inline GuiCost costOf(const std::function<void()>& action, const std::function<bool()>& done,
                      int timeoutMs = 60'000) {
    BusyWatch busy;
    const qint64 stall = longestStall(action, done, timeoutMs);
    return {stall, busy.longest()};
}

// Quiet after `done` for longer than a field waits to wrap a long paragraph at a new width: the
// last slices, layouts and paints are in.
inline std::function<bool()> settled(std::function<bool()> done) {
    auto quiet = std::make_shared<QElapsedTimer>();
    return [done = std::move(done), quiet] {
        if (!done()) {
            quiet->invalidate();
            return false;
        }
        if (!quiet->isValid())
            quiet->start();
        return quiet->elapsed() >= kRewrapRestMs + 150;
    };
}

} // namespace wobblefen::test
