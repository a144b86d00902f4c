#include "app/QuitOnSignal.h"

#include "core/Log.h"

#include <QAction>
#include <QMetaObject>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace wobblefen {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// SIGHUP when the program was started ignoring it (nohup): it stays ignored.
bool g_hangUpIgnored = false;

// Read end, write end; -1 while no QuitOnSignal lives.
int g_pipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    // A full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        if (signal != SIGHUP || !g_hangUpIgnored)
            sigaction(signal, &action, nullptr);
}

} // namespace

QuitOnSignal::QuitOnSignal(QAction* quit) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        rurezLog(QStringLiteral("quitting on a signal is not available"));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    // The reading end blocks: the thread sleeps until a signal or the end.
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);
    const int readEnd = g_pipe[0];
    struct sigaction hangUp {};
    g_hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    // The action outlives the thread, which the destructor joins.
    m_thread = std::thread([readEnd, quit] {
        char byte = 0;
        for (;;) {
            const ssize_t read = ::read(readEnd, &byte, 1);
            if (read == 1) {
                QMetaObject::invokeMethod(quit, &QAction::trigger, Qt::QueuedConnection);
            } else if (read == 0 || errno != EINTR) {
                return; // the write end closed: the app is ending
            }
        }
    });
    setHandler(onSignal);
}

QuitOnSignal::~QuitOnSignal() {
    if (g_pipe[1] < 0)
        return;
    setHandler(SIG_IGN);
    ::close(g_pipe[1]);
    g_pipe[1] = -1;
    if (m_thread.joinable())
        m_thread.join();
    ::close(g_pipe[0]);
    g_pipe[0] = -1;
}

} // namespace wobblefen
