#include "ThreadedModelPeer.h"

#include "server/TlsCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace wobblefen::test {

namespace {

SSL_CTX* context(void* raw) {
    return static_cast<SSL_CTX*>(raw);
}

// One accepted connection, plain or TLS, read and written with blocking calls.
class Link {
public:
    Link(int socket, SSL_CTX* tls) : m_socket(socket) {
        if (!tls)
            return;
        m_ssl = SSL_new(tls);
        SSL_set_fd(m_ssl, socket);
        if (SSL_accept(m_ssl) != 1)
            m_broken = true;
    }
    ~Link() {
        if (m_ssl)
            SSL_free(m_ssl);
        ::close(m_socket);
    }

    bool broken() const { return m_broken; }

    qint64 read(char* into, qint64 size) {
        if (m_ssl) {
            const int n = SSL_read(m_ssl, into, int(size));
            return n > 0 ? n : -1;
        }
        const ssize_t n = ::recv(m_socket, into, size_t(size), 0);
        return n > 0 ? n : -1;
    }

    bool write(const QByteArray& bytes) {
        qint64 at = 0;
        while (at < bytes.size()) {
            const qint64 n =
                m_ssl ? SSL_write(m_ssl, bytes.constData() + at, int(bytes.size() - at))
                      : ::send(m_socket, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }

    // Sends close_notify; true when the client's own came back before it closed or went silent
    // for `waitMs`.
    bool closeNotify(int waitMs) {
        if (!m_ssl)
            return false;
        if (SSL_shutdown(m_ssl) == 1)
            return true;
        if (waitMs <= 0)
            return false;
        pollfd watch{m_socket, POLLIN, 0};
        while (::poll(&watch, 1, waitMs) > 0) {
            const int done = SSL_shutdown(m_ssl);
            if (done == 1)
                return true;
            if (done < 0 && SSL_get_error(m_ssl, done) != SSL_ERROR_WANT_READ)
                return false;
        }
        return false;
    }

    void reset() {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }

    void finThenReset() {
        reset();
        ::shutdown(m_socket, SHUT_WR);
        // As the interpreter's few steps between the two calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Waits until the client's kernel has taken all that was written, then as long again as a busy
    // client may take to read it: a reset throws away what the client has not read.
    void waitUntilSent() {
        for (int i = 0; i < 1000; ++i) {
            int unsent = 0;
            if (::ioctl(m_socket, TIOCOUTQ, &unsent) != 0 || unsent == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Waits until the client closes or `stopping` is set.
    void waitForClient(const std::atomic<bool>& stopping) {
        char byte;
        pollfd watch{m_socket, POLLIN, 0};
        while (!stopping.load()) {
            if (::poll(&watch, 1, 100) > 0 && ::recv(m_socket, &byte, 1, MSG_PEEK) <= 0)
                return;
        }
    }

private:
    int m_socket;
    SSL* m_ssl = nullptr;
    bool m_broken = false;
};

QByteArray head(const ThreadedModelPeer::Answer& answer) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    switch (answer.framing) {
    case ThreadedModelPeer::Framing::contentLength:
        head += "Content-Length: " +
                QByteArray::number(answer.body.size() + answer.repeated.size() * answer.repeat) + "\r\n";
        break;
    case ThreadedModelPeer::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case ThreadedModelPeer::Framing::closeDelimited:
        head += "Connection: close\r\n";
        break;
    }
    return head + "\r\n";
}

QByteArray framed(const QByteArray& bytes, ThreadedModelPeer::Framing framing) {
    if (framing != ThreadedModelPeer::Framing::chunked || bytes.isEmpty())
        return bytes;
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

qint64 announcedLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            return line.mid(15).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

ThreadedModelPeer::ThreadedModelPeer(Transport transport, Answer answer)
    : m_transport(transport), m_answer(std::move(answer)) {
    if (m_transport == Transport::tls) {
        const QString key = m_folder.filePath(QStringLiteral("key.pem"));
        writeSelfSignedCertificate(certificatePath(), key);
        SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(tls, certificatePath().toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(tls, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        m_context = tls;
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(m_listener, 8);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ThreadedModelPeer::~ThreadedModelPeer() {
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    const int active = m_active.exchange(-1);
    if (active >= 0)
        ::shutdown(active, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
    if (m_context)
        SSL_CTX_free(context(m_context));
}

QUrl ThreadedModelPeer::baseURL() const {
    const char* scheme = m_transport == Transport::tls ? "https" : "http";
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/v1").arg(QLatin1String(scheme)).arg(m_port));
}

void ThreadedModelPeer::serve() {
    while (!m_stopping.load()) {
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            return;
        m_active = socket;
        ++m_connections;
        if (m_stopping.load()) {
            ::close(socket);
            return;
        }
        answer(socket);
        m_active = -1;
    }
}

void ThreadedModelPeer::answer(int socket) {
    Link link(socket, m_transport == Transport::tls ? context(m_context) : nullptr);
    if (link.broken())
        return;
    // The request: its head, then as many body bytes as it announced.
    QByteArray request;
    char buffer[16384];
    qsizetype headEnd = -1;
    while ((headEnd = request.indexOf("\r\n\r\n")) < 0) {
        const qint64 n = link.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, n);
    }
    const qint64 length = announcedLength(request.left(headEnd));
    while (request.size() - headEnd - 4 < length) {
        const qint64 n = link.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, n);
    }
    ++m_requests;

    const Framing framing = m_answer.framing;
    bool written = link.write(head(m_answer)) && link.write(framed(m_answer.body, framing));
    const QByteArray piece = framed(m_answer.repeated, framing);
    for (qint64 i = 0; written && i < m_answer.repeat && !m_stopping.load(); ++i)
        written = link.write(piece);
    if (written && framing == Framing::chunked &&
        (m_answer.endsAtNextRequest ||
         (m_answer.ending != Ending::reset && m_answer.ending != Ending::finThenReset &&
          m_answer.ending != Ending::silence)))
        written = link.write("0\r\n\r\n");
    if (!written)
        return;
    if (m_answer.endsAtNextRequest) {
        if (m_answer.endsHalfwayThrough) {
            // Read as it comes, so that the client goes on writing until the end meets it.
            QByteArray next;
            qsizetype half = -1;
            while (half < 0 || next.size() < half) {
                const qint64 n = link.read(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                next.append(buffer, n);
                if (const qsizetype end = next.indexOf("\r\n\r\n"); half < 0 && end >= 0)
                    half = end + 4 + announcedLength(next.left(end)) / 2;
            }
        } else {
            QByteArray next;
            while (!next.contains("\r\n\r\n")) {
                const qint64 n = link.read(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                next.append(buffer, n);
            }
            if (!m_answer.startOfNextAnswer.isEmpty()) {
                // Read by the request's close: the body of a request the client sends is short.
                if (!link.write(m_answer.startOfNextAnswer))
                    return;
                link.waitUntilSent();
            }
        }
        if (m_answer.ending == Ending::reset)
            link.reset();
        else
            link.closeNotify(0);
        return;
    }
    switch (m_answer.ending) {
    case Ending::close:
        link.closeNotify(0);
        break;
    case Ending::reset:
        // Once the client has had time to read what came, or the reset may take it away unread.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        link.reset();
        break;
    case Ending::finThenReset:
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        link.finThenReset();
        break;
    case Ending::closeWithoutNotify:
        break;
    case Ending::closeNotifyThenWait:
        if (link.closeNotify(60000))
            ++m_closeNotifyAnswers;
        break;
    case Ending::silence:
        link.waitForClient(m_stopping);
        break;
    }
}

} // namespace wobblefen::test
