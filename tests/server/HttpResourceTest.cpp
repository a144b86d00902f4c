// The server under hostile traffic that aims at its resources and at its answers, over real sockets
// on 127.0.0.1: a flood of connections past the descriptor limit, empty lines sent forever, bodies
// and answers that would pile up in memory, answers cut at close, and clients that half-close.
// Clients that must not read (or must not buffer) are plain sockets, so that what the process
// holds is the server's.
#include "PlainClient.h"
#include "ProcessFigures.h"
#include "RawHttp.h"
#include "StorageHelpers.h"
#include "TlsCertificate.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

qint64 cpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

constexpr qint64 kMiB = 1024 * 1024;

// The status codes of the answers in `bytes`, in order (each framed by its Content-Length).
QList<int> statuses(QByteArray bytes) {
    QList<int> found;
    for (;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0)
            return found;
        found.append(bytes.mid(9, 3).toInt());
        const QByteArray head = bytes.left(headEnd).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 18, head.indexOf('\r', at + 2) - at - 18).toLongLong();
        bytes.remove(0, headEnd + 4 + length);
    }
}

class HttpResourceTest : public ::testing::Test {
protected:
    explicit HttpResourceTest(std::function<void(server::ServerConfig&)> adjust = {})
        : backend(BackendServer::Options{std::move(adjust)}) {}

    quint16 port() { return backend.server().port(); }

    QByteArray request(const QByteArray& method, const QByteArray& target,
                       const QByteArray& body = QByteArray(), const QByteArray& extraHeaders = QByteArray(),
                       const QByteArray& version = "HTTP/1.1") const {
        QByteArray bytes = method + ' ' + target + ' ' + version +
                           "\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() + "\r\n" +
                           extraHeaders;
        if (!body.isEmpty())
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return bytes + "\r\n" + body;
    }

    BackendServer backend;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-resources"));
};

// ---- accepting past the descriptor limit ------------------------------------------------------

class AcceptFloodTest : public HttpResourceTest {
protected:
    AcceptFloodTest()
        : HttpResourceTest([](server::ServerConfig& config) { config.limits.connectionsPerAddress = 8; }) {}
};

TEST_F(AcceptFloodTest, AFloodPastTheDescriptorLimitPausesAcceptingAndOthersAreServedWhenDescriptorsFree) {
    LogCapture log;
    // Many normal accepts first: each accept loop ends on a temporary error, which must not hide
    // the failures after it.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(rawRequest(port(), "GET", "/v1/auth/me", QByteArray()).status, 401);

    const int highest = highestSettledDescriptor();
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    low.rlim_cur = rlim_t(highest + 96);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // One address opens connections until no descriptor is left, all of them waiting to be
    // accepted: the server has none to accept them with.
    std::vector<std::unique_ptr<PlainClient>> flood;
    for (;;) {
        auto client = std::make_unique<PlainClient>(port(), "127.0.0.7");
        if (!client->isOpen())
            break;
        flood.push_back(std::move(client));
    }
    const qint64 cpuBefore = cpuMilliseconds();
    QTest::qWait(1500);
    const qint64 cpuSpent = cpuMilliseconds() - cpuBefore;
    const int failuresLogged = log.count(QStringLiteral("cannot accept connections"));

    // Descriptors come free: a client of another address is served within a few seconds (a client
    // whose connection found the backlog full retries after about a second; a lingering refusal
    // would hold the descriptors for five).
    flood.resize(flood.size() / 2);
    QElapsedTimer clock;
    clock.start();
    PlainClient other(port(), "127.0.0.8");
    other.sendAll("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const bool served = QTest::qWaitFor(
        [&] {
            other.receive();
            return other.received.contains("\r\n\r\n");
        },
        5000);
    const qint64 waited = clock.elapsed();
    // The address's connections past its limit were refused, and are closed at once.
    int refused = 0;
    int closed = 0;
    QTest::qWaitFor(
        [&] {
            refused = closed = 0;
            for (const auto& client : flood) {
                const bool open = client->receive();
                refused += client->received.startsWith("HTTP/1.1 429 ") ? 1 : 0;
                closed += open ? 0 : 1;
            }
            return refused > 0 && closed == refused;
        },
        3000);
    flood.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    std::cout << "[ figures  ] accept flood: " << cpuSpent
              << " ms of CPU in 1500 ms, another address served in " << waited << " ms\n";
    EXPECT_LT(cpuSpent, 400) << "the server spun on a failing accept";
    EXPECT_EQ(failuresLogged, 1);
    EXPECT_EQ(log.count(QStringLiteral("cannot accept connections")), 1);
    EXPECT_TRUE(served);
    EXPECT_LT(waited, 3000);
    EXPECT_EQ(statuses(other.received).value(0), 401);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(closed, refused);
}

// ---- empty lines ------------------------------------------------------------------------------

class EmptyLinesTest : public HttpResourceTest {
protected:
    EmptyLinesTest()
        : HttpResourceTest([](server::ServerConfig& config) { config.limits.headTimeoutSeconds = 1; }) {}
};

TEST_F(EmptyLinesTest, EmptyLinesCountTowardsTheHeadAndOnlyAFewAreTolerated) {
    // A line now and then, well within the idle timeout: the head's deadline runs from the first.
    {
        RawConnection connection(port());
        connection.send("\r\n");
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] { connection.send("\r\n"); });
        trickle.start(700);
        const RawConnection::Answer answer = connection.next(false, 5000);
        trickle.stop();
        EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
        EXPECT_TRUE(connection.waitClosed(3000));
    }
    struct Case {
        int emptyLines;
        int status;
    };
    for (const Case& c : {Case{1, 401}, Case{2, 401}, Case{20, 400}, Case{100000, 400}}) {
        SCOPED_TRACE(c.emptyLines);
        RawConnection connection(port());
        connection.send(QByteArray("\r\n").repeated(c.emptyLines) +
                        "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const RawConnection::Answer answer = connection.next();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(answer.reason().isEmpty());
        if (c.status == 400) {
            EXPECT_TRUE(connection.waitClosed(3000));
            EXPECT_TRUE(connection.unread().isEmpty());
        }
    }
}

// A client that goes on sending once its request was refused: the server takes the body the
// request announced, so that the client can finish it and read its answer, and only a little
// more; then it leaves the client a moment to read its answer, and closes.
TEST_F(HttpResourceTest, AClientThatGoesOnSendingAfterARefusalIsCutOff) {
    struct Case {
        const char* what;
        QByteArray head;
        qint64 announced;
        int status;
    };
    const QList<Case> cases{
        {"a length in doubt",
         "POST /v1/auth/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n", 0, 400},
        {"a body too large",
         "POST /v1/auth/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16777216\r\n\r\n", 16 * kMiB,
         413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlainClient client(port());
        client.sendAll(c.head);
        const QByteArray piece(kMiB, 'p');
        qint64 pushed = 0;
        QElapsedTimer clock;
        clock.start();
        while (!client.sendingFailed && clock.elapsed() < 30000) {
            const qint64 now = client.send(piece);
            pushed += now;
            if (now > 0)
                QCoreApplication::processEvents();
            else
                QTest::qWait(1);
        }
        const qint64 took = clock.elapsed();
        client.receive();
        std::cout << "[ figures  ] pushing after a " << c.status << " for " << c.what << ": " << pushed / kMiB
                  << " MiB taken, closed after " << took << " ms\n";
        EXPECT_TRUE(client.sendingFailed) << "still open after " << took << " ms";
        EXPECT_GE(pushed, c.announced);
        EXPECT_LT(pushed, c.announced + 64 * kMiB);
        EXPECT_EQ(statuses(client.received), QList<int>{c.status});
    }
}

// ---- memory across connections ----------------------------------------------------------------

TEST_F(HttpResourceTest, ARouteThatIsNotSetUpRefusesItsBodyOnTheHead) {
    // No model service is set up: the notes path cannot serve, so nothing of the bodies is read.
    constexpr int kClients = 6;
    constexpr qint64 kSent = 24 * kMiB;
    const qint64 before = residentNow();
    std::vector<std::unique_ptr<PlainClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PlainClient>(port()));
        clients.back()->sendAll(
            QByteArray("POST /v1/notes/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: ") +
            account.bearer() +
            "\r\nX-Tarvo-TZ-Offset: 0\r\nContent-Length: " + QByteArray::number(64 * kMiB - 1) + "\r\n\r\n");
    }
    const QByteArray piece(kMiB, 'a');
    std::vector<qint64> sent(kClients, 0);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        bool progress = false;
        for (int i = 0; i < kClients; ++i) {
            if (sent[i] < kSent) {
                const qint64 now = clients[i]->send(QByteArrayView(piece).first(qMin(kMiB, kSent - sent[i])));
                sent[i] += now;
                progress = progress || now > 0;
            }
        }
        // The server may take nothing more, and nothing else happen meanwhile.
        if (progress)
            QCoreApplication::processEvents();
        else
            QTest::qWait(1);
    }
    const qint64 grown = residentNow() - before;
    for (const auto& client : clients) {
        EXPECT_TRUE(client->receiveToEnd(3000));
        EXPECT_EQ(statuses(client->received), QList<int>{503});
        EXPECT_TRUE(client->received.contains("Meeting notes are not set up on this server"));
    }
    EXPECT_LT(grown, 12 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    std::cout << "[ figures  ] unset route: resident memory grew by " << grown / kMiB << " MiB\n";
}

// An upload of a meme of `size` bytes, "Cats/<name>", from `from`: its status, and whether it was
// stored.
std::pair<int, bool> uploadMeme(quint16 port, const TestAccount& account, const QByteArray& name, qint64 size,
                                const char* from) {
    const QByteArray meme(size, 'o');
    PlainClient client(port, from);
    client.sendAll("PUT /v1/sync/memes/Cats/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                   account.bearer() + "\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + meme);
    static_cast<void>(QTest::qWaitFor(
        [&] {
            client.receive();
            return !statuses(client.received).isEmpty();
        },
        20000));
    const RawReply stored = rawRequest(port, "GET", "/v1/sync/memes/Cats/" + name, account.bearer());
    return {statuses(client.received).value(0), stored.status == 200 && stored.body == meme};
}

// A small budget for bodies, so that floods of a few hundred connections would fill it.
class BodyBudgetTest : public HttpResourceTest {
protected:
    static constexpr qint64 kBudget = 16 * kMiB;
    BodyBudgetTest()
        : HttpResourceTest([](server::ServerConfig& config) { config.limits.maxBufferedBytes = kBudget; }) {}

    // Another account's upload of 100 KB, from its own address: its status, and whether it was stored.
    std::pair<int, bool> otherUpload(const QByteArray& name) {
        return uploadMeme(port(), account, name, 100 * 1000, "127.0.0.1");
    }
};

// Bodies announced large and sent one byte at a time hold one byte each: they keep nobody else's
// upload out, and a body for a path no route serves is refused on its head.
TEST_F(BodyBudgetTest, BodiesThatAreAnnouncedButNotSentKeepNoOneOut) {
    const TestAccount flooder = makeAccount(backend, QStringLiteral("subject-flooder"));
    struct Case {
        const char* what;
        QList<QByteArray> addresses;
        int perAddress;
        std::function<QByteArray(int)> head;
        // What each flooding connection is answered at once; none: its body is waited for.
        QList<int> answered;
    };
    const QList<Case> cases{
        {"one account's meme uploads",
         {"127.0.0.2"},
         40,
         [&](int i) -> QByteArray {
             return "PUT /v1/sync/memes/Big/b" + QByteArray::number(i) +
                    ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + flooder.bearer() +
                    "\r\nContent-Length: 8388608\r\n\r\n";
         },
         {}},
        {"bodies for no route without a session",
         {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9",
          "127.0.0.10"},
         34,
         [](int) {
             return QByteArray(
                 "POST /v1/anything HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n");
         },
         {404}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<PlainClient>> flood;
        for (const QByteArray& address : c.addresses) {
            for (int i = 0; i < c.perAddress; ++i) {
                flood.push_back(std::make_unique<PlainClient>(port(), address.constData()));
                flood.back()->sendAll(c.head(int(flood.size())) + "x");
            }
        }
        // Every head screened (a session is looked up in the database).
        QTest::qWait(1500);
        const auto [status, stored] = otherUpload("other" + QByteArray::number(run++) + ".png");
        int asExpected = 0;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                asExpected = 0;
                for (const auto& client : flood) {
                    const bool open = client->receive();
                    asExpected += open == c.answered.isEmpty() && statuses(client->received) == c.answered;
                }
                return asExpected == int(flood.size());
            },
            10000));
        std::cout << "[ figures  ] " << c.what << " (" << flood.size()
                  << " connections): the other account's upload " << status
                  << (stored ? ", stored" : ", not stored") << "; " << asExpected << " flooding connections "
                  << (c.answered.isEmpty() ? "waited on" : "refused on the head") << "\n";
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(stored);
        EXPECT_EQ(asExpected, int(flood.size()));
    }
}

// Bodies that do arrive and never end: one account from several addresses, or several accounts
// from one address, fill the budget; another account's upload still gets its share of it.
TEST_F(BodyBudgetTest, OneAccountOrOneAddressTakesNoMoreThanItsShare) {
    QList<TestAccount> flooders;
    for (int i = 0; i < 8; ++i)
        flooders.append(makeAccount(backend, QStringLiteral("subject-flooder-%1").arg(i)));
    struct Case {
        const char* what;
        std::function<const char*(int)> address;
        std::function<const TestAccount&(int)> account;
    };
    const QList<Case> cases{
        {"one account from four addresses",
         [](int i) {
             return QList<const char*>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}[i % 4];
         },
         [&](int) -> const TestAccount& { return flooders[0]; }},
        {"eight accounts from one address", [](int) { return "127.0.0.6"; },
         [&](int i) -> const TestAccount& { return flooders[i]; }},
        // Behind one address (a school's or an office's), the other account's too.
        {"one account from the other account's address", [](int) { return "127.0.0.1"; },
         [&](int) -> const TestAccount& { return flooders[0]; }},
    };
    constexpr int kConnections = 8;
    constexpr qint64 kSent = 8 * kMiB - 1;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<PlainClient>> flood;
        for (int i = 0; i < kConnections; ++i) {
            flood.push_back(std::make_unique<PlainClient>(port(), c.address(i)));
            flood.back()->sendAll("PUT /v1/sync/memes/Big/r" + QByteArray::number(run * kConnections + i) +
                                  ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                  c.account(i).bearer() + "\r\nContent-Length: 8388608\r\n\r\n");
        }
        const QByteArray piece(256 * 1024, 'f');
        std::vector<qint64> sent(kConnections, 0);
        qint64 mostHeld = 0;
        QElapsedTimer clock;
        clock.start();
        // Until each has sent its part or was cut off.
        bool sending = true;
        while (sending && clock.elapsed() < 60000) {
            sending = false;
            bool progress = false;
            for (int i = 0; i < kConnections; ++i) {
                if (sent[size_t(i)] < kSent && !flood[size_t(i)]->sendingFailed) {
                    sending = true;
                    const qint64 now = flood[size_t(i)]->send(
                        QByteArrayView(piece).first(qMin<qint64>(piece.size(), kSent - sent[size_t(i)])));
                    sent[size_t(i)] += now;
                    progress = progress || now > 0;
                }
            }
            if (progress)
                QCoreApplication::processEvents();
            else
                QTest::qWait(1);
            mostHeld = qMax(mostHeld, backend.server().connectionStats().bufferedBytes);
        }
        // The kernel holds much of what was sent: until the server has read all it takes.
        qint64 heldBefore = -1;
        for (int steady = 0; steady < 3 && clock.elapsed() < 60000;) {
            QTest::qWait(100);
            const qint64 held = backend.server().connectionStats().bufferedBytes;
            steady = held == heldBefore ? steady + 1 : 0;
            heldBefore = held;
            mostHeld = qMax(mostHeld, held);
        }
        QElapsedTimer uploading;
        uploading.start();
        const auto [status, stored] = otherUpload("share" + QByteArray::number(run++) + ".png");
        const qint64 uploadMs = uploading.elapsed();
        int busy = 0;
        for (const auto& client : flood) {
            client->receive();
            busy += statuses(client->received) == QList<int>{503} ? 1 : 0;
        }
        std::cout << "[ figures  ] " << c.what << " sending bodies: the other account's upload " << status
                  << (stored ? ", stored" : ", not stored") << " in " << uploadMs << " ms; connections held "
                  << heldBefore / 1024 << " KiB before it, at most " << mostHeld / 1024 << " KiB; " << busy
                  << " of " << kConnections << " flooding uploads refused as busy\n";
        EXPECT_GT(heldBefore, kBudget - 100 * 1000) << "the flood left room for the upload";
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(stored);
        EXPECT_LT(mostHeld, kBudget + kConnections * 256 * 1024);
        EXPECT_GT(busy, 0);
        // The flood's bodies go before the next case.
        flood.clear();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return backend.server().connectionStats().connections == 0; }, 10000));
    }
}

// ---- bodies whose answers are awaited ----------------------------------------------------------

// A model service whose answers take long: `streams` answers each request once it has read it whole
// and then sends nothing more (a long reply on its way), `streamsUnread` does the same at once
// without reading the request, `answersLate` reads each request and does not answer, and
// `readsNothing` never takes its connections. What the server sends to the second and the last
// stays in the server.
class AwaitedModelService {
public:
    enum class Kind { streams, streamsUnread, answersLate, readsNothing };

    // `tls`: over HTTPS, with a certificate for 127.0.0.1 that this process trusts meanwhile.
    explicit AwaitedModelService(Kind kind, bool tls = false) : m_server(tls) {
        if (kind == Kind::readsNothing) {
            m_listener = listenOnLoopback(128, m_port);
            return;
        }
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, kind] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                if (kind == Kind::streamsUnread) {
                    // Its buffer full, the socket reads no more.
                    socket->setReadBufferSize(1);
                    socket->write(streamStart());
                    continue;
                }
                // The head, then how much of the body is still to come.
                auto head = std::make_shared<QByteArray>();
                auto left = std::make_shared<qint64>(-1);
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, kind, socket, head, left] {
                    QByteArray bytes = socket->readAll();
                    if (*left < 0) {
                        *head += bytes;
                        const qsizetype end = head->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        const qsizetype at = head->indexOf("\r\nContent-Length: ");
                        *left = head->mid(at + 18, head->indexOf('\r', at + 2) - at - 18).toLongLong();
                        bytes = head->mid(end + 4);
                    }
                    *left -= bytes.size();
                    if (*left > 0)
                        return;
                    ++m_requestsRead;
                    if (kind == Kind::streams)
                        socket->write(streamStart());
                });
            }
        });
    }
    ~AwaitedModelService() {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    AwaitedModelService(const AwaitedModelService&) = delete;
    AwaitedModelService& operator=(const AwaitedModelService&) = delete;

    QUrl baseUrl() const {
        return QUrl(
            QStringLiteral("%1://127.0.0.1:%2/v1").arg(m_server.tls() ? "https" : "http").arg(m_port));
    }
    int requestsRead() const { return m_requestsRead; }

private:
    // Plain, or TLS with a self-signed certificate that the process's default configuration trusts
    // while it lives.
    class Listener final : public QTcpServer {
    public:
        explicit Listener(bool tls) {
            if (!tls)
                return;
            writeSelfSignedCertificate(m_files.filePath(QStringLiteral("cert.pem")),
                                       m_files.filePath(QStringLiteral("key.pem")));
            QFile certificate(m_files.filePath(QStringLiteral("cert.pem")));
            QFile key(m_files.filePath(QStringLiteral("key.pem")));
            if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
                m_certificate = QSslCertificate(certificate.readAll());
                m_key = QSslKey(key.readAll(), QSsl::Rsa);
            }
            m_trusted = QSslConfiguration::defaultConfiguration();
            QSslConfiguration trusting = m_trusted;
            trusting.addCaCertificate(m_certificate);
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        ~Listener() override {
            if (tls())
                QSslConfiguration::setDefaultConfiguration(m_trusted);
        }
        bool tls() const { return !m_certificate.isNull(); }

    protected:
        void incomingConnection(qintptr descriptor) override {
            if (!tls()) {
                QTcpServer::incomingConnection(descriptor);
                return;
            }
            auto* socket = new QSslSocket(this);
            socket->setSocketDescriptor(descriptor);
            socket->setLocalCertificate(m_certificate);
            socket->setPrivateKey(m_key);
            addPendingConnection(socket);
            socket->startServerEncryption();
        }

    private:
        QTemporaryDir m_files;
        QSslCertificate m_certificate;
        QSslKey m_key;
        QSslConfiguration m_trusted;
    };

    // The answer's head and its first event.
    static QByteArray streamStart() {
        const QByteArray event = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n";
    }

    Listener m_server;
    int m_listener = -1;
    quint16 m_port = 0;
    int m_requestsRead = 0;
};

// A server whose model lanes and meeting notes go to `service`, with `budget` for bodies.
BackendServer::Options awaitingServer(const AwaitedModelService& service, qint64 budget) {
    return BackendServer::Options{[&service, budget](server::ServerConfig& config) {
        config.limits.maxBufferedBytes = budget;
        config.models.baseUrl = service.baseUrl();
        config.models.mainModel = QStringLiteral("up-main");
        config.models.notesModel = QStringLiteral("up-notes");
        config.models.apiKey = QStringLiteral("operator-key");
        config.models.requestsPerMinute = 1000;
    }};
}

// What is awaited: a lane request or a meeting-notes merge, of about `size` bytes of body.
enum class Awaited { lane, notes };

QByteArray awaitedRequest(Awaited what, const TestAccount& account, qint64 size) {
    const bool lane = what == Awaited::lane;
    const QByteArray start = lane ? "{\"messages\":[{\"role\":\"user\",\"content\":\""
                                  : "{\"kind\":\"merge\",\"audioMinutes\":0,\"systemPrompt\":\"\","
                                    "\"responseSchema\":{},\"parts\":[{\"type\":\"text\",\"text\":\"";
    const QByteArray end = "\"}]}";
    const QByteArray body = start + QByteArray(size - start.size() - end.size(), 'z') + end;
    const QByteArray line = lane ? "POST /v1/chat/completions HTTP/1.1\r\nX-Tarvo-Lane: main\r\n"
                                 : "POST /v1/notes/completions HTTP/1.1\r\nX-Tarvo-TZ-Offset: 0\r\n";
    return line + "Host: 127.0.0.1\r\nAuthorization: " + account.bearer() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Like QTest::qWaitFor, but the server's events are handled every millisecond rather than every ten.
bool waitBriskly(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(1);
    }
    return true;
}

// Clients that each send one of `requests` at the same time, from `from`; until each is sent or
// was cut off.
std::vector<std::unique_ptr<PlainClient>> sendTogether(quint16 port, const QList<QByteArray>& requests,
                                                       const char* from) {
    std::vector<std::unique_ptr<PlainClient>> clients;
    std::vector<qint64> sent(size_t(requests.size()), 0);
    for (qsizetype i = 0; i < requests.size(); ++i)
        clients.push_back(std::make_unique<PlainClient>(port, from));
    QElapsedTimer clock;
    clock.start();
    for (bool sending = true; sending && clock.elapsed() < 60000;) {
        sending = false;
        bool progress = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            const QByteArray& bytes = requests[qsizetype(i)];
            if (sent[i] < bytes.size() && !clients[i]->sendingFailed) {
                sending = true;
                const qint64 now = clients[i]->send(QByteArrayView(bytes).sliced(sent[i]));
                sent[i] += now;
                progress = progress || now > 0;
            }
        }
        if (progress)
            QCoreApplication::processEvents();
        else
            QTest::qWait(1);
    }
    return clients;
}

// Requests whose answers are awaited (lane streams under way, lanes and meeting notes waiting for
// the model service's answer, or stuck on a service that reads nothing) fill the budget with
// bodies the server has handed on: another account's uploads are stored all the same.
// Each kind of awaited request runs as a test of its own: together they take longer than one test
// may on a busy machine.
struct AwaitedCase {
    const char* name;
    const char* what;
    AwaitedModelService::Kind service;
    Awaited awaited;
    QList<qint64> sizes;
    bool tls = false;
};

void PrintTo(const AwaitedCase& c, std::ostream* os) {
    *os << c.what;
}

class AwaitedAnswersTest : public ::testing::TestWithParam<AwaitedCase> {};

QList<qint64> streamedSizes() {
    QList<qint64> sizes(12, kMiB * 5 / 2);
    sizes.append(2 * kMiB);
    return sizes;
}

TEST_P(AwaitedAnswersTest, BodiesHandedToTheModelServiceLeaveRoomForOthersWhileTheirAnswersAreAwaited) {
    using Kind = AwaitedModelService::Kind;
    constexpr qint64 kBudget = 32 * kMiB;
    const AwaitedCase& c = GetParam();
    {
        SCOPED_TRACE(c.what);
        AwaitedModelService service(c.service, c.tls);
        BackendServer backend(awaitingServer(service, kBudget));
        const quint16 port = backend.server().port();
        const TestAccount waiting = makeAccount(backend, QStringLiteral("subject-waiting"));
        const TestAccount other = makeAccount(backend, QStringLiteral("subject-other"));
        QList<QByteArray> requests;
        for (const qint64 size : c.sizes)
            requests.append(awaitedRequest(c.awaited, waiting, size));
        const qint64 before = residentNow();
        const auto clients = sendTogether(port, requests, "127.0.0.2");
        // Every request read whole: answered, or handed to the model service (or the kernel's
        // buffers toward it).
        const auto answered = [&] {
            int count = 0;
            for (const auto& client : clients) {
                client->receive();
                count += client->received.isEmpty() ? 0 : 1;
            }
            return count;
        };
        static_cast<void>(waitBriskly(
            [&] {
                if (backend.server().connectionStats().bufferedBytes > 0)
                    return false;
                switch (c.service) {
                case Kind::streams:
                case Kind::streamsUnread:
                    return answered() == clients.size();
                case Kind::answersLate:
                    return answered() + service.requestsRead() == clients.size();
                case Kind::readsNothing:
                    break;
                }
                return true;
            },
            30000));
        QTest::qWait(200);
        const qint64 grown = residentNow() - before;
        const auto big = uploadMeme(port, other, "big.png", 2 * kMiB, "127.0.0.3");
        const auto small = uploadMeme(port, other, "small.png", 100 * 1000, "127.0.0.3");
        int streaming = 0;
        int busy = 0;
        int cut = 0;
        for (const auto& client : clients) {
            const bool open = client->receive();
            streaming += client->received.startsWith("HTTP/1.1 200") ? 1 : 0;
            busy += client->received.startsWith("HTTP/1.1 503") ? 1 : 0;
            // A stream refused for the uploads' room is cut, never ended as if whole.
            cut += !open && client->received.startsWith("HTTP/1.1 200") ? 1 : 0;
            EXPECT_FALSE(client->received.endsWith("\r\n0\r\n\r\n"));
        }
        std::cout << "[ figures  ] " << c.what << ": the other account's uploads " << big.first << ", "
                  << small.first << "; " << streaming << " of " << clients.size() << " answered 200 (" << cut
                  << " of them cut), " << busy << " refused as busy, the model service read "
                  << service.requestsRead() << "; resident memory grew by " << grown / kMiB
                  << " MiB before the uploads\n";
        EXPECT_EQ(big, std::make_pair(200, true));
        EXPECT_EQ(small, std::make_pair(200, true));
        if (c.service == Kind::streams || c.service == Kind::streamsUnread)
            EXPECT_EQ(streaming, clients.size());
        // What the service took whole is no longer charged: nothing of it was refused for the room.
        if (c.service == Kind::answersLate || c.service == Kind::streams) {
            EXPECT_EQ(service.requestsRead(), clients.size());
            EXPECT_EQ(busy, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, AwaitedAnswersTest,
    ::testing::Values(
        AwaitedCase{"LaneStreams", "lane streams under way", AwaitedModelService::Kind::streams,
                    Awaited::lane, streamedSizes()},
        AwaitedCase{"LanesAwaitingTheHead", "lanes waiting for the answer head",
                    AwaitedModelService::Kind::answersLate, Awaited::lane, QList<qint64>(8, 4 * kMiB)},
        AwaitedCase{"LanesAwaitingTheHeadOverTls", "lanes waiting for the answer head over TLS",
                    AwaitedModelService::Kind::answersLate, Awaited::lane, QList<qint64>(8, 4 * kMiB), true},
        AwaitedCase{"LanesToAServiceReadingNothing", "lanes to a service that reads nothing",
                    AwaitedModelService::Kind::readsNothing, Awaited::lane, QList<qint64>(8, 4 * kMiB)},
        AwaitedCase{"StreamsFromAServiceReadingNothing", "lane streams from a service that reads nothing",
                    AwaitedModelService::Kind::streamsUnread, Awaited::lane, QList<qint64>(8, 4 * kMiB)},
        AwaitedCase{"MeetingNotesAwaitingTheAnswer", "meeting notes waiting for the answer",
                    AwaitedModelService::Kind::answersLate, Awaited::notes, QList<qint64>(8, 4 * kMiB)}),
    [](const ::testing::TestParamInfo<AwaitedCase>& info) { return std::string(info.param.name); });

// Lane bodies that the model service never takes stay in the server: it holds each about once, so
// what it holds stays near the budget, and past it requests are refused.
TEST(AwaitedAnswerTest, LaneBodiesAModelServiceNeverTakesHoldTheServerNearTheBudget) {
    constexpr qint64 kBudget = 64 * kMiB;
    AwaitedModelService service(AwaitedModelService::Kind::readsNothing);
    BackendServer backend(awaitingServer(service, kBudget));
    const TestAccount account = makeAccount(backend, QStringLiteral("subject-lanes"));
    const qint64 before = residentNow();
    const auto clients =
        sendTogether(backend.server().port(),
                     QList<QByteArray>(24, awaitedRequest(Awaited::lane, account, 4 * kMiB)), "127.0.0.2");
    static_cast<void>(
        waitBriskly([&] { return backend.server().connectionStats().bufferedBytes == 0; }, 30000));
    // What the refused bodies took is given back at most once every ten seconds, later on a busy
    // machine; what the held bodies take stays, so a body held twice never comes under the bound.
    qint64 grown = 0;
    static_cast<void>(waitBriskly(
        [&] {
            grown = residentNow() - before;
            return grown < kBudget + 40 * kMiB;
        },
        15000));
    int busy = 0;
    for (const auto& client : clients) {
        client->receive();
        busy += client->received.startsWith("HTTP/1.1 503") ? 1 : 0;
    }
    std::cout << "[ figures  ] 96 MiB of lane bodies to a service that reads nothing, budget 64 MiB: "
              << "resident memory grew by " << grown / kMiB << " MiB; " << busy << " of " << clients.size()
              << " refused as busy\n";
    if (kResidentMemoryTells)
        EXPECT_LT(grown, kBudget + 40 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    EXPECT_GT(busy, 0);
}

// A backed-up meme of `size` bytes, "Cats/big.png", that does not compress.
QByteArray storeMeme(quint16 port, const TestAccount& account, qint64 size) {
    QByteArray meme(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        meme[i] = char((i * 7919) >> 5);
    // Storing it may take a while on a busy machine.
    PlainClient client(port);
    client.sendAll("PUT /v1/sync/memes/Cats/big.png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                   account.bearer() + "\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + meme);
    QTest::qWaitFor(
        [&] {
            client.receive();
            return !statuses(client.received).isEmpty();
        },
        60000);
    EXPECT_EQ(statuses(client.received), QList<int>{200}) << client.received.left(300).toStdString();
    return meme;
}

class SlowReaderTest : public HttpResourceTest {
protected:
    // Few database threads: what each keeps of its last read is not taken for the connections'.
    SlowReaderTest()
        : HttpResourceTest([](server::ServerConfig& config) {
              config.limits.idleTimeoutSeconds = 3;
              config.database.connections = 2;
          }) {}
};

TEST_F(SlowReaderTest, ClientsThatReadNothingHoldLittleOfTheServerAndAreClosedWhenIdle) {
    storeMeme(port(), account, 8'000'000);
    constexpr int kClients = 24;
    const qint64 before = residentNow();
    std::vector<std::unique_ptr<PlainClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PlainClient>(port(), "127.0.0.1", 16 * 1024));
        clients.back()->sendAll(request("GET", "/v1/sync/memes/Cats/big.png"));
    }
    QTest::qWait(1500);
    const qint64 grown = residentNow() - before;
    const qint64 held = backend.server().connectionStats().bufferedBytes;
    EXPECT_LT(grown, 28 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    EXPECT_LT(held, kClients * 2 * kMiB);
    std::cout << "[ figures  ] meme downloads nobody reads: resident memory grew by " << grown / kMiB
              << " MiB, connections hold " << held / 1024 << " KiB\n";
    // Nothing read for the idle timeout: each is closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backend.server().connectionStats().connections == 0; }, 8000));
}

TEST_F(HttpResourceTest, ASlowReaderOfALargeAnswerThatClosesGetsEveryByte) {
    const QByteArray meme = storeMeme(port(), account, 8'000'000);
    struct Case {
        const char* what;
        QByteArray request;
    };
    const QList<Case> cases{
        {"Connection: close",
         request("GET", "/v1/sync/memes/Cats/big.png", QByteArray(), "Connection: close\r\n")},
        {"HTTP/1.0", request("GET", "/v1/sync/memes/Cats/big.png", QByteArray(), QByteArray(), "HTTP/1.0")},
    };
    std::vector<std::unique_ptr<PlainClient>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<PlainClient>(port(), "127.0.0.1", 16 * 1024));
        clients.back()->sendAll(c.request);
    }
    // Nothing read for longer than a closing connection may linger once it has sent everything.
    QTest::qWait(6000);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        PlainClient& client = *clients[size_t(i)];
        EXPECT_TRUE(client.receiveToEnd(20000));
        const qsizetype headEnd = client.received.indexOf("\r\n\r\n");
        ASSERT_GT(headEnd, 0);
        EXPECT_EQ(statuses(client.received), QList<int>{200});
        EXPECT_EQ(client.received.size() - headEnd - 4, meme.size());
        EXPECT_TRUE(client.received.endsWith(meme.right(1000)));
    }
}

// A model service that streams events as fast as its client takes them, up to `total` bytes.
class FloodingUpstream {
public:
    explicit FloodingUpstream(qint64 total) : m_total(total) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    const qsizetype headEnd = m_request.indexOf("\r\n\r\n");
                    if (m_started || headEnd < 0)
                        return;
                    m_started = true;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                    pump(socket);
                });
                QObject::connect(socket, &QIODevice::bytesWritten, socket, [this, socket] { pump(socket); });
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { m_gone = true; });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()); }
    qint64 sent() const { return m_sent; }
    bool gone() const { return m_gone; }

private:
    void pump(QTcpSocket* socket) {
        static const QByteArray event =
            "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(8000, 'z') + "\"}}]}\n\n";
        while (m_started && m_sent < m_total && socket->bytesToWrite() < 256 * 1024) {
            socket->write(event);
            m_sent += event.size();
        }
        if (m_sent >= m_total && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_request;
    qint64 m_total;
    qint64 m_sent = 0;
    bool m_started = false;
    bool m_gone = false;
};

TEST(HttpLaneStreamTest, AStreamToAClientThatReadsNothingHoldsTheModelServiceBack) {
    FloodingUpstream upstream(300 * kMiB);
    BackendServer backend({[&](server::ServerConfig& config) {
        config.limits.idleTimeoutSeconds = 3;
        config.models.baseUrl = QUrl(upstream.baseUrl());
        config.models.mainModel = QStringLiteral("up-main");
        config.models.apiKey = QStringLiteral("operator-key");
        config.models.requestsPerMinute = 1000;
    }});
    const TestAccount account = makeAccount(backend, QStringLiteral("subject-stream"));
    const QByteArray body = "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
    const qint64 before = residentNow();
    PlainClient client(backend.server().port(), "127.0.0.1", 16 * 1024);
    client.sendAll(QByteArray("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: ") +
                   account.bearer() +
                   "\r\nX-Tarvo-Lane: main\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QTest::qWait(2000);
    const qint64 grown = residentNow() - before;
    const qint64 streamed = upstream.sent();
    EXPECT_LT(grown, 40 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    EXPECT_LT(streamed, 40 * kMiB);
    std::cout << "[ figures  ] lane stream nobody reads: resident memory grew by " << grown / kMiB
              << " MiB, the model service sent " << streamed / kMiB << " MiB\n";
    // Nothing read for the idle timeout: the client is dropped and the model service's request ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backend.server().connectionStats().connections == 0; }, 8000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return upstream.gone(); }, 5000));
}

// ---- half-close -------------------------------------------------------------------------------

// Requests sent in one write with the end of input right behind them: whichever answers come at
// once and whichever wait on the database, each is answered, the upload stored, in their order.
TEST_F(HttpResourceTest, EveryWholeRequestBeforeAHalfCloseIsAnsweredInItsOrder) {
    constexpr int kRuns = 30;
    const QByteArray manifest = request("GET", "/v1/sync/memes/manifest");
    const QByteArray nothing = request("GET", "/v1/nothing");
    struct Case {
        const char* what;
        std::function<QByteArray(int)> requests;
    };
    const QList<Case> cases{
        {"manifest, nothing, upload",
         [&](int run) -> QByteArray {
             return manifest + nothing +
                    request("PUT", "/v1/sync/memes/Cats/h" + QByteArray::number(run) + ".png",
                            QByteArray(100, char('a' + run % 26)));
         }},
        {"manifest, nothing, manifest", [&](int) -> QByteArray { return manifest + nothing + manifest; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int lost = 0;
        for (int run = 0; run < kRuns; ++run) {
            PlainClient client(port());
            client.sendAll(c.requests(run));
            client.shutDownSending();
            EXPECT_TRUE(client.receiveToEnd(10000));
            const QList<int> answered = statuses(client.received);
            if (answered != QList<int>{200, 404, 200}) {
                ++lost;
                ADD_FAILURE() << "run " << run << ": " << client.received.left(200).toStdString();
            }
        }
        std::cout << "[ figures  ] half-close after " << c.what << ": answers lost in " << lost << " of "
                  << kRuns << " runs\n";
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_backup_files")), kRuns);
    EXPECT_EQ(rawRequest(port(), "GET", "/v1/sync/memes/Cats/h7.png", account.bearer()).body,
              QByteArray(100, 'h'));
}

TEST_F(HttpResourceTest, RequestsSentBeforeAHalfCloseAreAnsweredThenTheConnectionCloses) {
    struct Case {
        const char* what;
        QByteArray requests;
        QList<int> statuses;
    };
    const QList<Case> cases{
        {"GET", request("GET", "/v1/auth/me"), {200}},
        {"HTTP/1.0", request("GET", "/v1/auth/me", QByteArray(), QByteArray(), "HTTP/1.0"), {200}},
        {"404", request("GET", "/v1/no/such/route"), {404}},
        {"two at once", request("GET", "/v1/auth/me") + request("GET", "/v1/sync/manifest"), {200, 200}},
        {"PUT", request("PUT", "/v1/sync/settings.json", "{\"a\":1}"), {200}},
        {"a head cut short", request("GET", "/v1/auth/me") + "GET /v1/auth/me HTTP/1.1\r\nHost:", {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlainClient client(port());
        client.sendAll(c.requests);
        client.shutDownSending();
        EXPECT_TRUE(client.receiveToEnd(5000));
        EXPECT_EQ(statuses(client.received), c.statuses) << client.received.left(300).toStdString();
    }
    const RawReply stored = rawRequest(port(), "GET", "/v1/sync/settings.json", account.bearer());
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, QByteArray("{\"a\":1}"));
}

} // namespace
