// The server's database work under concurrency and when the database goes away: quotas checked by
// many requests at once, reads that a waiting write does not hold up, locks another process holds
// too long, and a PostgreSQL server whose connections are cut (as a restart cuts them) or that
// refuses them for a while.
#include "PrivateCluster.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "server/storage/PiecedFiles.h"
#include "support/LogCapture.h"
#include "wire/SyncNames.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// One request on a connection of its own, sent at once and answered whenever the server is ready.
class PendingRequest {
public:
    PendingRequest(quint16 port, const QByteArray& method, const QString& target, const TestAccount& account,
                   const QByteArray& body = QByteArray()) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.write(method + ' ' + target.toUtf8() +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    bool answered() {
        m_answer += m_socket.readAll();
        const qsizetype headEnd = m_answer.indexOf("\r\n\r\n");
        return headEnd >= 0 && m_answer.size() >= headEnd + 4 + header("content-length").toLongLong();
    }
    int status() const { return m_answer.mid(9, 3).toInt(); }
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : m_answer.left(m_answer.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(QByteArray(name + ':')))
                return line.mid(name.size() + 1).trimmed();
        }
        return QByteArray();
    }
    QString reason() const {
        return QJsonDocument::fromJson(m_answer.mid(m_answer.indexOf("\r\n\r\n") + 4))
            .object()
            .value(QStringLiteral("reason"))
            .toString();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
};

bool allAnswered(const std::vector<std::unique_ptr<PendingRequest>>& requests) {
    return QTest::qWaitFor(
        [&] {
            return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->answered(); });
        },
        20000);
}

class DatabaseWorkTest : public ::testing::Test {
protected:
    explicit DatabaseWorkTest(BackendServer::Options options = {}) : backend(std::move(options)) {}

    // The database's own connections to the server's database, other than the test's.
    QString otherConnections() const {
        return QStringLiteral("FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                              "pg_backend_pid() AND backend_type = 'client backend'");
    }
    // Ends every connection of the server to its database, as a restart of PostgreSQL does.
    void cutServerConnections() {
        backend.connection().rows(QStringLiteral("SELECT pg_terminate_backend(pid) ") + otherConnections());
    }

    BackendServer backend;
    TestBrowser browser;
    TestAccount a = makeAccount(backend, QStringLiteral("subject-a"));
    TestAccount b = makeAccount(backend, QStringLiteral("subject-b"));
};

class QuotaRaceTest : public DatabaseWorkTest {
protected:
    QuotaRaceTest()
        : DatabaseWorkTest({[](server::ServerConfig& config) {
              config.storage.syncBytesPerAccount = 10;
              config.storage.memeBackupFilesPerAccount = 1;
              config.limits.authRequestsPerMinute = 5;
          }}) {}
};

TEST_F(QuotaRaceTest, OfTwelveUploadsPastTheQuotaAtOnceExactlyOneIsStored) {
    // Half of them go to a second instance on the same database.
    const std::unique_ptr<server::WobblefenServer> other = backend.startAnother();
    const QList<QString> names = SyncNames::dataFileNames().mid(0, 12);
    struct Case {
        const char* what;
        std::function<QString(int)> path;
        const char* table;
    };
    const QList<Case> cases{
        {"data files", [&](int i) -> QString { return QStringLiteral("/v1/sync/") + names[i]; },
         "sync_files"},
        {"meme backup", [](int i) -> QString { return QStringLiteral("/v1/sync/memes/Cats/%1.png").arg(i); },
         "meme_backup_files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<PendingRequest>> uploads;
        for (int i = 0; i < 12; ++i) {
            const quint16 port = i % 2 == 0 ? backend.server().port() : other->port();
            uploads.push_back(std::make_unique<PendingRequest>(port, "PUT", c.path(i), a, "123456"));
        }
        ASSERT_TRUE(allAnswered(uploads));
        int stored = 0;
        for (const auto& upload : uploads) {
            EXPECT_TRUE(upload->status() == 200 || upload->status() == 413) << upload->status();
            stored += upload->status() == 200 ? 1 : 0;
        }
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(storedRows(backend, QString::fromLatin1(c.table)), 1);
    }
}

TEST_F(QuotaRaceTest, OfTwelveSignInRequestsAtOnceOnlyTheMinutesAllowanceGetsThrough) {
    const std::unique_ptr<server::WobblefenServer> other = backend.startAnother();
    std::vector<std::unique_ptr<PendingRequest>> requests;
    for (int i = 0; i < 12; ++i) {
        const quint16 port = i % 2 == 0 ? backend.server().port() : other->port();
        requests.push_back(std::make_unique<PendingRequest>(port, "GET", QStringLiteral("/v1/auth/me"), a));
    }
    ASSERT_TRUE(allAnswered(requests));
    QMap<int, int> statuses;
    for (const auto& request : requests)
        ++statuses[request->status()];
    EXPECT_EQ(statuses, (QMap<int, int>{{200, 5}, {429, 7}}));
}

TEST_F(DatabaseWorkTest, AWriteThatWaitsHoldsUpNoRead) {
    EXPECT_EQ(rawRequest(backend.server().port(), "PUT", "/v1/sync/settings.json", a.bearer(), "{}").status,
              200);
    // Another writer holds what the upload needs: the whole file on SQLite, the account's row on
    // PostgreSQL.
    server::Database& blocker = backend.connection();
    if (TestDatabase::usesPostgres()) {
        blocker.run(QStringLiteral("BEGIN"));
        blocker.rows(QStringLiteral("SELECT id FROM accounts WHERE id = ? FOR UPDATE"), {a.id});
    } else {
        blocker.run(QStringLiteral("BEGIN IMMEDIATE"));
    }
    std::vector<std::unique_ptr<PendingRequest>> upload;
    upload.push_back(
        std::make_unique<PendingRequest>(backend.server().port(), "PUT", "/v1/sync/memory.json", a, "[]"));
    // Meanwhile the account's files are listed and read, and the upload is still waiting.
    std::vector<std::unique_ptr<PendingRequest>> reads;
    for (const char* target : {"/v1/sync/manifest", "/v1/sync/settings.json", "/v1/sync/memes/manifest"})
        reads.push_back(std::make_unique<PendingRequest>(backend.server().port(), "GET", target, a));
    ASSERT_TRUE(allAnswered(reads));
    for (const auto& read : reads)
        EXPECT_EQ(read->status(), 200);
    EXPECT_FALSE(upload[0]->answered());
    blocker.run(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(allAnswered(upload));
    EXPECT_EQ(upload[0]->status(), 200);
}

// Another process holds a lock the server's statements need past their wait for it (SQLite's busy
// wait; PostgreSQL's lock_timeout, as an operator may set it): whatever statement of whatever
// request meets it, the request is told to come back (503 with Retry-After) and changes nothing,
// and is served once the lock is gone.
class LockedDatabaseTest : public DatabaseWorkTest {
protected:
    LockedDatabaseTest()
        : DatabaseWorkTest({[](server::ServerConfig& config) {
              config.database.sqliteLockWaitMs = 1000;
              if (TestDatabase::usesPostgres())
                  config.database.options += QStringLiteral(";options=--lock_timeout=1000");
              // Each request meets the lock itself rather than a wait in line behind another one.
              config.database.queueWaitSeconds = 60;
          }}) {}
};

TEST_F(LockedDatabaseTest, EveryRequestThatMeetsALockHeldTooLongIsToldToComeBack) {
    const quint16 port = backend.server().port();
    const QByteArray large(3 * server::kStoredPieceBytes + 1, 'L');
    ASSERT_EQ(rawRequest(port, "PUT", "/v1/sync/settings.json", a.bearer(), "{}").status, 200);
    ASSERT_EQ(rawRequest(port, "PUT", "/v1/sync/memes/Cats/large.png", a.bearer(), large).status, 200);
    ASSERT_EQ(rawRequest(port, "PUT", "/v1/sync/memes/Cats/gone.png", a.bearer(), "x").status, 200);
    struct Case {
        const char* what;
        QByteArray method;
        QByteArray target;
        QByteArray body;
        // PostgreSQL: the table another process locks, and how (EXCLUSIVE lets reads through, ACCESS
        // EXCLUSIVE nothing). SQLite: another process holds the write lock, which readers pass.
        const char* table;
        const char* mode;
        bool reads;
        // What a read of the target gives after a refusal: nothing was changed.
        int unchanged;
    };
    const QList<Case> cases{
        {"a synced file read",
         "GET",
         "/v1/sync/settings.json",
         {},
         "sync_files",
         "ACCESS EXCLUSIVE",
         true,
         200},
        {"the meme list read",
         "GET",
         "/v1/sync/memes/manifest",
         {},
         "meme_backup_files",
         "ACCESS EXCLUSIVE",
         true,
         200},
        {"a meme read from its pieces",
         "GET",
         "/v1/sync/memes/Cats/large.png",
         {},
         "meme_backup_pieces",
         "ACCESS EXCLUSIVE",
         true,
         200},
        {"the account checked before a body", "PUT", "/v1/sync/memory.json", "[]", "sessions",
         "ACCESS EXCLUSIVE", false, 404},
        {"a synced file written", "PUT", "/v1/sync/chat.json", "[1]", "sync_files", "EXCLUSIVE", false, 404},
        {"a meme written in pieces", "PUT", "/v1/sync/memes/Cats/new.png", large, "meme_backup_pieces",
         "EXCLUSIVE", false, 404},
        {"a meme deleted",
         "DELETE",
         "/v1/sync/memes/Cats/gone.png",
         {},
         "meme_backup_files",
         "EXCLUSIVE",
         false,
         200},
        {"a sign-in request counted", "GET", "/v1/auth/me", {}, "rate_windows", "EXCLUSIVE", false, 200},
    };
    const bool postgres = TestDatabase::usesPostgres();
    server::Database& holder = backend.connection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (postgres) {
            holder.run(QStringLiteral("BEGIN"));
            // The holder itself waits as long as it takes for its lock.
            holder.run(QStringLiteral("SET LOCAL lock_timeout = 0"));
            holder.run(QStringLiteral("LOCK TABLE %1 IN %2 MODE")
                           .arg(QLatin1String(c.table), QLatin1String(c.mode)));
        } else {
            holder.run(QStringLiteral("BEGIN IMMEDIATE"));
        }
        std::vector<std::unique_ptr<PendingRequest>> request;
        request.push_back(
            std::make_unique<PendingRequest>(port, c.method, QString::fromUtf8(c.target), a, c.body));
        const bool answered = allAnswered(request);
        holder.run(QStringLiteral("ROLLBACK"));
        ASSERT_TRUE(answered);
        if (!postgres && c.reads) {
            EXPECT_EQ(request[0]->status(), 200);
            continue;
        }
        EXPECT_EQ(request[0]->status(), 503);
        EXPECT_EQ(request[0]->header("retry-after"), QByteArray("5"));
        EXPECT_FALSE(request[0]->reason().isEmpty());
        if (c.method != "GET")
            EXPECT_EQ(rawRequest(port, "GET", c.target, a.bearer()).status, c.unchanged);
        // Asked again once the lock is gone, it is served.
        EXPECT_EQ(rawRequest(port, c.method, c.target, a.bearer(), c.body).status, 200);
    }
    const RawReply written = rawRequest(port, "GET", "/v1/sync/memes/Cats/new.png", a.bearer());
    EXPECT_TRUE(written.body == large) << written.body.size() << " bytes";
}

// A write that PostgreSQL ends to break a deadlock with another process (which holds the file's row
// and then waits for the account's, which the write holds) is told to come back, like one that met
// a lock held too long, and changed nothing.
class DeadlockTest : public DatabaseWorkTest {
protected:
    DeadlockTest()
        : DatabaseWorkTest({[](server::ServerConfig& config) {
              // Room for the test to close the circle before the server's connection looks for one.
              if (TestDatabase::usesPostgres())
                  config.database.options += QStringLiteral(";options=--deadlock_timeout=3000");
          }}) {}
    void SetUp() override {
        if (!TestDatabase::usesPostgres())
            GTEST_SKIP() << "PostgreSQL only: SQLite's writers take the database's lock, not rows";
    }
};

TEST_F(DeadlockTest, AWriteChosenToEndADeadlockIsToldToComeBackAndChangesNothing) {
    const quint16 port = backend.server().port();
    const QString target = QStringLiteral("/v1/sync/memes/Cats/held.png");
    ASSERT_EQ(rawRequest(port, "PUT", target.toUtf8(), a.bearer(), "old").status, 200);
    server::Database& holder = backend.connection();
    holder.run(QStringLiteral("BEGIN"));
    // The other process never gives way first.
    holder.run(QStringLiteral("SET LOCAL deadlock_timeout = '60s'"));
    holder.rows(QStringLiteral("SELECT 1 FROM meme_backup_files WHERE account_id = ? AND folder = 'Cats' "
                               "AND filename = 'held.png' FOR UPDATE"),
                {a.id});
    std::vector<std::unique_ptr<PendingRequest>> put;
    put.push_back(std::make_unique<PendingRequest>(port, "PUT", target, a, "new"));
    // The write holds the account's row and waits for the file's.
    const bool waiting = QTest::qWaitFor(
        [&] {
            return holder
                       .row(QStringLiteral("SELECT count(*) ") + otherConnections() +
                            QStringLiteral(" AND wait_event_type = 'Lock'"))
                       ->value(0)
                       .toInt() > 0;
        },
        10000);
    if (waiting)
        holder.run(QStringLiteral("UPDATE accounts SET meme_backup_off = meme_backup_off WHERE id = ?"),
                   {a.id});
    holder.run(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(allAnswered(put));
    EXPECT_EQ(put[0]->status(), 503) << put[0]->reason().toStdString();
    EXPECT_EQ(put[0]->header("retry-after"), QByteArray("5"));
    EXPECT_EQ(rawRequest(port, "GET", target.toUtf8(), a.bearer()).body, QByteArray("old"));
    // Asked again, it is served.
    EXPECT_EQ(rawRequest(port, "PUT", target.toUtf8(), a.bearer(), "new").status, 200);
    EXPECT_EQ(rawRequest(port, "GET", target.toUtf8(), a.bearer()).body, QByteArray("new"));
}

// The PostgreSQL server restarting or refusing connections; not a thing a SQLite file does.
class DatabaseOutageTest : public DatabaseWorkTest {
protected:
    void SetUp() override {
        if (!TestDatabase::usesPostgres())
            GTEST_SKIP() << "PostgreSQL only";
    }

    int status(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray()) {
        return browser.send(method, backend.url(path), body, {{"Authorization", a.bearer()}}).status;
    }

    // The cluster's maintenance database, from where this test's database can be closed to new
    // connections.
    void allowConnections(bool allow) {
        server::DatabaseConfig maintenance = backend.database().config();
        maintenance.name = QStringLiteral("postgres");
        server::Database::open(maintenance)
            ->run(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS %2")
                      .arg(backend.database().config().name,
                           allow ? QStringLiteral("true") : QStringLiteral("false")));
    }
};

TEST_F(DatabaseOutageTest, AfterARestartEveryRequestIsServedOnNewConnections) {
    // Every connection of the pool once, before and after.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(status("GET", QStringLiteral("/sync/manifest")), 200);
    cutServerConnections();
    LogCapture log;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(status("GET", QStringLiteral("/sync/manifest")), 200) << i;
        EXPECT_EQ(status("PUT", QStringLiteral("/sync/settings.json"), QByteArray::number(i)), 200) << i;
    }
    EXPECT_EQ(browser
                  .send("GET", backend.url(QStringLiteral("/sync/settings.json")), {},
                        {{"Authorization", a.bearer()}})
                  .body,
              "11");
    EXPECT_TRUE(log.contains(QStringLiteral("database connection broke")));
}

TEST_F(DatabaseOutageTest, WhileTheDatabaseIsDownRequestsAreToldToComeBack) {
    ASSERT_EQ(status("PUT", QStringLiteral("/sync/settings.json"), "before"), 200);
    allowConnections(false);
    cutServerConnections();
    for (const auto& [method, path] :
         QList<QPair<QByteArray, QString>>{{"GET", QStringLiteral("/sync/manifest")},
                                           {"PUT", QStringLiteral("/sync/chat.json")},
                                           {"GET", QStringLiteral("/auth/me")}}) {
        SCOPED_TRACE(path.toStdString());
        const TestBrowser::Page page =
            browser.send(method, backend.url(path), "after", {{"Authorization", a.bearer()}});
        EXPECT_EQ(page.status, 503);
        EXPECT_EQ(page.header("Retry-After"), QByteArray("5"));
        EXPECT_FALSE(page.reason().isEmpty());
    }
    allowConnections(true);
    EXPECT_EQ(status("GET", QStringLiteral("/sync/chat.json")), 404);
    EXPECT_EQ(status("PUT", QStringLiteral("/sync/chat.json"), "again"), 200);
}

TEST_F(DatabaseOutageTest, AConnectionLostInTheMiddleOfAnUploadLeavesNothingAndIsA503) {
    ASSERT_EQ(status("PUT", QStringLiteral("/sync/settings.json"), "{}"), 200);
    // The upload waits for the account's row, which the test holds; its connection is then cut.
    server::Database& blocker = backend.connection();
    blocker.run(QStringLiteral("BEGIN"));
    blocker.rows(QStringLiteral("SELECT id FROM accounts WHERE id = ? FOR UPDATE"), {a.id});
    std::vector<std::unique_ptr<PendingRequest>> upload;
    upload.push_back(std::make_unique<PendingRequest>(backend.server().port(), "PUT", "/v1/sync/memory.json",
                                                      a, "[1,2,3]"));
    server::DatabaseConfig observer = backend.database().config();
    const std::unique_ptr<server::Database> watch = server::Database::open(observer);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return watch
                       ->row(QStringLiteral("SELECT COUNT(*) ") + otherConnections() +
                             QStringLiteral(" AND wait_event_type = 'Lock'"))
                       ->value(0)
                       .toInt() == 1;
        },
        10000));
    watch->rows(QStringLiteral("SELECT pg_terminate_backend(pid) ") + otherConnections() +
                QStringLiteral(" AND wait_event_type = 'Lock'"));
    ASSERT_TRUE(allAnswered(upload));
    blocker.run(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(upload[0]->status(), 503);
    EXPECT_EQ(upload[0]->header("retry-after"), QByteArray("5"));
    EXPECT_FALSE(upload[0]->reason().isEmpty());
    EXPECT_EQ(status("GET", QStringLiteral("/sync/memory.json")), 404);
    EXPECT_EQ(status("PUT", QStringLiteral("/sync/memory.json"), "[1,2,3]"), 200);
}

TEST(DatabaseStallTest, WhileTheDatabaseIsFrozenRequestsAreToldToComeBackSoon) {
    if (!TestDatabase::usesPostgres())
        GTEST_SKIP() << "PostgreSQL only";
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.running());
    BackendServer backend({[](server::ServerConfig& config) {
        config.database.connections = 2;
        config.database.queueWaitSeconds = 1;
        config.database.statementTimeoutSeconds = 1;
    }});
    // Whatever happens, the cluster runs again before the server stops.
    struct Thaw {
        PrivateCluster& cluster;
        ~Thaw() { cluster.resume(); }
    } thaw{cluster};
    const TestAccount a = makeAccount(backend, QStringLiteral("subject-a"));
    const quint16 port = backend.server().port();
    ASSERT_EQ(rawRequest(port, "PUT", "/v1/sync/settings.json", a.bearer(), "before").status, 200);
    // The stall begins after a quiet spell, when nothing watches the work until some comes.
    QTest::qWait(800);

    cluster.freeze();
    QElapsedTimer waited;
    waited.start();
    std::vector<std::unique_ptr<PendingRequest>> requests;
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            requests.push_back(std::make_unique<PendingRequest>(port, "GET", "/v1/sync/manifest", a));
        else
            requests.push_back(std::make_unique<PendingRequest>(port, "PUT", "/v1/sync/chat.json", a, "[]"));
    }
    // Work in line gives up after a second; a statement the frozen server holds is cut two seconds
    // past its own limit of one.
    const bool answered = QTest::qWaitFor(
        [&] {
            return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->answered(); });
        },
        8000);
    const qint64 elapsed = waited.elapsed();
    ASSERT_TRUE(answered) << "after " << elapsed << " ms";
    for (const auto& request : requests) {
        EXPECT_EQ(request->status(), 503);
        EXPECT_EQ(request->header("retry-after"), QByteArray("5"));
        EXPECT_FALSE(request->reason().isEmpty());
    }
    cluster.resume();

    // Once it runs again, so does the server, on connections it opens again.
    int status = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (status = rawRequest(port, "PUT", "/v1/sync/settings.json", a.bearer(), "after").status) ==
                   200;
        },
        20000))
        << status;
    const RawReply read = rawRequest(port, "GET", "/v1/sync/settings.json", a.bearer());
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, QByteArray("after"));
}

TEST(DatabaseStallTest, AStatementPastItsLimitFailsAndTheConnectionGoesOn) {
    if (!TestDatabase::usesPostgres())
        GTEST_SKIP() << "PostgreSQL only";
    TestDatabase database;
    server::DatabaseConfig config = database.config();
    config.statementTimeoutSeconds = 1;
    const std::unique_ptr<server::Database> db = server::Database::open(config);
    QElapsedTimer took;
    took.start();
    EXPECT_THROW(db->rows(QStringLiteral("SELECT pg_sleep(5)")), server::DatabaseUnavailable);
    EXPECT_LT(took.elapsed(), 4000);
    EXPECT_FALSE(db->isBroken());
    EXPECT_EQ(db->row(QStringLiteral("SELECT 1"))->value(0).toInt(), 1);
}

TEST(MigrationLockTest, AStartWhileAnotherInstanceMigratesWaitsForItThenServes) {
    if (!TestDatabase::usesPostgres())
        GTEST_SKIP() << "PostgreSQL only";
    TestDatabase database;
    // The other instance's migration holds the lock for three times the new one's statement limit.
    constexpr int kStatementTimeoutSeconds = 1;
    const std::unique_ptr<server::Database> other = server::Database::open(database.config());
    std::unique_ptr<ServerProcess> server;
    other->transaction(
        [&] {
            server = std::make_unique<ServerProcess>(
                database.config(), QJsonObject(),
                QJsonObject{{QStringLiteral("statementTimeoutSeconds"), kStatementTimeoutSeconds}});
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return server->log().contains("rurez: waiting for another instance's migration\n") ||
                           server->process().state() == QProcess::NotRunning;
                },
                20000));
            EXPECT_FALSE(server->waitServing(3 * kStatementTimeoutSeconds * 1000));
            EXPECT_EQ(server->process().state(), QProcess::Running) << server->log().toStdString();
        },
        true);
    ASSERT_TRUE(server->waitServing(20000)) << server->log().toStdString();
    EXPECT_EQ(rawRequest(server->port(), "GET", "/v1/auth/me", QByteArray()).status, 401);
    EXPECT_EQ(server::Database::open(database.config())->schemaVersion(),
              server::Database::latestSchemaVersion());
}

QStringList* g_messages = nullptr;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_messages->append(message);
}

TEST(DatabaseNoticeTest, AStartOnAMigratedDatabasePrintsNothing) {
    TestDatabase database;
    server::Database::open(database.config())->migrate();
    // libpq prints the server's notices itself, on the process's standard error; Qt may pass them
    // to its message handler instead.
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    QStringList messages;
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    server::Database::open(database.config())->migrate();
    qInstallMessageHandler(previous);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile printed(captured.fileName());
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), QByteArray());
    EXPECT_EQ(messages, QStringList());
}

} // namespace
