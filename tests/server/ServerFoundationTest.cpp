#include "TlsCertificate.h"

#include "support/BackendServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TestBrowser.h"

#include "core/Error.h"
#include "core/Json.h"
#include "server/storage/Database.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/Migrations.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

TEST(ServerDatabaseTest, MigrationsBringAnyDatabaseToTheNewestSchemaOnce) {
    TestDatabase testDatabase;
    const auto first = server::Database::open(testDatabase.config());
    EXPECT_EQ(first->schemaVersion(), 0);
    first->migrate();
    EXPECT_EQ(first->schemaVersion(), server::Database::latestSchemaVersion());
    // A second instance starting on the same database finds nothing to do.
    const auto second = server::Database::open(testDatabase.config());
    second->migrate();
    EXPECT_EQ(second->rows(QStringLiteral("SELECT version FROM schema_migrations")).size(),
              server::migrations().size());

    // The same statements work on both engines, upserts and RETURNING included.
    second->run(QStringLiteral("INSERT INTO accounts (id, email, created_at) VALUES (?, ?, ?)"),
                {QStringLiteral("A1"), QVariant(QMetaType(QMetaType::QString)), qint64(5)});
    const auto removed = first->row(QStringLiteral("DELETE FROM accounts WHERE id = ? RETURNING created_at"),
                                    {QStringLiteral("A1")});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->value(0).toLongLong(), 5);
    EXPECT_FALSE(first->row(QStringLiteral("SELECT id FROM accounts")));

    // A failed transaction leaves nothing behind.
    EXPECT_THROW(first->transaction([&] {
        first->run(QStringLiteral("INSERT INTO accounts (id, created_at) VALUES (?, ?)"),
                   {QStringLiteral("A2"), 1});
        first->run(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
    }),
                 server::DatabaseError);
    EXPECT_FALSE(first->row(QStringLiteral("SELECT id FROM accounts")));
}

TEST(ServerDatabaseTest, ADatabaseOfANewerServerIsRefused) {
    TestDatabase testDatabase;
    const auto db = server::Database::open(testDatabase.config());
    db->migrate();
    db->run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
            {server::Database::latestSchemaVersion() + 1, 0});
    try {
        db->migrate();
        FAIL() << "migrated a newer schema";
    } catch (const server::DatabaseError& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("newer than this server knows")));
    }
}

// The pool runs the hook it is given on each of its threads as the thread starts, one thread after
// another: the server gives each database thread its turn of the heaps that way.
TEST(ServerDatabaseTest, ThePoolRunsItsStartHookOnEachOfItsThreadsOneAfterAnother) {
    TestDatabase testDatabase;
    server::Database::open(testDatabase.config())->migrate();
    server::DatabaseConfig config = testDatabase.config();
    // On SQLite one writer and two readers.
    config.connections = 3;
    std::mutex mutex;
    std::vector<std::thread::id> started;
    int running = 0;
    bool overlapped = false;
    const auto hook = [&] {
        {
            const std::lock_guard lock(mutex);
            overlapped = overlapped || running++ > 0;
            started.push_back(std::this_thread::get_id());
        }
        // Long enough for the next thread to begin meanwhile, were the pool not to wait for this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::lock_guard lock(mutex);
        --running;
    };
    server::DatabasePool pool(config, server::Lifetime(), hook);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(std::set(started.begin(), started.end()).size(), 3u);
    EXPECT_EQ(started.size(), 3u);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(std::count(started.begin(), started.end(), std::this_thread::get_id()), 0);
    // Reads and writes alike run on those threads.
    const auto where = [](server::Database&) { return std::this_thread::get_id(); };
    auto reading = pool.read(where);
    EXPECT_EQ(std::count(started.begin(), started.end(), runTask(std::move(reading))), 1);
    auto writing = pool.write(where);
    EXPECT_EQ(std::count(started.begin(), started.end(), runTask(std::move(writing))), 1);
}

// Work awaited by many coroutines at once, reads and writes, some throwing: each goes on on the
// thread that awaits it, with its own result or error, also on a thread other than the first.
TEST(ServerDatabaseTest, AwaitedWorkGoesOnOnTheAwaitingThreadWithItsOwnResultOrError) {
    TestDatabase testDatabase;
    server::Database::open(testDatabase.config())->migrate();
    server::DatabaseConfig config = testDatabase.config();
    config.connections = 3;
    server::DatabasePool pool(config, server::Lifetime(), {});
    struct Seen {
        int value = -1;
        QByteArray bytes;
        QString error;
        bool done = false;
        bool onItsThread = false;
    };
    const auto awaitMany = [&pool](int count) {
        std::vector<Seen> seen(static_cast<size_t>(count));
        const auto one = [&pool](int i, Seen& into) -> QCoro::Task<void> {
            QThread* const here = QThread::currentThread();
            try {
                if (i % 5 == 4) {
                    co_await pool.read([](server::Database&) -> int {
                        throw server::DatabaseUnavailable(QStringLiteral("planned"), false);
                    });
                } else if (i % 5 == 3) {
                    co_await pool.write([](server::Database& db) { db.run(QStringLiteral("SELECT 1")); });
                    into.value = i;
                } else if (i % 5 == 2) {
                    into.bytes = co_await pool.read(
                        [i](server::Database&) { return QByteArray(300 * 1024, char('a' + i % 26)); });
                    into.value = i;
                } else {
                    into.value = co_await pool.read([i](server::Database&) { return i; });
                }
            } catch (const Error& e) {
                into.error = e.description();
            }
            into.onItsThread = QThread::currentThread() == here;
            into.done = true;
        };
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < count; ++i)
            tasks.push_back(one(i, seen[size_t(i)]));
        QDeadlineTimer deadline(20000);
        while (!std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.done; }) &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return seen;
    };
    const auto check = [](const std::vector<Seen>& seen, const char* where) {
        for (int i = 0; i < int(seen.size()); ++i) {
            const Seen& s = seen[size_t(i)];
            SCOPED_TRACE(testing::Message() << where << " work " << i);
            ASSERT_TRUE(s.done);
            EXPECT_TRUE(s.onItsThread);
            if (i % 5 == 4) {
                EXPECT_EQ(s.error, QStringLiteral("planned"));
                continue;
            }
            EXPECT_EQ(s.error, QString());
            EXPECT_EQ(s.value, i);
            if (i % 5 == 2)
                EXPECT_EQ(s.bytes, QByteArray(300 * 1024, char('a' + i % 26)));
        }
    };
    check(awaitMany(200), "first thread");
    // A thread with an event loop of its own.
    std::vector<Seen> fromOther;
    QThread other;
    QObject::connect(
        &other, &QThread::started, &other,
        [&] {
            fromOther = awaitMany(50);
            other.quit();
        },
        Qt::DirectConnection);
    other.start();
    ASSERT_TRUE(other.wait(30000));
    check(fromOther, "second thread");
}

TEST(ServerDatabaseTest, SqliteFilesAreOwnerOnly) {
    if (TestDatabase::usesPostgres())
        GTEST_SKIP() << "SQLite only";
    TestDatabase testDatabase;
    server::Database::open(testDatabase.config())->migrate();
    const QFileInfo file(testDatabase.config().path);
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                    QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

class ServerTest : public ::testing::Test {
protected:
    explicit ServerTest(BackendServer::Options options = {}) : backend(std::move(options)) {}

    BackendServer backend;
    TestBrowser browser;
};

TEST_F(ServerTest, EveryRefusalIsAReasonAndNoRedirect) {
    struct Case {
        QByteArray method;
        QString path;
        int status;
    };
    const QList<Case> cases{
        {"GET", QStringLiteral("/v1/no/such/route"), 404},
        {"GET", QStringLiteral("/elsewhere/auth/me"), 404},
        {"GET", QStringLiteral("/v1"), 404},
        {"DELETE", QStringLiteral("/v1/auth/me"), 405},
        {"GET", QStringLiteral("/v1/auth/exchange"), 405},
        {"POST", QStringLiteral("/v1/auth/myspace"), 404},
        {"GET", QStringLiteral("/v1/auth/callback/myspace?code=x&state=y"), 404},
    };
    const QString root = backend.baseUrl().chopped(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const TestBrowser::Page page = browser.send(c.method, QUrl(root + c.path), "{}");
        EXPECT_EQ(page.status, c.status);
        EXPECT_FALSE(page.reason().isEmpty());
        EXPECT_EQ(page.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(page.header("Cache-Control"), QByteArray("no-store"));
        EXPECT_FALSE(page.header("Location"));
    }
}

TEST_F(ServerTest, BigBodiesAreRefusedBeforeTheyAreRead) {
    const QUrl exchange = backend.url(QStringLiteral("/auth/exchange"));
    // Over the route's limit: refused as soon as its head declares it.
    const TestBrowser::Page overRoute = browser.send("POST", exchange, QByteArray(64 * 1024 + 1, ' '),
                                                     {{"Content-Type", "application/json"}});
    EXPECT_EQ(overRoute.status, 413);
    EXPECT_EQ(overRoute.reason(), QStringLiteral("The request is too large"));
    // Over what a connection may buffer: refused while it is still arriving.
    LogCapture log;
    const TestBrowser::Page overConnection = browser.send("POST", exchange, QByteArray(3 * 1024 * 1024, ' '),
                                                          {{"Content-Type", "application/json"}});
    EXPECT_EQ(overConnection.status, 413);
    EXPECT_EQ(overConnection.reason(), QStringLiteral("The request is too large"));
    EXPECT_TRUE(log.contains(QStringLiteral("served POST /v1/auth/exchange 413 in")));
    // The server goes on serving.
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/auth/me"))).status, 401);
}

TEST_F(ServerTest, AHeadThatNeverEndsIsRefusedWhileItArrives) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, backend.server().port());
    socket.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Header lines without the blank line that would end them.
    for (int i = 0; i < 80; ++i)
        socket.write("X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'a') + "\r\n");
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return answer.endsWith('}');
        },
        5000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
        << answer.left(200).toStdString();
    EXPECT_TRUE(answer.endsWith(R"({"reason":"The request head is too large"})"));
}

class IdleTimeoutTest : public ServerTest {
protected:
    IdleTimeoutTest()
        : ServerTest({[](server::ServerConfig& config) { config.limits.idleTimeoutSeconds = 1; }}) {}
};

TEST_F(IdleTimeoutTest, SilentConnectionsAreClosed) {
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, backend.server().port());
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, backend.server().port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::ConnectedState; }, 5000));
    slow.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return silent.state() == QAbstractSocket::UnconnectedState &&
                   slow.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
}

TEST_F(ServerTest, EachRequestLogsOneLineWithoutItsDetails) {
    LogCapture log;
    const QString token = QStringLiteral("secret-bearer-token");
    browser.send("GET", backend.url(QStringLiteral("/auth/me?peek=query-secret")), QByteArray(),
                 {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Custom", "header-secret"}});
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("rurez: served GET /v1/auth/me 401 in ")));
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral(" ms to 127.0.0.1")));
    for (const QString& secret : {token, QStringLiteral("query-secret"), QStringLiteral("header-secret")})
        EXPECT_FALSE(log.lines().first().contains(secret));
    log.clear();
    browser.get(QUrl(backend.baseUrl() + QStringLiteral("/some/path-with-secret")));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first().section(u' ', 0, 5), QStringLiteral("rurez: served GET (no route) 404"));
}

class RateLimitTest : public ServerTest {
protected:
    explicit RateLimitTest(bool behindProxy = false)
        : ServerTest({[behindProxy](server::ServerConfig& config) {
              config.limits.authRequestsPerMinute = 3;
              if (behindProxy)
                  config.trustedProxies.append({QHostAddress(QHostAddress::LocalHost), 32});
          }}) {}

    int meFrom(const QByteArray& forwardedFor = QByteArray()) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!forwardedFor.isEmpty())
            headers.append({"X-Forwarded-For", forwardedFor});
        return browser.send("GET", backend.url(QStringLiteral("/auth/me")), QByteArray(), headers).status;
    }
};

TEST_F(RateLimitTest, AuthRoutesAreLimitedPerClientAddressAMinute) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(meFrom(), 401);
    const TestBrowser::Page limited = browser.get(backend.url(QStringLiteral("/auth/me")));
    EXPECT_EQ(limited.status, 429);
    // The minute began with the first request, a moment ago (wide, for a busy machine).
    const int retryAfter = limited.header("Retry-After").value_or("0").toInt();
    EXPECT_GE(retryAfter, 30);
    EXPECT_LE(retryAfter, 60);
    EXPECT_FALSE(limited.reason().isEmpty());
    // Only a trusted proxy's forwarding counts: this client cannot dodge its limit with one.
    EXPECT_EQ(meFrom("203.0.113.9"), 429);
    backend.nextRateMinute();
    EXPECT_EQ(meFrom(), 401);
}

class BehindProxyTest : public RateLimitTest {
protected:
    BehindProxyTest() : RateLimitTest(true) {}
};

TEST_F(BehindProxyTest, ATrustedProxyForwardsItsClientsAddresses) {
    LogCapture log;
    // Every request here comes from 127.0.0.1, the trusted balancer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(meFrom("198.51.100.1"), 401);
        // Whatever a client puts left of its real address changes nothing.
        EXPECT_EQ(meFrom("10.9.9." + QByteArray::number(i) + ", 198.51.100.2"), 401);
    }
    EXPECT_EQ(meFrom("198.51.100.1"), 429);
    EXPECT_EQ(meFrom("10.0.0.99, 198.51.100.2"), 429);
    EXPECT_EQ(meFrom("198.51.100.3"), 401);
    // The log names the client, not the balancer.
    EXPECT_EQ(log.count(QStringLiteral(" to 198.51.100.1")), 4);
    EXPECT_EQ(log.count(QStringLiteral(" to 198.51.100.2")), 4);
    EXPECT_EQ(log.count(QStringLiteral(" to 127.0.0.1")), 0);
}

TEST(ServerTlsTest, WithACertificateTheServerSpeaksOnlyTls) {
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("cert.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    writeSelfSignedCertificate(certificate, key);
    BackendServer backend({[&](server::ServerConfig& config) {
        config.tlsCertificatePath = certificate;
        config.tlsKeyPath = key;
    }});
    EXPECT_TRUE(backend.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), backend.server().port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.isEncrypted(); }, 5000));
    socket.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return answer.endsWith('}');
        },
        5000));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << answer.toStdString();

    // Unusable files: the server says so instead of serving.
    server::ServerConfig config = backend.config();
    config.port = 0;
    config.tlsKeyPath = folder.filePath(QStringLiteral("missing.pem"));
    server::WobblefenServer broken(config, backend.clock());
    QString error;
    EXPECT_FALSE(broken.start(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ServerConfigTest, SettingsFileAndEnvironment) {
    const QByteArray settings = R"({
        "address": "0.0.0.0", "port": 9000, "pathPrefix": "/api/v1/", "publicUrl": "https://backend.example.org",
        "database": {"engine": "postgres", "host": "db.internal", "name": "wobblefen", "user": "app",
                     "connections": 12},
        "trustedProxies": ["10.0.0.0/8", "192.0.2.7"],
        "providers": {"google": {"clientId": "web-id", "audiences": ["desktop-id"]}, "apple": {}},
        "limits": {"authRequestsPerMinute": 50, "sessionDays": 7, "headTimeoutSeconds": 10,
                   "bodyTimeoutSeconds": 600, "connectionsPerAddress": 200}
    })";
    server::ServerConfig config = server::ServerConfig::fromJson(decodeJsonDocument(settings));
    config.applyEnvironment(
        {{QStringLiteral("WOBBLEFEN_SERVER_DATABASE_PASSWORD"), QStringLiteral("pw")},
         {QStringLiteral("WOBBLEFEN_SERVER_GOOGLE_CLIENT_SECRET"), QStringLiteral("gs")}});
    EXPECT_EQ(config.port, 9000);
    EXPECT_EQ(config.pathPrefix, QStringLiteral("/api/v1"));
    EXPECT_EQ(config.backendBaseUrl(9000), QStringLiteral("https://backend.example.org/api/v1"));
    EXPECT_EQ(config.database.engine, server::DatabaseConfig::Engine::postgres);
    EXPECT_EQ(config.database.password, QStringLiteral("pw"));
    EXPECT_EQ(config.database.connections, 12);
    EXPECT_TRUE(config.isTrustedProxy(QHostAddress(QStringLiteral("10.1.2.3"))));
    EXPECT_TRUE(config.isTrustedProxy(QHostAddress(QStringLiteral("192.0.2.7"))));
    EXPECT_FALSE(config.isTrustedProxy(QHostAddress(QStringLiteral("192.0.2.8"))));
    EXPECT_TRUE(config.providers.value(QStringLiteral("google")).isConfigured());
    EXPECT_EQ(config.providers.value(QStringLiteral("google")).clientSecret, QStringLiteral("gs"));
    EXPECT_EQ(config.providers.value(QStringLiteral("google")).tokenEndpoint.host(),
              QStringLiteral("oauth2.googleapis.com"));
    EXPECT_FALSE(config.providers.value(QStringLiteral("apple")).isConfigured());
    // Apple posts the code back once an e-mail address is asked for.
    EXPECT_EQ(config.providers.value(QStringLiteral("apple")).responseMode, QStringLiteral("form_post"));
    EXPECT_EQ(config.providers.value(QStringLiteral("google")).responseMode, QString());
    EXPECT_EQ(config.limits.authRequestsPerMinute, 50);
    EXPECT_EQ(config.limits.sessionSeconds, 7 * 86400);
    EXPECT_EQ(config.limits.headTimeoutSeconds, 10);
    EXPECT_EQ(config.limits.bodyTimeoutSeconds, 600);
    EXPECT_EQ(config.limits.connectionsPerAddress, 200);

    // The defaults: loopback, /v1, SQLite.
    const server::ServerConfig defaults;
    EXPECT_EQ(defaults.backendBaseUrl(8787), QStringLiteral("http://127.0.0.1:8787/v1"));

    for (const QByteArray bad :
         {QByteArray(R"({"prot": 1})"), QByteArray(R"({"providers": {"myspace": {}}})"),
          QByteArray(R"({"trustedProxies": ["nowhere"]})"), QByteArray(R"({"limits": {"maxBodyBytes": 0}})"),
          QByteArray(R"({"limits": {"connectionsPerAddress": 0}})"),
          QByteArray(R"({"limits": {"headTimeoutSeconds": -1}})"),
          QByteArray(R"({"database": {"engine": "oracle"}})"),
          QByteArray(R"({"database": {"connections": 0}})")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(server::ServerConfig::fromJson(decodeJsonDocument(bad)), DecodeError);
    }
}

TEST(ServerConfigTest, ASignInProviderIsReachedOverPlainHttpOnlyOnThisMachine) {
    // Each of a provider's endpoints, at each address: keys or codes fetched in the clear from
    // another machine would let whoever is on the path sign in as anyone.
    const struct {
        const char* url;
        bool accepted;
    } rows[] = {
        {"https://login.example.org/keys", true},
        {"HTTPS://login.example.org/keys", true},
        {"https://10.0.0.1/keys", true},
        {"http://localhost:9000/keys", true},
        {"http://LOCALHOST/keys", true},
        {"http://127.0.0.1:9000/keys", true},
        {"http://127.8.9.10/keys", true},
        {"http://[::1]:9000/keys", true},
        {"http://login.example.org/keys", false},
        {"http://10.0.0.1/keys", false},
        {"http://192.168.1.2:9000/keys", false},
        {"http://[2001:db8::1]/keys", false},
        {"http://localhost.example.org/keys", false},
        {"http://127.0.0.1.example.org/keys", false},
        {"http://0.0.0.0/keys", false},
        {"ftp://localhost/keys", false},
        {"ws://127.0.0.1/keys", false},
    };
    for (const char* endpoint : {"authorizationEndpoint", "tokenEndpoint", "jwksUri"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(endpoint) + " " + row.url);
            const QByteArray settings = R"({"providers": {"google": {"clientId": "web-id", ")" +
                                        QByteArray(endpoint) + R"(": ")" + row.url + R"("}}})";
            if (row.accepted) {
                const server::ServerConfig config =
                    server::ServerConfig::fromJson(decodeJsonDocument(settings));
                EXPECT_TRUE(config.providers.value(QStringLiteral("google")).isConfigured());
            } else {
                EXPECT_THROW(server::ServerConfig::fromJson(decodeJsonDocument(settings)), DecodeError);
            }
        }
    }
}

} // namespace
