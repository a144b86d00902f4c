#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

namespace wobblefen::test {

// Pings a window of another program the way a window manager does (_NET_WM_PING), from a thread
// and an X connection of its own, one ping as soon as the last was answered, and keeps the
// longest a ping waited for its answer: the longest stretch that program's event loop left the
// window system unanswered. A window manager offers to kill a program after a few seconds of it.
class WindowManagerPing {
public:
    // Starts pinging the X window `window` (of the X server in DISPLAY).
    explicit WindowManagerPing(unsigned long window);
    ~WindowManagerPing();

    // Waits up to `ms` until a ping sent after this call is answered, then forgets the waits so
    // far; whether one was.
    bool settle(int ms);
    // Stops pinging; the longest wait, in milliseconds, counting a ping still unanswered for as
    // long as it waited so far. -1 when no ping was ever answered.
    qint64 stop();

private:
    void pinging(unsigned long window);

    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_longest{-1};
    std::atomic<qint64> m_answered{0};
    std::atomic<bool> m_forget{false};
    std::thread m_thread;
};

} // namespace wobblefen::test
