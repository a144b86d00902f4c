#pragma once

#include <QByteArray>
#include <QStringBuilder>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace wobblefen::test {

// An answer read to its end, or to where the connection closed.
struct Answer {
    int status = 0;
    qint64 announced = -1;
    QByteArray body;
    bool retryAfter = false;
};

// One request on a connection of its own to the server on 127.0.0.1, blocking, for a thread of its
// own where Qt's sockets cannot go; every read gives up after 30 s.
inline Answer exchange(quint16 port, const QByteArray& request) {
    Answer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return answer;
    const timeval wait{30, 0};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray received;
    qsizetype headEnd = -1;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received.append(buffer.data(), n);
        if (headEnd < 0 && (headEnd = received.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = received.left(headEnd).toLower();
            const qsizetype at = head.indexOf("\r\ncontent-length:");
            answer.announced =
                at < 0 ? 0 : head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
            answer.status = head.startsWith("http/1.1 ") ? head.mid(9, 3).toInt() : 0;
            answer.retryAfter = head.contains("\r\nretry-after:");
        }
        if (headEnd >= 0 && received.size() - headEnd - 4 >= answer.announced)
            break;
    }
    ::close(fd);
    if (headEnd >= 0)
        answer.body = received.mid(headEnd + 4);
    return answer;
}

// A request that closes its connection after its answer.
inline QByteArray closingRequest(const QByteArray& method, const QByteArray& target, const QByteArray& bearer,
                                 const QByteArray& body = {}) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace wobblefen::test
