#include "platform/linux/DisplayProbes.h"

#include <QFile>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace wobblefen {

namespace {

// Runs `probe` in a child process and waits at most `deadline` for its answer. A display that
// accepts a connection and never answers (a stopped server) would hold the probe, and with it the
// start, forever; the child holding it is killed instead, and that counts as no answer.
template <typename Probe> bool answersWithin(std::chrono::milliseconds deadline, const Probe& probe) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipe[0]);
        const char answer = probe() ? 1 : 0;
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], &answer, 1);
        ::_exit(0);
    }
    ::close(pipe[1]);
    pollfd ready{pipe[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::chrono::milliseconds left;
    int polled;
    do {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        polled = ::poll(&ready, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    } while (polled < 0 && errno == EINTR && left.count() > 0);
    char answer = 0;
    const bool answered = polled > 0 && ::read(pipe[0], &answer, 1) == 1;
    ::close(pipe[0]);
    // Still waiting on the display; one that answered is ending by itself.
    if (!answered)
        ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return answer == 1;
}

bool x11Connects(const QByteArray& display) {
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    // Never null: a failed connection is an error object that must be disconnected too.
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

bool readAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// Connects and asks the compositor for one round trip: wl_display (object 1) sync (request 0)
// with a new callback object 2, answered by that callback's done (event 0). A socket that
// accepts and never answers leaves this waiting.
bool waylandRoundTrips(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answers = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        constexpr uint32_t kDisplay = 1;
        constexpr uint32_t kCallback = 2;
        const uint32_t sync[3] = {kDisplay, (12u << 16) | 0u, kCallback};
        if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == ssize_t(sizeof sync)) {
            // Events are a sender id, then the size (upper half) and the opcode (lower half).
            uint32_t header[2];
            char body[4096];
            while (readAll(fd, header, sizeof header)) {
                const size_t size = header[1] >> 16;
                if (size < sizeof header || size - sizeof header > sizeof body ||
                    !readAll(fd, body, size - sizeof header))
                    break;
                if (header[0] == kCallback && (header[1] & 0xffffu) == 0) {
                    answers = true;
                    break;
                }
            }
        }
    }
    ::close(fd);
    return answers;
}

} // namespace

bool x11DisplayAnswers(const QString& name, std::chrono::milliseconds deadline) {
    const QByteArray display = name.toLocal8Bit();
    return answersWithin(deadline, [&] { return x11Connects(display); });
}

bool waylandSocketAnswers(const QString& path, std::chrono::milliseconds deadline) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return answersWithin(deadline, [&] { return waylandRoundTrips(address); });
}

} // namespace wobblefen
