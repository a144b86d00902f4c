#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace wobblefen::test {

// A listening socket of the test's own on 127.0.0.1 and a free port: what it accepts is read only
// when the test reads it.
inline int listenOnLoopback(int backlog, quint16& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

// A client socket of the test's own, never read through Qt: nothing it is sent stays in this
// process unless it is read. `receiveBuffer`: a small one keeps the kernel from taking in a whole
// answer for the client.
class PlainClient {
public:
    PlainClient(quint16 port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~PlainClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // What the kernel took of `bytes` now.
    qint64 send(QByteArrayView bytes) {
        const ssize_t sent = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            sendingFailed = true;
        return sent < 0 ? 0 : sent;
    }
    void sendAll(const QByteArray& bytes) {
        qint64 done = 0;
        QElapsedTimer clock;
        clock.start();
        while (done < bytes.size() && clock.elapsed() < 30000) {
            done += send(QByteArrayView(bytes).sliced(done));
            if (done < bytes.size())
                QTest::qWait(1);
        }
    }
    void shutDownSending() { ::shutdown(m_fd, SHUT_WR); }
    // Reads what has come, at most `most` bytes; false once the server has closed (or reset).
    bool receive(qint64 most = std::numeric_limits<qint64>::max()) {
        char buffer[64 * 1024];
        while (most > 0) {
            const ssize_t got = ::recv(m_fd, buffer, size_t(qMin<qint64>(most, sizeof buffer)), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            if (got < 0)
                return true;
            received.append(buffer, got);
            most -= got;
        }
        return true;
    }
    // Reads until the server closes; false when it did not within the time.
    bool receiveToEnd(int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !receive(); }, timeoutMs);
    }

    QByteArray received;
    // The server has closed the connection for good (or reset it) while the client was sending.
    bool sendingFailed = false;

private:
    int m_fd = -1;
};

} // namespace wobblefen::test
