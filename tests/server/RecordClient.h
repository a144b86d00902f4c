#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace wobblefen::test {

// A client on a blocking socket of its own, plain or TLS through OpenSSL over memory buffers, so
// that the test decides which bytes go out in which segment: records no ordinary client sends (a
// stream of key updates), records spoilt on purpose, a request and a bad record together. Its calls
// block within their time, so it runs in a thread of its own or against a server in another process.
class RecordClient {
public:
    // `sendTimeoutMs`: how long a send waits for the server to take something; `receiveBuffer`: a
    // small one keeps the kernel from taking in much for a client that reads nothing.
    RecordClient(quint16 port, const char* from, bool tls, int sendTimeoutMs = 5000, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval wait{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
        if (!tls)
            return;
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        m_ssl = SSL_new(m_context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);
        SSL_set_bio(m_ssl, in, out);
        SSL_set_connect_state(m_ssl);
        m_in = in;
        m_out = out;
    }
    ~RecordClient() {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_context)
            SSL_CTX_free(m_context);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RecordClient(const RecordClient&) = delete;
    RecordClient& operator=(const RecordClient&) = delete;

    bool tls() const { return m_ssl != nullptr; }

    // Connected and, over TLS, the handshake done within the time.
    bool open(int timeoutMs = 10000) {
        if (!m_connected)
            return false;
        if (!m_ssl)
            return true;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            ERR_clear_error();
            const int done = SSL_do_handshake(m_ssl);
            const int kind = done == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, done);
            ERR_clear_error();
            if (!send(drained()))
                return false;
            if (done == 1)
                return true;
            if (kind != SSL_ERROR_WANT_READ || !takeIn(int(timeoutMs - clock.elapsed())))
                return false;
        }
    }

    // The bytes that carry `plain` to the server: records over TLS, itself otherwise.
    QByteArray seal(const QByteArray& plain) {
        if (!m_ssl)
            return plain;
        for (qsizetype at = 0; at < plain.size();) {
            ERR_clear_error();
            const int written = SSL_write(m_ssl, plain.constData() + at, int(plain.size() - at));
            ERR_clear_error();
            if (written <= 0)
                break;
            at += written;
        }
        return drained();
    }
    // One record carrying `plain` whose integrity check fails at the server.
    QByteArray spoilt(const QByteArray& plain) {
        QByteArray record = seal(plain);
        record[record.size() - 1] = char(record[record.size() - 1] ^ 0x5a);
        return record;
    }
    // A TLS 1.3 KeyUpdate, asking the server for one back or not.
    QByteArray keyUpdate(bool requested) {
        ERR_clear_error();
        SSL_key_update(m_ssl, requested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED);
        SSL_do_handshake(m_ssl);
        ERR_clear_error();
        return drained();
    }

    // Sends it all; false once the server has gone or took nothing for the send timeout (errno
    // EAGAIN then).
    bool send(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t sent =
                ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }
    // What the server sends within the time, up to one answer whole (framed by its Content-Length)
    // or the end of the connection; empty when nothing came.
    QByteArray answer(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!wholeAnswer() && !ended) {
            const int left = int(timeoutMs - clock.elapsed());
            if (left <= 0)
                break;
            if (!m_ssl) {
                char buffer[16 * 1024];
                pollfd ready{m_fd, POLLIN, 0};
                if (::poll(&ready, 1, left) <= 0)
                    break;
                const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (got > 0)
                    received.append(buffer, got);
                else
                    ended = true;
                continue;
            }
            char buffer[16 * 1024];
            ERR_clear_error();
            const int got = SSL_read(m_ssl, buffer, sizeof buffer);
            const int kind = got > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, got);
            ERR_clear_error();
            send(drained());
            if (got > 0)
                received.append(buffer, got);
            else if (kind != SSL_ERROR_WANT_READ || !takeIn(left))
                ended = ended || kind != SSL_ERROR_WANT_READ;
        }
        return received;
    }
    // The status of the answer that came whole, or 0.
    int status() const { return wholeAnswer() ? received.mid(9, 3).toInt() : 0; }
    // Waits for the server to end the connection (a close or a reset): whether it did in the time.
    bool waitClosed(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int left = int(timeoutMs - clock.elapsed());
            pollfd ready{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, left) <= 0)
                return false;
            char buffer[16 * 1024];
            if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
    }
    void finish() { ::shutdown(m_fd, SHUT_WR); }
    // Drops the connection with a reset.
    void reset() {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        ::close(std::exchange(m_fd, -1));
    }
    int descriptor() const { return m_fd; }

    QByteArray received;
    bool ended = false;

private:
    QByteArray drained() {
        QByteArray bytes;
        if (!m_out)
            return bytes;
        char buffer[16 * 1024];
        for (int got; (got = BIO_read(m_out, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, got);
        return bytes;
    }
    // Hands the session what came from the server; false when nothing came in the time, or the end.
    bool takeIn(int timeoutMs) {
        pollfd ready{m_fd, POLLIN, 0};
        if (timeoutMs <= 0 || ::poll(&ready, 1, timeoutMs) <= 0)
            return false;
        char buffer[16 * 1024];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ended = true;
            return false;
        }
        BIO_write(m_in, buffer, int(got));
        return true;
    }
    bool wholeAnswer() const {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (!received.startsWith("HTTP/1.1 ") || headEnd < 0)
            return false;
        const QByteArray head = received.left(headEnd).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
        return received.size() >= headEnd + 4 + length;
    }

    int m_fd = -1;
    bool m_connected = false;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
};

// The server binary on 127.0.0.1 over a fresh SQLite database, plain or with its own TLS (a
// certificate and key in PEM files), with these limits.
class ServerBinary {
public:
    ServerBinary(const QJsonObject& limits, const QString& certificate = {}, const QString& key = {}) {
        QJsonObject settings{
            {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), 0},
            {QStringLiteral("database"),
             QJsonObject{{QStringLiteral("path"), m_folder.filePath(QStringLiteral("server.sqlite"))}}},
            {QStringLiteral("limits"), limits}};
        if (!certificate.isEmpty())
            settings.insert(QStringLiteral("tls"), QJsonObject{{QStringLiteral("certificate"), certificate},
                                                               {QStringLiteral("key"), key}});
        QFile file(m_folder.filePath(QStringLiteral("settings.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
        file.close();
        // Its log in a file: a pipe nobody reads would stall it once full.
        m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("server.log")));
        m_process.start(QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                        {QStringLiteral("--config"), file.fileName()});
        static const QRegularExpression address(QStringLiteral("https?://127\\.0\\.0\\.1:(\\d+)/"));
        QByteArray printed;
        QTest::qWaitFor(
            [&] {
                printed += m_process.readAllStandardOutput();
                m_port = quint16(address.match(QString::fromUtf8(printed)).captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~ServerBinary() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    int openDescriptors() const {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(m_process.processId()))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    }
    QString log() const {
        QFile file(m_folder.filePath(QStringLiteral("server.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Whether it ended within the time.
    bool waitEnded(int timeoutMs) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace wobblefen::test
