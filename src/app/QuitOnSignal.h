#pragma once

#include <thread>

class QAction;

namespace wobblefen {

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in the terminal the app was started from,
// that terminal closing; SIGHUP not when the app was started ignoring it, as under nohup) ask the
// app to quit as its Quit item does, so it ends through its event loop and what its stores still
// write is written. The handler only writes a byte to a pipe; a thread of its own sleeps on the
// pipe and hands the request to the GUI thread, whose event loop gets no descriptor more to poll.
// One per process.
class QuitOnSignal final {
public:
    // `quit` must outlive this object.
    explicit QuitOnSignal(QAction* quit);
    // Ignores the signals from then on and ends the thread: it goes as the app ends, and a request
    // to end that comes in its last steps asks for what is under way; by default it would kill the
    // app before it ended by itself.
    ~QuitOnSignal();
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    std::thread m_thread;
};

} // namespace wobblefen
