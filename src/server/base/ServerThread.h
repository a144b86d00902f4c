#pragma once

#include "core/Error.h"

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace wobblefen::server {

// The system would not start a thread: a limit on the tasks of the user or on the address space
// of the process was reached.
class ThreadStartError final : public Error {
public:
    explicit ThreadStartError(int code) : m_code(code) {}
    QString description() const override;

private:
    int m_code;
};

// A thread the server starts, on a stack of the size it needs. QThread only warns when the system
// will not make its thread, and its work then waits forever; a ServerThread that cannot start
// throws instead. The system's default stack (RLIMIT_STACK, 8 MiB of address space each) is far
// more than any of the server's threads uses.
class ServerThread {
public:
    // For threads that only wait, count and log.
    static constexpr std::size_t kSmallStack = 512 * 1024;
    // For database connections and the work handed off the event loop (SQLite, libpq, image and
    // audio codecs): several times what they were seen to use.
    static constexpr std::size_t kWorkStack = 2 * 1024 * 1024;

    ServerThread() = default;
    // Runs `body` on a new thread named `name` (the system keeps 15 bytes of it). Throws
    // ThreadStartError.
    ServerThread(const char* name, std::size_t stackBytes, std::function<void()> body);
    // Waits for a thread that was neither joined nor detached.
    ~ServerThread();
    ServerThread(ServerThread&& other) noexcept;
    ServerThread& operator=(ServerThread&& other) noexcept;
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // OpenSSL frees its state in an exit handler by default, under any of the server's threads
    // still ending then (work threads run detached; a server kept until exit ends its threads after
    // the handlers): such a thread's own OpenSSL state is then lost, or freed while in use. Called
    // before the process first uses OpenSSL, this leaves it all to the end of the process.
    static void keepOpenSslThroughExit();

    bool joinable() const { return m_joinable; }
    void join();
    // The thread goes on alone and frees its stack when it ends.
    void detach();

private:
    pthread_t m_thread{};
    bool m_joinable = false;
};

} // namespace wobblefen::server
