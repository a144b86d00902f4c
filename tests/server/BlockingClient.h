#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace wobblefen::test {

// A blocking HTTP/1.1 client on a connection of its own to the server on 127.0.0.1, for a thread
// of its own where Qt's sockets cannot go. Bodies are read through and dropped, so large answers
// cost the test nothing; every read gives up after a minute.
class BlockingClient {
public:
    explicit BlockingClient(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const timeval wait{60, 0};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
                          ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0))
            close();
    }
    ~BlockingClient() { close(); }
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    bool send(const QByteArray& bytes) {
        for (qsizetype sent = 0; m_fd >= 0 && sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                close();
                return false;
            }
            sent += n;
        }
        return m_fd >= 0;
    }

    // The status of the next answer and the length of its body, read through to its end by its
    // Content-Length (0 and 0 when the connection broke first).
    std::pair<int, qint64> next() {
        qsizetype headEnd;
        while ((headEnd = m_input.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return close();
        }
        const QByteArray head = m_input.left(headEnd).toLower();
        m_input.remove(0, headEnd + 4);
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        qint64 length =
            at < 0 ? 0 : head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
        const qint64 body = length;
        while (length > 0) {
            if (m_input.isEmpty() && !fill())
                return close();
            const qsizetype taken = qsizetype(qMin<qint64>(length, m_input.size()));
            m_input.remove(0, taken);
            length -= taken;
        }
        return {head.startsWith("http/1.1 ") ? head.mid(9, 3).toInt() : 0, body};
    }

    // Sends a request and reads its answer.
    std::pair<int, qint64> exchange(const QByteArray& request) {
        if (!send(request))
            return {0, 0};
        return next();
    }

private:
    std::pair<int, qint64> close() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        return {0, 0};
    }
    bool fill() {
        char buffer[64 * 1024];
        const ssize_t n = m_fd < 0 ? -1 : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_input.append(buffer, n);
        return true;
    }

    int m_fd;
    QByteArray m_input;
};

} // namespace wobblefen::test
