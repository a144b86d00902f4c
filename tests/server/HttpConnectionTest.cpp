// The server's HTTP over real sockets on 127.0.0.1, as hostile or eager clients speak it: framing
// that leaves a body's length in doubt, requests sent ahead, HEAD and Expect, slow heads and
// bodies, bodies without an account, many connections, and a listener that runs out of descriptors.
#include "RawHttp.h"
#include "StorageHelpers.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class HttpTest : public ::testing::Test {
protected:
    explicit HttpTest(BackendServer::Options options = {}) : backend(std::move(options)) {}

    quint16 port() { return backend.server().port(); }

    // One request as the app would frame it.
    QByteArray request(const QByteArray& method, const QByteArray& target,
                       const QByteArray& body = QByteArray(),
                       const QByteArray& extraHeaders = QByteArray()) const {
        QByteArray bytes = method + ' ' + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() + "\r\n" +
                           extraHeaders;
        if (!body.isEmpty())
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return bytes + "\r\n" + body;
    }

    BackendServer backend;
    TestBrowser browser;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-http"));
};

TEST_F(HttpTest, ABodyWhoseLengthIsInDoubtIsRefusedAndTheConnectionClosed) {
    struct Case {
        QByteArray framing;
        int status;
    };
    const QList<Case> cases{
        {"Content-Length: abc", 400},
        {"Content-Length: -5", 400},
        {"Content-Length: 0x7", 400},
        {"Content-Length: +7", 400},
        {"Content-Length: 7 abc", 400},
        {"Content-Length: 7, 7", 400},
        {"Content-Length:", 400},
        {"Content-Length: 9223372036854775808", 400},
        {"Content-Length: 7\r\nContent-Length: 7", 400},
        {"Content-Length: 7\r\nTransfer-Encoding: chunked", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: 7", 400},
        {"Transfer-Encoding: gzip", 501},
        {"Transfer-Encoding: gzip, chunked", 501},
        // Chunked bodies are not taken: the length must be known before the body is read.
        {"Transfer-Encoding: chunked", 411},
        // Lines that readers split or join differently.
        {"Content-Length : 7", 400},
        {"Content-Length: 7\r\n X-Folded: on", 400},
        {"Content-Length: 7\nX-Bare: line feed", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing.toStdString());
        RawConnection connection(port());
        // Had the body been taken as empty, it would be read as a second request after the first.
        connection.send(
            "PUT /v1/sync/settings.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
            "\r\n" + c.framing + "\r\n\r\n{\"a\":1}" + request("GET", "/v1/sync/manifest"));
        const RawConnection::Answer answer = connection.next();
        EXPECT_EQ(answer.status, c.status) << answer.statusLine.toStdString();
        EXPECT_FALSE(answer.reason().isEmpty());
        EXPECT_EQ(answer.header("Connection"), QByteArray("close"));
        EXPECT_TRUE(connection.waitClosed());
        EXPECT_TRUE(connection.unread().isEmpty()) << connection.unread().left(200).toStdString();
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("sync_files")), 0);
}

TEST_F(HttpTest, RequestsSentAheadAreAnsweredInTheirOrder) {
    const QByteArray submission =
        QJsonDocument(
            QJsonObject{{QStringLiteral("filename"), QStringLiteral("cat.png")},
                        {QStringLiteral("contentType"), QStringLiteral("image/png")},
                        {QStringLiteral("dataBase64"), QString::fromLatin1(pictureBytes("png").toBase64())},
                        {QStringLiteral("emotions"), QJsonArray{QStringLiteral("amused")}}})
            .toJson(QJsonDocument::Compact);
    RawConnection connection(port());
    // The submission's picture is checked off the server's thread, so what follows arrives while
    // its handler still runs.
    connection.send(request("POST", "/v1/memes/submissions", submission));
    connection.send(request("PUT", "/v1/sync/settings.json", "{\"a\":1}") +
                    request("GET", "/v1/sync/settings.json") + request("GET", "/v1/memes/submissions/mine") +
                    request("GET", "/v1/sync/manifest"));

    const RawConnection::Answer submitted = connection.next();
    ASSERT_EQ(submitted.status, 200) << submitted.body.toStdString();
    const QString id =
        QJsonDocument::fromJson(submitted.body).object().value(QStringLiteral("id")).toString();
    EXPECT_FALSE(id.isEmpty());
    const RawConnection::Answer stored = connection.next();
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(stored.body).object().value(QStringLiteral("size")).toInt(), 7);
    const RawConnection::Answer fetched = connection.next();
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, QByteArray("{\"a\":1}"));
    const RawConnection::Answer mine = connection.next();
    EXPECT_EQ(QJsonDocument::fromJson(mine.body)
                  .object()
                  .value(QStringLiteral("submissions"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toString(),
              id);
    const RawConnection::Answer manifest = connection.next();
    EXPECT_EQ(QJsonDocument::fromJson(manifest.body).array().at(0).toObject().value(QStringLiteral("name")),
              QStringLiteral("settings.json"));
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_submissions")), 1);

    // The connection stays open for more.
    connection.send(request("GET", "/v1/auth/me"));
    EXPECT_EQ(connection.next().status, 200);
    EXPECT_EQ(connection.socket().state(), QAbstractSocket::ConnectedState);
}

TEST_F(HttpTest, AnAnswerToHeadHasNoBody) {
    RawConnection connection(port());
    connection.send("HEAD /v1/memes/community HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "HEAD /v1/no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "GET /v1/memes/community HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const RawConnection::Answer head = connection.next(true);
    EXPECT_EQ(head.status, 200);
    const qint64 length = head.header("Content-Length").value_or("0").toLongLong();
    EXPECT_GT(length, 0);
    EXPECT_EQ(connection.next(true).status, 404);
    // Had either carried a body, this answer would not read as one.
    const RawConnection::Answer get = connection.next();
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body.size(), length);
    EXPECT_TRUE(connection.unread().isEmpty());
}

TEST_F(HttpTest, AClientThatExpectsContinueIsToldToGoOnOrRefusedAtOnce) {
    const QByteArray body(1500 * 1000, 'x');
    RawConnection connection(port());
    connection.send(
        "PUT /v1/sync/settings.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
        "\r\nExpect: 100-continue\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    const RawConnection::Answer goOn = connection.next();
    EXPECT_EQ(goOn.statusLine, QByteArray("HTTP/1.1 100 Continue"));
    connection.send(body);
    const RawConnection::Answer stored = connection.next();
    EXPECT_EQ(stored.status, 200) << stored.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(stored.body).object().value(QStringLiteral("size")).toInt(),
              body.size());

    // A head that is refused gets its final answer instead, and its body is never asked for.
    struct Case {
        QByteArray authorization;
        qint64 length;
        int status;
    };
    const QList<Case> cases{{"Bearer not-a-session", 10, 401},
                            {account.bearer(), qint64(2) * 1024 * 1024 + 1, 413}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        RawConnection refused(port());
        refused.send(
            "PUT /v1/sync/settings.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + c.authorization +
            "\r\nExpect: 100-continue\r\nContent-Length: " + QByteArray::number(c.length) + "\r\n\r\n");
        const RawConnection::Answer answer = refused.next();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(answer.reason().isEmpty());
        EXPECT_TRUE(refused.waitClosed());
    }
}

// A kept connection whose token the database named a session has its next small bodies read
// without asking again. What that trusts is bounded: the route still refuses a token that ended
// meanwhile, and after that refusal, for a large body, or under another token, a head is refused
// before its body is asked for.
TEST_F(HttpTest, ASmallBodyUnderATokenJustCheckedIsReadAndAnEndedSessionStoresNothing) {
    struct Put {
        bool bodyAskedFor;
        int status;
        bool operator==(const Put&) const = default;
    };
    const auto put = [](RawConnection& connection, const QByteArray& authorization, qint64 length, char fill) {
        connection.send("PUT /v1/sync/settings.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                        authorization + "\r\nExpect: 100-continue\r\nContent-Length: " +
                        QByteArray::number(length) + "\r\n\r\n");
        const RawConnection::Answer first = connection.next();
        if (first.statusLine != "HTTP/1.1 100 Continue")
            return Put{false, first.status};
        connection.send(QByteArray(length, fill));
        return Put{true, connection.next().status};
    };
    struct Case {
        const char* name;
        bool sessionEnds;
        QByteArray otherToken;
        qint64 length;
        std::vector<Put> then;
    };
    const qint64 small = 2000;
    const qint64 large = 64 * 1024 + 1;
    const std::vector<Case> cases{
        {"still a session", false, {}, small, {{true, 200}, {true, 200}}},
        {"ended, small", true, {}, small, {{true, 401}, {false, 401}}},
        {"ended, large", true, {}, large, {{false, 401}}},
        {"another token", false, "Bearer not-a-session", small, {{false, 401}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestAccount account = makeAccount(backend, QStringLiteral("subject-kept-%1").arg(++n));
        RawConnection kept(port());
        ASSERT_EQ(put(kept, account.bearer(), 1000, 'a'), (Put{true, 200}));
        if (c.sessionEnds)
            ASSERT_TRUE(backend.sessions().endSession(account.token));
        std::vector<Put> got;
        for (size_t i = 0; i < c.then.size(); ++i)
            got.push_back(put(kept, c.otherToken.isEmpty() ? account.bearer() : c.otherToken, c.length, 'b'));
        EXPECT_EQ(got, c.then);
        // What a refused token sent was stored nowhere.
        const TestAccount again{account.id, backend.sessions().createSession(account.id, 3600).token};
        const RawReply manifest = rawRequest(port(), "GET", "/v1/sync/manifest", again.bearer());
        const QJsonArray files = QJsonDocument::fromJson(manifest.body).array();
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files.at(0).toObject().value(QStringLiteral("size")).toInteger(),
                  c.then.back().status == 200 ? c.length : 1000);
    }
}

TEST_F(HttpTest, NoBodyIsReadBeforeItsAccountIsKnown) {
    LogCapture log;
    // Twenty clients announce a pack the size of the largest one, without a session, and send only
    // its first bytes: each is refused on its head.
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port()));
        clients.back()->send(
            "POST /v1/memes/submissions/pack HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            QByteArray(i % 2 ? "Authorization: Bearer not-a-session\r\n" : "") +
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(26 * 1024 * 1024) +
            "\r\n\r\n{\"name\": \"Cats\", \"files\": [");
    }
    for (const auto& client : clients) {
        const RawConnection::Answer answer = client->next();
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.reason(), QStringLiteral("Not signed in"));
        EXPECT_TRUE(client->waitClosed());
    }
    EXPECT_EQ(log.count(QStringLiteral("served POST /v1/memes/submissions/pack 401 in")), 20);
    EXPECT_LT(backend.server().connectionStats().bufferedBytes, 64 * 1024);
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_submissions")), 0);
}

TEST_F(HttpTest, APathThatIsNotUtf8IsRefused) {
    for (const QByteArray& segment :
         {QByteArray("caf%C3%28.png"), QByteArray("%FF.png"), QByteArray("%C0%AF.png"),
          QByteArray("%ED%A0%80.png"), QByteArray("caf\xC3.png")}) {
        SCOPED_TRACE(segment.toStdString());
        const QByteArray target = "/v1/sync/memes/Cats/" + segment;
        const RawReply put = rawRequest(port(), "PUT", target, account.bearer(), "bytes");
        EXPECT_EQ(put.status, 400);
        EXPECT_EQ(QJsonDocument::fromJson(put.body).object().value(QStringLiteral("reason")).toString(),
                  QStringLiteral("The path is not valid UTF-8"));
        EXPECT_EQ(rawRequest(port(), "GET", target, account.bearer()).status, 400);
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_backup_files")), 0);
    // The backup keeps the names the app has, invisible characters and all.
    EXPECT_EQ(rawRequest(port(), "PUT", "/v1/sync/memes/Ca%E2%80%8Bts/%EF%BB%BFx%E2%80%AE.png",
                         account.bearer(), "bytes")
                  .status,
              200);
}

// A client that streams its requests ahead and reads the answers slowly: the server answers the
// next request only once the last answer is nearly out, so what it holds stays near one answer.
TEST_F(HttpTest, AnswersToRequestsSentAheadWaitWhileEarlierOnesAreUnsent) {
    const QByteArray file(2 * 1000 * 1000, 'f');
    ASSERT_EQ(rawRequest(port(), "PUT", "/v1/sync/settings.json", account.bearer(), file).status, 200);
    // 120 MB of answers, far past the two the server may hold at once, and few enough for a busy machine.
    constexpr int kRequests = 60;
    RawConnection connection(port());
    ASSERT_TRUE(connection.waitConnected());
    QTcpSocket& socket = connection.socket();
    socket.setReadBufferSize(256 * 1024);
    QByteArray requests;
    for (int i = 0; i < kRequests; ++i)
        requests += request("GET", "/v1/sync/settings.json");
    connection.send(requests);

    // The answers as they arrive: heads counted and checked, bodies skipped.
    int answers = 0;
    int whole = 0;
    qint64 bodyLeft = 0;
    QByteArray head;
    const auto consume = [&](QByteArray bytes) {
        while (!bytes.isEmpty()) {
            if (bodyLeft > 0) {
                const qint64 skipped = qMin<qint64>(bodyLeft, bytes.size());
                bodyLeft -= skipped;
                bytes.remove(0, skipped);
                continue;
            }
            head += bytes;
            bytes.clear();
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray text = head.left(end).toLower();
            const qsizetype at = text.indexOf("content-length: ");
            bodyLeft = text.mid(at + 16, text.indexOf('\r', at) - at - 16).toLongLong();
            ++answers;
            if (text.startsWith("http/1.1 200") && bodyLeft == file.size())
                ++whole;
            bytes = head.mid(end + 4);
            head.clear();
        }
    };
    QTimer heartbeat;
    heartbeat.start(50);
    qint64 mostHeld = 0;
    QElapsedTimer clock;
    clock.start();
    while ((answers < kRequests || bodyLeft > 0) && clock.elapsed() < 90000 &&
           socket.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(socket.bytesAvailable() > 0
                                            ? QEventLoop::AllEvents
                                            : QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Far less a turn than the server could write.
        consume(socket.read(64 * 1024));
        mostHeld = qMax(mostHeld, backend.server().connectionStats().bufferedBytes);
    }
    EXPECT_EQ(answers, kRequests);
    EXPECT_EQ(whole, kRequests);
    EXPECT_LT(mostHeld, 2 * file.size() + 1024 * 1024);
}

TEST_F(HttpTest, AcceptingResumesAfterItFailsAndSaysSoOnce) {
    LogCapture log;
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    const int highest = highestSettledDescriptor();
    rlimit low = original;
    low.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but one, which the next client takes: the server has none to accept with.
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
        taken.push_back(fd);
    ::close(taken.back());
    taken.pop_back();
    RawConnection waiting(port());
    EXPECT_TRUE(waiting.waitConnected());
    waiting.send("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log.contains(QStringLiteral("cannot accept connections")); }, 5000));
    // The listener tries again a few times meanwhile.
    QTest::qWait(3 * server::HttpListener::kAcceptPauseMs);
    for (const int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(log.count(QStringLiteral("cannot accept connections")), 1);
    // The client that waited in the backlog is answered, and so are new ones.
    EXPECT_EQ(waiting.next().status, 401);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/auth/me"))).status, 401);
}

TEST_F(HttpTest, AfterAFloodOfIdleConnectionsTheServerAnswersAgain) {
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 200; ++i)
        flood.push_back(std::make_unique<RawConnection>(port()));
    // Those past the address's limit are turned away; other addresses are served meanwhile.
    const int limit = server::ServerLimits().connectionsPerAddress;
    int refused = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            refused = 0;
            for (const auto& connection : flood) {
                if (connection->unread().startsWith("HTTP/1.1 429 "))
                    ++refused;
            }
            return refused == 200 - limit;
        },
        10000))
        << refused;
    RawConnection other(port(), QHostAddress(QStringLiteral("127.0.0.3")));
    other.send("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(other.next().status, 401);
    flood.clear();
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/auth/me"))).status, 401);
}

class ConnectionLimitTest : public HttpTest {
protected:
    ConnectionLimitTest()
        : HttpTest({[](server::ServerConfig& config) { config.limits.connectionsPerAddress = 4; }}) {}
};

TEST_F(ConnectionLimitTest, EachAddressHoldsAtMostItsLimitOfConnections) {
    const QHostAddress address(QStringLiteral("127.0.0.2"));
    const QByteArray me = "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(port(), address));
        ASSERT_TRUE(held.back()->waitConnected());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.server().connectionStats().connections == 4; }, 5000));
    RawConnection over(port(), address);
    over.send(me);
    const RawConnection::Answer refused = over.next();
    EXPECT_EQ(refused.statusLine, QByteArray("HTTP/1.1 429 Too Many Requests"));
    EXPECT_EQ(refused.reason(), QStringLiteral("Too many connections from this address"));
    EXPECT_TRUE(over.waitClosed());

    // The held connections and other addresses are served meanwhile.
    held.front()->send(me);
    EXPECT_EQ(held.front()->next().status, 401);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/auth/me"))).status, 401);

    // One goes: the address may open another.
    held.pop_back();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            RawConnection again(port(), address);
            again.send(me);
            return again.next().status == 401;
        },
        5000));

    // A trusted proxy carries many clients: it has no such limit.
    BackendServer proxied({[](server::ServerConfig& config) {
        config.limits.connectionsPerAddress = 1;
        config.trustedProxies.append({QHostAddress(QHostAddress::LocalHost), 32});
    }});
    RawConnection first(proxied.server().port());
    RawConnection second(proxied.server().port());
    first.send(me);
    second.send(me);
    EXPECT_EQ(first.next().status, 401);
    EXPECT_EQ(second.next().status, 401);
}

class DeadlineTest : public HttpTest {
protected:
    DeadlineTest()
        : HttpTest({[](server::ServerConfig& config) {
              config.limits.headTimeoutSeconds = 1;
              config.limits.bodyTimeoutSeconds = 1;
          }}) {}
};

TEST_F(DeadlineTest, AHeadOrBodyThatTricklesInIsCutOffAtItsDeadline) {
    struct Case {
        const char* what;
        QByteArray start;
        QByteArray trickle;
        QString reason;
    };
    const QList<Case> cases{
        {"head", "GET /v1/auth/me HTTP/1.1\r\n", "X-Slow: y\r\n",
         QStringLiteral("The request head took too long")},
        {"body", request("PUT", "/v1/sync/settings.json", QByteArray(), "Content-Length: 100000\r\n"), "x",
         QStringLiteral("The request body took too long")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(port());
        connection.send(c.start);
        // Something arrives all the time, far within the idle timeout.
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] { connection.send(c.trickle); });
        trickle.start(100);
        const RawConnection::Answer answer = connection.next(false, 10000);
        trickle.stop();
        EXPECT_EQ(answer.statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
        EXPECT_EQ(answer.reason(), c.reason);
        EXPECT_TRUE(connection.waitClosed());
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("sync_files")), 0);
}

} // namespace
