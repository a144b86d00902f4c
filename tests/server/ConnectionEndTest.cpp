// Every way the server ends a connection, plain and over TLS, through real sockets on 127.0.0.1:
// how the client sees the end (an orderly close, with TLS close_notify, or a reset for an answer
// that must not pass for whole), and that the server's log stays free of Qt's complaints about a
// descriptor watched after it closed.
#include "PlainClient.h"
#include "StorageHelpers.h"
#include "TlsCertificate.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace wobblefen;
using namespace wobblefen::test;

// Named, as the unity build puts this file in one unit with others.
namespace connection_ends {

constexpr qint64 kMiB = 1024 * 1024;

// Qt's own messages (not the server's "rurez: " lines) while alive.
class QtMessages {
public:
    QtMessages() { s_previous = qInstallMessageHandler(handle); }
    ~QtMessages() { qInstallMessageHandler(s_previous); }
    QStringList taken() {
        QMutexLocker lock(&s_mutex);
        return std::exchange(s_messages, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.startsWith(QStringLiteral("rurez: "))) {
            QMutexLocker lock(&s_mutex);
            s_messages << message;
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

// Like QTest::qWaitFor, but the server's events are handled every millisecond rather than every ten,
// so that a client in this thread sends as fast as the server takes it.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(1);
    }
    return true;
}

// How a connection ended, as its client saw it.
enum class End { open, closeNotify, fin, reset };

const char* nameOf(End end) {
    switch (end) {
    case End::open:
        return "still open";
    case End::closeNotify:
        return "close_notify";
    case End::fin:
        return "a close without close_notify";
    case End::reset:
        return "a reset";
    }
    return "?";
}

// A client on a socket of the test's own, plain or TLS through OpenSSL (which tells close_notify
// from a bare close), that never blocks: each call does what the socket allows now, so the server
// in this process runs meanwhile.
class EndClient {
public:
    // `receiveBuffer`: a small one keeps the kernel from taking in a whole answer for the client.
    EndClient(quint16 port, bool tls, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
        if (!tls)
            return;
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        m_ssl = SSL_new(m_context);
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_connect_state(m_ssl);
    }
    ~EndClient() {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_context)
            SSL_CTX_free(m_context);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    EndClient(const EndClient&) = delete;
    EndClient& operator=(const EndClient&) = delete;

    // Connected, and for TLS the handshake done, within the time.
    bool open(int timeoutMs = 10000) {
        return pumpUntil(
            [&] {
                pollfd ready{m_fd, POLLOUT, 0};
                if (::poll(&ready, 1, 0) <= 0)
                    return false;
                if (!m_ssl)
                    return true;
                const int done = SSL_do_handshake(m_ssl);
                ERR_clear_error();
                return done == 1;
            },
            timeoutMs);
    }
    // Sent as the socket takes it.
    void send(const QByteArray& bytes) {
        m_out += bytes;
        pump();
    }
    bool allSent() const { return m_sent == m_out.size(); }
    // Sends what it can and reads what came, at most `most` bytes; gives how the connection has
    // ended so far.
    End pump(qint64 most = std::numeric_limits<qint64>::max()) {
        while (end == End::open && m_sent < m_out.size()) {
            const qsizetype piece = qMin<qsizetype>(m_out.size() - m_sent, 256 * 1024);
            errno = 0;
            const int sent = m_ssl ? SSL_write(m_ssl, m_out.constData() + m_sent, int(piece))
                                   : int(::send(m_fd, m_out.constData() + m_sent, size_t(piece),
                                                MSG_NOSIGNAL | MSG_DONTWAIT));
            if (sent <= 0) {
                ERR_clear_error();
                break;
            }
            m_sent += sent;
        }
        char buffer[64 * 1024];
        while (end == End::open && most > 0) {
            errno = 0;
            const int room = int(qMin<qint64>(most, sizeof buffer));
            const int got =
                m_ssl ? SSL_read(m_ssl, buffer, room) : int(::recv(m_fd, buffer, size_t(room), 0));
            const int error = errno;
            if (got > 0) {
                received.append(buffer, got);
                most -= got;
                continue;
            }
            if (!m_ssl) {
                if (got == 0)
                    end = End::fin;
                else if (error == ECONNRESET)
                    end = End::reset;
                break;
            }
            const int kind = SSL_get_error(m_ssl, got);
            ERR_clear_error();
            if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
                break;
            end = kind == SSL_ERROR_ZERO_RETURN ? End::closeNotify
                  : error == ECONNRESET         ? End::reset
                                                : End::fin;
        }
        return end;
    }
    // Waits for the end, reading at most `most` bytes a millisecond; what it was.
    End waitEnd(int timeoutMs, qint64 most = std::numeric_limits<qint64>::max()) {
        pumpUntil([&] { return pump(most) != End::open; }, timeoutMs);
        return end;
    }
    // Sends close_notify (TLS) or ends its output (plain), and reads on.
    void endOutput() {
        if (m_ssl)
            SSL_shutdown(m_ssl);
        else
            ::shutdown(m_fd, SHUT_WR);
        ERR_clear_error();
    }
    // Ends its output the one way or the other: close_notify alone (TLS), a TCP half-close alone, or
    // both at once.
    enum class Farewell { closeNotify, closeNotifyAndFin, fin };
    void endOutput(Farewell farewell) {
        if (m_ssl && farewell != Farewell::fin)
            SSL_shutdown(m_ssl);
        ERR_clear_error();
        if (farewell != Farewell::closeNotify)
            ::shutdown(m_fd, SHUT_WR);
    }
    // Once it has ended: how the TCP connection under it ends (fin, reset, or open still), with
    // `bytesAfterEnd` counting whatever comes after the end the client saw.
    End tcpEnd(int timeoutMs) {
        End tcp = End::open;
        pumpUntil(
            [&] {
                char buffer[4096];
                const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                const int error = errno;
                if (got > 0)
                    bytesAfterEnd += got;
                else if (got == 0)
                    tcp = End::fin;
                else if (error == ECONNRESET)
                    tcp = End::reset;
                return tcp != End::open;
            },
            timeoutMs);
        return tcp;
    }
    // Drops the connection with a reset.
    void reset() {
        const linger resetOnClose{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        ::close(std::exchange(m_fd, -1));
    }

    QByteArray received;
    End end = End::open;
    qint64 bytesAfterEnd = 0;

private:
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    QByteArray m_out;
    qsizetype m_sent = 0;
};

// The model service the lanes go to: it reads nothing of what it is sent and, while `answers`,
// starts a streamed answer on every connection at once (with `answerBytes` more of it) and keeps it
// open until it resets them all.
class UnreadingModelService {
public:
    UnreadingModelService() {
        // The kernel takes in little for it.
        const int small = 4096;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener, 16);
        m_server.setSocketDescriptor(listener);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                // Its buffer full, the socket reads no more.
                socket->setReadBufferSize(1);
                if (!answers)
                    continue;
                const auto chunk = [](const QByteArray& event) -> QByteArray {
                    return QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n";
                };
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n" +
                              chunk("data: {\"choices\":[]}\n\n"));
                const QByteArray event =
                    "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(4000, 'w') + "\"}}]}\n\n";
                for (qint64 sent = 0; sent < answerBytes; sent += event.size())
                    socket->write(chunk(event));
                m_sockets.append(socket);
            }
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort())); }
    // Lane requests the server made of it: each once their body had come whole.
    int connections = 0;
    void resetAll() {
        for (QTcpSocket* socket : std::exchange(m_sockets, {})) {
            if (!socket)
                continue;
            const linger resetOnClose{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                         sizeof resetOnClose);
            socket->abort();
        }
    }

    bool answers = false;
    qint64 answerBytes = 0;

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};

struct CertificateFiles {
    CertificateFiles() { writeSelfSignedCertificate(certificate(), key()); }
    QString certificate() const { return folder.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return folder.filePath(QStringLiteral("key.pem")); }
    QTemporaryDir folder;
};

class ConnectionEndTest : public ::testing::TestWithParam<bool> {
protected:
    ConnectionEndTest()
        : backend({[this](server::ServerConfig& config) {
              if (GetParam()) {
                  config.tlsCertificatePath = files.certificate();
                  config.tlsKeyPath = files.key();
              }
              config.limits.idleTimeoutSeconds = 3;
              config.limits.headTimeoutSeconds = 2;
              config.limits.bodyTimeoutSeconds = 12;
              config.limits.maxBufferedBytes = 7 * kMiB;
              config.models.baseUrl = service.baseUrl();
              config.models.mainModel = QStringLiteral("up-main");
              config.models.apiKey = QStringLiteral("operator-key");
              config.models.requestsPerMinute = 1000;
          }}) {}

    quint16 port() { return backend.server().port(); }

    QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& headers = {},
                       const QByteArray& body = {}) const {
        QByteArray bytes = method + ' ' + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() + "\r\n" +
                           headers;
        if (!body.isEmpty())
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return bytes + "\r\n" + body;
    }

    // A lane request of about `size` bytes, whose body the service behind never takes whole: past
    // the 4 MiB or so the kernel takes toward it, the body stays in the server, charged to the budget.
    QByteArray laneRequest(qint64 size) const {
        const QByteArray start = "{\"messages\":[{\"role\":\"user\",\"content\":\"";
        const QByteArray end = "\"}]}";
        return request("POST", "/v1/chat/completions",
                       "X-Tarvo-Lane: main\r\nContent-Type: application/json\r\n",
                       start + QByteArray(size - start.size() - end.size(), 'z') + end);
    }

    // Another account's upload from another address, which needs the room a held lane body takes;
    // gives its status.
    int uploadNeedingRoom() {
        const TestAccount other = makeAccount(backend, QStringLiteral("subject-other"));
        EndClient upload(port(), GetParam(), "127.0.0.3");
        if (!upload.open())
            return 0;
        const QByteArray body(3 * kMiB, 'm');
        upload.send("PUT /v1/sync/memes/Cats/room.png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                    other.bearer() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                    body);
        pumpUntil([&] { return upload.pump() != End::open || upload.received.indexOf("\r\n\r\n") > 0; },
                  30000);
        return upload.received.mid(9, 3).toInt();
    }

    CertificateFiles files;
    UnreadingModelService service;
    BackendServer backend;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-ends"));
};

TEST_P(ConnectionEndTest, EachWayTheServerEndsAConnectionIsOrderlyOrAResetAndLeavesNoDescriptorWatched) {
    const bool tls = GetParam();
    // What an orderly close looks like to the client.
    const End orderly = tls ? End::closeNotify : End::fin;
    struct Case {
        const char* what;
        // Sends, and does whatever else ends the connection; gives the status the client was
        // answered (0: none is expected).
        std::function<void(EndClient&)> run;
        int status;
        // How the client sees the end; open: it ended the connection itself.
        End end;
    };
    const QList<Case> cases{
        {"an answer with Connection: close",
         [&](EndClient& client) { client.send(request("GET", "/v1/auth/me", "Connection: close\r\n")); }, 200,
         orderly},
        {"idle after an answer", [&](EndClient& client) { client.send(request("GET", "/v1/auth/me")); }, 200,
         orderly},
        {"a head that takes too long",
         [&](EndClient& client) { client.send("GET /v1/auth/me HTTP/1.1\r\nHost: 127"); }, 408, orderly},
        {"a body that trickles in past its deadline",
         [&](EndClient& client) {
             client.send(request("PUT", "/v1/sync/settings.json", "Content-Length: 100\r\n"));
             // A byte now and then keeps the connection from being idle.
             for (int i = 0; i < 60 && client.pump() == End::open && client.received.isEmpty(); ++i) {
                 client.send("x");
                 QTest::qWait(250);
             }
         },
         408, orderly},
        {"a head whose lines end in LF alone",
         [&](EndClient& client) { client.send("GET /v1/auth/me HTTP/1.1\nHost: 127.0.0.1\n\n"); }, 400,
         orderly},
        {"a request whose client then ends its output",
         [&](EndClient& client) {
             client.send(request("GET", "/v1/auth/me"));
             pumpUntil([&] { return client.pump() != End::open || client.allSent(); }, 5000);
             client.endOutput();
         },
         200, orderly},
        {"a held body refused before its answer began",
         [&](EndClient& client) {
             service.answers = false;
             const int asked = service.connections;
             client.send(laneRequest(6 * kMiB));
             // Held whole, the body waits for its answer (a busy machine may take a while to read it).
             EXPECT_TRUE(
                 pumpUntil([&] { return client.pump() != End::open || service.connections > asked; }, 30000));
             EXPECT_EQ(uploadNeedingRoom(), 200);
         },
         503, orderly},
        {"a held body refused after its answer began",
         [&](EndClient& client) {
             service.answers = true;
             client.send(laneRequest(6 * kMiB));
             pumpUntil([&] { return client.pump() != End::open || client.received.indexOf("\r\n\r\n") > 0; },
                       30000);
             EXPECT_EQ(uploadNeedingRoom(), 200);
         },
         200, End::reset},
        {"a client that resets during an answer",
         [&](EndClient& client) {
             service.answers = true;
             client.send(laneRequest(1000));
             pumpUntil([&] { return client.pump() != End::open || client.received.indexOf("\r\n\r\n") > 0; },
                       30000);
             client.reset();
         },
         200, End::open},
        {"a client that resets while idle",
         [&](EndClient& client) {
             client.send(request("GET", "/v1/auth/me"));
             pumpUntil([&] { return client.pump() != End::open || client.received.indexOf("\r\n\r\n") > 0; },
                       10000);
             client.reset();
         },
         200, End::open},
    };
    QtMessages messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int connectionsBefore = backend.server().connectionStats().connections;
        {
            EndClient client(port(), tls, "127.0.0.2");
            ASSERT_TRUE(client.open());
            QElapsedTimer clock;
            clock.start();
            c.run(client);
            if (c.end != End::open) {
                // Well within the timeouts and the linger of a closing connection.
                EXPECT_EQ(client.waitEnd(30000), c.end) << "it ended with " << nameOf(client.end);
                std::cout << "[ figures  ] " << (tls ? "TLS" : "plain") << ", " << c.what << ": "
                          << nameOf(client.end) << " after " << clock.elapsed() << " ms\n";
            }
            EXPECT_EQ(client.received.mid(9, 3).toInt(), c.status) << client.received.left(200).toStdString();
        }
        // The server lets go of the connection, and nothing watches its descriptor meanwhile.
        EXPECT_TRUE(pumpUntil(
            [&] { return backend.server().connectionStats().connections <= connectionsBefore; }, 15000));
        QTest::qWait(100);
        for (const QString& message : messages.taken())
            EXPECT_FALSE(message.contains(QStringLiteral("QSocketNotifier"))) << message.toStdString();
    }
}

// Bytes that do not compress, different for each `version`.
QByteArray memeBytes(qint64 size, int version);

// A client sends one or more requests ahead and ends its output at once, every way it can: each
// answer reaches it whole, small or large, and the connection then ends in order: over TLS with the
// server's close_notify (also in answer to the client's), then the TCP close.
TEST_P(ConnectionEndTest, RequestsSentAheadOfTheEndOfInputAreAllAnsweredWhole) {
    const bool tls = GetParam();
    using Farewell = EndClient::Farewell;
    // Larger than what the kernel's buffers take in, within the body budget.
    const QByteArray meme = memeBytes(6 * kMiB, 1);
    const QByteArray memePath = "/v1/sync/memes/Cats/ahead.png";
    {
        EndClient upload(port(), tls);
        ASSERT_TRUE(upload.open());
        upload.send(request("PUT", memePath, {}, meme));
        pumpUntil([&] { return upload.pump() != End::open || upload.received.indexOf("\r\n\r\n") > 0; },
                  30000);
        ASSERT_EQ(upload.received.mid(9, 3).toInt(), 200);
    }
    const QList<std::pair<const char*, Farewell>> farewells =
        tls ? QList<std::pair<const char*, Farewell>>{{"close_notify", Farewell::closeNotify},
                                                      {"close_notify and FIN", Farewell::closeNotifyAndFin},
                                                      {"FIN", Farewell::fin}}
            : QList<std::pair<const char*, Farewell>>{{"FIN", Farewell::fin}};
    for (const auto& [farewellName, farewell] : farewells) {
        for (const bool large : {false, true}) {
            for (const int count : {1, 3}) {
                SCOPED_TRACE(std::string(farewellName) + ", " + std::to_string(count) +
                             (large ? " large" : " small") + " answers");
                EndClient client(port(), tls, "127.0.0.2");
                ASSERT_TRUE(client.open());
                for (int i = 0; i < count; ++i)
                    client.send(large ? request("GET", memePath) : request("GET", "/v1/auth/me"));
                ASSERT_TRUE(pumpUntil([&] { return client.pump() != End::open || client.allSent(); }, 10000));
                client.endOutput(farewell);
                const End end = client.waitEnd(60000);
                EXPECT_EQ(end, tls ? End::closeNotify : End::fin) << "it ended with " << nameOf(end);
                if (end == End::closeNotify) {
                    EXPECT_EQ(client.tcpEnd(10000), End::fin);
                    EXPECT_EQ(client.bytesAfterEnd, 0);
                }
                // Each answer whole, one after another.
                qsizetype at = 0;
                int answered = 0;
                for (; answered < count; ++answered) {
                    const qsizetype headEnd = client.received.indexOf("\r\n\r\n", at);
                    if (headEnd < 0 || client.received.mid(at + 9, 3).toInt() != 200)
                        break;
                    const QByteArray head = client.received.mid(at, headEnd - at).toLower();
                    const qsizetype field = head.indexOf("content-length: ");
                    const qint64 length =
                        head.mid(field + 16, head.indexOf("\r\n", field) - field - 16).toLongLong();
                    if (field < 0 || client.received.size() < headEnd + 4 + length)
                        break;
                    if (large)
                        EXPECT_TRUE(client.received.mid(headEnd + 4, length) == meme);
                    at = headEnd + 4 + length;
                }
                EXPECT_EQ(answered, count)
                    << "of " << client.received.size() << " bytes, ended with " << nameOf(end);
                EXPECT_EQ(at, client.received.size());
            }
        }
    }
}

// Bytes that do not compress, different for each `version`.
QByteArray memeBytes(qint64 size, int version) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(((i + version) * 7919) >> 5);
    return bytes;
}

// A large answer read slowly through a small receive buffer, so that the server sends it as the
// client takes it, is cut while it goes out; the client sees a reset (after a part of the one
// version of a file it was sent), and the server serves on. Over TLS the cut came from inside Qt's
// own sending and took the server down.
TEST_P(ConnectionEndTest, AnAnswerCutWhileASlowReaderTakesItEndsWithAResetAndTheServerServesOn) {
    const bool tls = GetParam();
    const QByteArray target = "/v1/sync/memes/Cats/cut.png";
    // Within the body budget, which one download and one replacement take together.
    constexpr qint64 kSize = 6 * kMiB;
    // Gives the status of a request made on a connection of its own.
    const auto ask = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        EndClient client(port(), tls, "127.0.0.4");
        if (!client.open())
            return 0;
        client.send(request(method, path, {}, body));
        pumpUntil([&] { return client.pump() != End::open || client.received.indexOf("\r\n\r\n") > 0; },
                  30000);
        return client.received.mid(9, 3).toInt();
    };
    int version = 0;
    bool stopped = false;
    struct Case {
        const char* what;
        // Cuts the answer under way.
        std::function<void()> cut;
        int rounds;
        // A lane's answer rather than a download.
        bool lane = false;
        // The kernel may have taken the rest of the answer before the cut: then it is no cut, and
        // the connection may end in order, the answer whole.
        bool mayFinish = false;
    };
    const QList<Case> cases{
        {"the model service resets the lane's answer", [&] { service.resetAll(); }, 2, true},
        {"its file is replaced", [&] { EXPECT_EQ(ask("PUT", target, memeBytes(kSize, version + 1)), 200); },
         5},
        {"its file is deleted", [&] { EXPECT_EQ(ask("DELETE", target), 200); }, 3},
        {"its client stops reading past the idle timeout",
         [&] { QTest::qWait(backend.config().limits.idleTimeoutSeconds * 1000 + 1000); }, 1, false, true},
        {"the server stops",
         [&] {
             backend.server().stopServing();
             QTest::qWait(300);
             backend.stop();
             stopped = true;
         },
         1},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round + 1));
            const QByteArray stored = memeBytes(c.lane ? 0 : kSize, ++version);
            if (c.lane) {
                service.answers = true;
                service.answerBytes = 2 * kMiB;
            } else {
                ASSERT_EQ(ask("PUT", target, stored), 200);
            }
            EndClient client(port(), tls, "127.0.0.2", 16 * 1024);
            ASSERT_TRUE(client.open());
            client.send(c.lane ? laneRequest(1000) : request("GET", target));
            ASSERT_TRUE(pumpUntil(
                [&] { return client.pump(16 * 1024) != End::open || client.received.size() > 256 * 1024; },
                30000));
            c.cut();
            // Read on, a little at a time.
            const End end = client.waitEnd(60000, 64 * 1024);
            const qsizetype headEnd = client.received.indexOf("\r\n\r\n");
            ASSERT_GT(headEnd, 0) << "it ended with " << nameOf(client.end) << " after "
                                  << client.received.size() << " bytes";
            EXPECT_EQ(client.received.mid(9, 3).toInt(), 200);
            const QByteArray body = client.received.mid(headEnd + 4);
            // Only a whole answer may end as if it were whole.
            const bool finished = c.mayFinish && end == (tls ? End::closeNotify : End::fin) && body == stored;
            if (!finished)
                EXPECT_EQ(end, End::reset) << "it ended with " << nameOf(client.end) << " after "
                                           << body.size() << " bytes of the body";
            if (!c.lane && !finished) {
                EXPECT_LT(body.size(), kSize);
                EXPECT_TRUE(stored.startsWith(body))
                    << "a part of another version, " << body.size() << " bytes";
            }
            if (stopped)
                continue;
            EXPECT_EQ(ask("GET", "/v1/auth/me"), 200);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tls" : "Plain");
                         });

} // namespace connection_ends
