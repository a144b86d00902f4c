#pragma once

// What an action costs the GUI thread: the longest it went without serving a 5 ms timer, and the
// longest it went without sleeping, as the system saw it.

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

#include <unistd.h>

namespace wobblefen::test {

// Starts `action` from the event loop and runs the loop until `done` (or `timeoutMs`); gives the
// longest time it went without serving a 5 ms timer, `action` included.
inline qint64 longestStall(const std::function<void()>& action, const std::function<bool()>& done,
                           int timeoutMs) {
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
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
// and the event loop's own timers cannot tell.
class BusyWatch {
public:
    BusyWatch() : m_stat(QStringLiteral("/proc/self/task/%1/stat").arg(gettid()).toStdString()) {
        m_thread = std::thread([this] {
            QElapsedTimer clock;
            clock.start();
            std::optional<qint64> busySince;
            while (!m_stop.load()) {
                const bool running = isRunning();
                const qint64 now = clock.elapsed();
                if (running && !busySince)
                    busySince = now;
                if (!running)
                    busySince.reset();
                if (busySince)
                    m_longest.store(std::max(m_longest.load(), now - *busySince));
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
    qint64 longest() const { return m_longest.load(); }

private:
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
    std::atomic<qint64> m_longest{0};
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
