// Answers on a kept connection come as soon as the server has them, whatever their size and
// transport: none waits for the client's acknowledgement of what went before it, which a client's
// stack delays by 40 ms or more. The server binary on the test's engine, plain and over TLS, with
// blocking clients in the test's own thread over real sockets on 127.0.0.1. Each answer is timed
// beside the same answer to a client that acknowledges at once, which no such wait can touch, so a
// busy machine slows both alike.
#include "ServerProcess.h"
#include "TlsCertificate.h"

#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// One kept connection, plain or over TLS (with `tls`), whose every wait is bounded.
class KeptConnection {
public:
    // With `acknowledgeAtOnce` every read acknowledges what came at once, as a client that never
    // delays its acknowledgements would.
    KeptConnection(quint16 port, SSL_CTX* tls, bool acknowledgeAtOnce = false)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_acknowledgeAtOnce(acknowledgeAtOnce) {
        const timeval bound{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        if (tls) {
            m_ssl = SSL_new(tls);
            SSL_set_fd(m_ssl, m_fd);
            if (SSL_connect(m_ssl) != 1)
                return;
        }
        m_open = true;
    }
    ~KeptConnection() {
        if (m_ssl)
            SSL_free(m_ssl);
        ::close(m_fd);
    }
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // The status of the answer to `request` and its body (framed by its Content-Length); status 0
    // when the connection failed.
    std::pair<int, QByteArray> exchange(const QByteArray& request) {
        for (qsizetype sent = 0; m_open && sent < request.size();) {
            const qsizetype rest = request.size() - sent;
            const long n = m_ssl ? SSL_write(m_ssl, request.constData() + sent, int(rest))
                                 : ::send(m_fd, request.constData() + sent, size_t(rest), MSG_NOSIGNAL);
            m_open = n > 0;
            sent += qMax(0L, n);
        }
        qsizetype headEnd = -1;
        firstRead.clear();
        while (m_open && (headEnd = m_input.indexOf("\r\n\r\n")) < 0) {
            fill();
            if (firstRead.isEmpty())
                firstRead = m_input;
        }
        if (!m_open)
            return {0, {}};
        const QByteArray head = m_input.left(headEnd).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
        while (m_open && m_input.size() < headEnd + 4 + length)
            fill();
        if (!m_open)
            return {0, {}};
        const QByteArray body = m_input.mid(headEnd + 4, length);
        m_input.remove(0, headEnd + 4 + length);
        return {head.mid(9, 3).toInt(), body};
    }

    // What the first read of the last answer brought: over TLS, its first record.
    QByteArray firstRead;

private:
    void fill() {
        // The kernel drops back to delayed acknowledgements on its own, so it is asked before each read.
        if (m_acknowledgeAtOnce) {
            const int on = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        char buffer[64 * 1024];
        const long n =
            m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_input.append(buffer, n);
        else
            m_open = false;
    }

    int m_fd;
    bool m_acknowledgeAtOnce;
    SSL* m_ssl = nullptr;
    bool m_open = false;
    QByteArray m_input;
};

// Bytes that no compression shrinks.
QByteArray noise(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint64 state = 88172645463325252ULL;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = char(state);
    }
    return bytes;
}

class AnswerLatencyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
            const QString key = folder.filePath(QStringLiteral("key.pem"));
            writeSelfSignedCertificate(certificate, key);
            settings.insert(QStringLiteral("tls"), QJsonObject{{QStringLiteral("certificate"), certificate},
                                                               {QStringLiteral("key"), key}});
            tls.reset(SSL_CTX_new(TLS_client_method()));
            SSL_CTX_set_verify(tls.get(), SSL_VERIFY_NONE, nullptr);
        }
    }

    QByteArray request(const QByteArray& method, const QByteArray& target,
                       const QByteArray& body = {}) const {
        QByteArray text =
            method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n";
        if (method == "PUT")
            text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    QTemporaryDir folder;
    QJsonObject settings;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
};

// Each shape of answer 30 times over one kept connection, each time beside the same on a connection
// whose client acknowledges at once: the median of the differences far below the 40 ms a delayed
// acknowledgement costs. Memes and synced files stored whole, and those sent in pieces (the head
// before the first piece, and each piece's tail); answers made whole (a manifest) and a small store.
TEST_P(AnswerLatencyTest, AnswersOnAKeptConnectionNeverWaitForTheClientsAcknowledgement) {
    const bool overTls = GetParam();
    ServerProcess server(database.config(), {}, {}, settings);
    ASSERT_TRUE(server.waitServing(60000));

    struct Case {
        const char* what;
        QByteArray target;
        // Stored first and then fetched; none: a GET of what is there.
        qint64 size;
        // Each request stores it anew instead.
        bool store;
    };
    const QList<Case> cases{
        {"a 4 KiB meme", "/v1/sync/memes/Cats/small.png", 4 * 1024, false},
        {"a 40 KiB meme", "/v1/sync/memes/Cats/middle.png", 40 * 1024, false},
        {"a 300 KiB meme, in two pieces", "/v1/sync/memes/Cats/large.png", 300 * 1024, false},
        {"a 2 KiB synced file", "/v1/sync/settings.json", 2 * 1024, false},
        {"a 40 KiB synced file", "/v1/sync/memory.json", 40 * 1024, false},
        {"the memes' manifest", "/v1/sync/memes/manifest", 0, false},
        {"a store of a 2 KiB synced file", "/v1/sync/rules.json", 2 * 1024, true},
    };
    KeptConnection connection(server.port(), tls.get());
    KeptConnection prompt(server.port(), tls.get(), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray stored = noise(c.size);
        if (c.size > 0)
            ASSERT_EQ(connection.exchange(request("PUT", c.target, stored)).first, 200);
        const QByteArray asked = c.store ? request("PUT", c.target, stored) : request("GET", c.target);
        std::vector<qint64> took;
        std::vector<qint64> beyondPrompt;
        for (int i = 0; i < 33; ++i) {
            qint64 elapsed[2] = {};
            for (KeptConnection* client : {&connection, &prompt}) {
                QElapsedTimer clock;
                clock.start();
                const auto [status, body] = client->exchange(asked);
                elapsed[client == &prompt] = clock.nsecsElapsed() / 1000;
                ASSERT_EQ(status, 200);
                if (!c.store && c.size > 0) {
                    ASSERT_TRUE(body == stored) << body.size() << " bytes of " << stored.size();
                }
                // Its head and the start of its body in one record.
                const qsizetype headEnd = client->firstRead.indexOf("\r\n\r\n");
                if (overTls && !c.store && c.size > 0) {
                    ASSERT_TRUE(headEnd >= 0 && client->firstRead.size() > headEnd + 4) << "the head came alone";
                }
            }
            // The first few settle the connections' pace.
            if (i >= 3) {
                took.push_back(elapsed[0]);
                beyondPrompt.push_back(elapsed[0] - elapsed[1]);
            }
        }
        std::sort(took.begin(), took.end());
        std::sort(beyondPrompt.begin(), beyondPrompt.end());
        const qint64 median = beyondPrompt[beyondPrompt.size() / 2];
        std::cout << "[ figures  ] " << (overTls ? "TLS, " : "plain, ") << c.what << ": median " << took[took.size() / 2]
                  << " us, slowest " << took.back() << " us of " << took.size() << "; beyond a prompt client's: median "
                  << median << " us\n";
        EXPECT_LT(median, 20'000);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, AnswerLatencyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tls" : "Plain");
                         });

} // namespace
