// The server binary told to stop (SIGTERM, SIGINT) while uploads are under way: it takes no new
// connection, finishes what it was sent within its grace period, and exits 0; a second signal ends
// it at once; a database that stopped answering, or another process holding its write lock, does
// not keep it past the grace period.
#include "PrivateCluster.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr int kBodyBytes = 200 * 1024;

// A SQLite file with one signed-in account.
struct SqliteFile {
    SqliteFile() {
        config.engine = server::DatabaseConfig::Engine::sqlite;
        config.path = folder.filePath(QStringLiteral("server.sqlite"));
        bearer = signedInBearer(config);
    }
    QTemporaryDir folder;
    server::DatabaseConfig config;
    QByteArray bearer;
};

// wobblefen-server in a process of its own over a SQLite file, serving.
class SqliteServer : private SqliteFile, public ServerProcess {
public:
    explicit SqliteServer(const QJsonObject& limits) : ServerProcess(SqliteFile::config, limits) {
        waitServing(20000);
    }
    QByteArray bearer() const { return SqliteFile::bearer; }
    const server::DatabaseConfig& database() const { return SqliteFile::config; }
    qint64 storedFiles() const {
        return server::Database::open(SqliteFile::config)
            ->row(QStringLiteral("SELECT COUNT(*) FROM meme_backup_files"))
            ->value(0)
            .toLongLong();
    }
};

// A meme upload sent in two halves, with the answer it got (status 0: none). It asks the server to
// say when it has read the head, so that "under way" means the server knows of the upload, not only
// that the kernel took the bytes.
class Upload {
public:
    Upload(const SqliteServer& server, int number) {
        m_socket.connectToHost(QHostAddress::LocalHost, server.port());
        m_socket.write("PUT /v1/sync/memes/Cats/" + QByteArray::number(number) +
                       ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server.bearer() +
                       "\r\nContent-Length: " + QByteArray::number(kBodyBytes) +
                       "\r\nExpect: 100-continue\r\n\r\n");
    }
    // The server read the head and the first half is sent.
    bool written() {
        if (!m_continued) {
            m_interim += m_socket.readAll();
            if (!m_interim.startsWith("HTTP/1.1 100 ") || !m_interim.contains("\r\n\r\n"))
                return false;
            m_continued = true;
            m_answer = m_interim.mid(m_interim.indexOf("\r\n\r\n") + 4);
            m_socket.write(QByteArray(kBodyBytes / 2, 'a'));
        }
        return m_socket.bytesToWrite() == 0 && m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void finish() { m_socket.write(QByteArray(kBodyBytes - kBodyBytes / 2, 'b')); }
    // Whether the server has answered or closed.
    bool settled() {
        m_answer += m_socket.readAll();
        return m_answer.contains("\r\n\r\n") || m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    int status() const { return m_answer.startsWith("HTTP/1.1 ") ? m_answer.mid(9, 3).toInt() : 0; }
    const QByteArray& answer() const { return m_answer; }

private:
    QTcpSocket m_socket;
    QByteArray m_interim;
    bool m_continued = false;
    QByteArray m_answer;
};

class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The binary runs over SQLite either way.
        if (TestDatabase::usesPostgres())
            GTEST_SKIP() << "SQLite only";
    }
};

TEST_F(ShutdownTest, UploadsUnderWayAtStopAreFinishedThenTheServerExitsZero) {
    SqliteServer server{QJsonObject()};
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<Upload>> uploads;
    for (int i = 0; i < 16; ++i)
        uploads.push_back(std::make_unique<Upload>(server, i));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(uploads.begin(), uploads.end(), [](const auto& u) { return u->written(); });
        },
        5000));
    // An idle connection that has had its answer.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, server.port());
    idle.write("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray idleAnswer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            idleAnswer += idle.readAll();
            return idleAnswer.endsWith('}');
        },
        5000));
    EXPECT_TRUE(idleAnswer.startsWith("HTTP/1.1 401"));

    server.signal(SIGTERM);
    // No new connection is taken, and the idle one is closed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QTcpSocket late;
            late.connectToHost(QHostAddress::LocalHost, server.port());
            late.waitForConnected(1000);
            return late.error() == QAbstractSocket::ConnectionRefusedError;
        },
        5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 5000));

    for (const auto& upload : uploads)
        upload->finish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(uploads.begin(), uploads.end(), [](const auto& u) { return u->settled(); });
        },
        10000));
    ASSERT_TRUE(server.waitEnded(10000));
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
    // Every upload was let finish: each was answered and stored.
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload->status(), 200) << upload->answer().left(200).toStdString();
        EXPECT_TRUE(upload->answer().contains("Connection: close\r\n"));
    }
    EXPECT_EQ(server.storedFiles(), 16);
}

TEST_F(ShutdownTest, AnUploadThatDoesNotFinishInTheGracePeriodIsNeverAcknowledged) {
    SqliteServer server{QJsonObject{{QStringLiteral("shutdownGraceSeconds"), 1}}};
    ASSERT_NE(server.port(), 0);
    Upload stuck(server, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.written(); }, 5000));
    QElapsedTimer took;
    took.start();
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitEnded(5000));
    EXPECT_GE(took.elapsed(), 900);
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.settled(); }, 5000));
    EXPECT_EQ(stuck.status(), 0);
    EXPECT_EQ(server.storedFiles(), 0);
}

TEST_F(ShutdownTest, ASecondSignalEndsTheServerAtOnce) {
    SqliteServer server{QJsonObject{{QStringLiteral("shutdownGraceSeconds"), 60}}};
    ASSERT_NE(server.port(), 0);
    Upload stuck(server, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.written(); }, 5000));
    server.signal(SIGTERM);
    QTest::qWait(300);
    ASSERT_EQ(server.process().state(), QProcess::Running);
    QElapsedTimer took;
    took.start();
    server.signal(SIGINT);
    ASSERT_TRUE(server.waitEnded(5000));
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_EQ(server.process().exitStatus(), QProcess::CrashExit);
}

TEST_F(ShutdownTest, UploadsWaitingForAnotherProcesssWriteLockDoNotKeepTheServerPastTheGrace) {
    constexpr int kGraceSeconds = 2;
    SqliteServer server{QJsonObject{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}}};
    ASSERT_NE(server.port(), 0);
    // This process holds the file's write lock, as another instance or an operator's tool would.
    const std::unique_ptr<server::Database> holder = server::Database::open(server.database());
    holder->run(QStringLiteral("BEGIN IMMEDIATE"));
    std::vector<std::unique_ptr<Upload>> uploads;
    for (int i = 0; i < 3; ++i)
        uploads.push_back(std::make_unique<Upload>(server, i));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(uploads.begin(), uploads.end(), [](const auto& u) { return u->written(); });
        },
        5000));
    for (const auto& upload : uploads)
        upload->finish();
    // Each waits for the lock.
    QTest::qWait(500);
    for (const auto& upload : uploads)
        ASSERT_FALSE(upload->settled()) << upload->answer().left(200).toStdString();

    QElapsedTimer took;
    took.start();
    server.signal(SIGTERM);
    // Before, the writer waited out SQLite's busy timeout (10 s) after the grace.
    const bool ended = server.waitEnded(30000);
    const qint64 elapsed = took.elapsed();
    holder->run(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(ended);
    // (A coarse timer may fire a little early.)
    EXPECT_GE(elapsed, kGraceSeconds * 900);
    EXPECT_LT(elapsed, (kGraceSeconds + 6) * 1000) << server.log().toStdString();
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
    for (const auto& upload : uploads) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return upload->settled(); }, 5000));
        EXPECT_NE(upload->status(), 200);
    }
    EXPECT_EQ(server.storedFiles(), 0);
    std::cout << "[ figures  ] SIGTERM with another process holding the SQLite write lock: exit after "
              << elapsed << " ms (grace " << kGraceSeconds << " s)\n";
}

TEST(StalledDatabaseShutdownTest, AtTheEndOfTheGraceTheDatabaseWorkIsCutAndTheServerExits) {
    if (!TestDatabase::usesPostgres())
        GTEST_SKIP() << "PostgreSQL only";
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.running());
    TestDatabase database;
    // Whatever happens, the cluster runs again before the database is dropped.
    struct Thaw {
        PrivateCluster& cluster;
        ~Thaw() { cluster.resume(); }
    } thaw{cluster};
    const QByteArray bearer = signedInBearer(database.config());
    // A statement limit far past the grace period, as the defaults have (30 s against 10 s).
    constexpr int kGraceSeconds = 2;
    constexpr int kStatementTimeoutSeconds = 30;
    constexpr int kConnections = 2;
    ServerProcess server(database.config(),
                         QJsonObject{{QStringLiteral("shutdownGraceSeconds"), kGraceSeconds}},
                         QJsonObject{{QStringLiteral("statementTimeoutSeconds"), kStatementTimeoutSeconds},
                                     {QStringLiteral("connections"), kConnections}});
    ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
    ASSERT_EQ(rawRequest(server.port(), "GET", "/v1/sync/manifest", bearer).status, 200);
    // Every connection of the server is open, as a server that has run a while has them.
    {
        const std::unique_ptr<server::Database> observer = server::Database::open(database.config());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return observer
                           ->row(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                                "current_database() AND pid <> pg_backend_pid() AND "
                                                "backend_type = 'client backend'"))
                           ->value(0)
                           .toInt() == kConnections;
            },
            20000));
    }

    cluster.freeze();
    // A request whose read the frozen database holds.
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, server.port());
    held.write("GET /v1/sync/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n\r\n");
    QTest::qWait(500);
    ASSERT_EQ(held.bytesAvailable(), 0);
    QElapsedTimer took;
    took.start();
    server.signal(SIGTERM);
    // Before, it waited for the statement until its connection was cut past the statement's limit.
    const bool ended = server.waitEnded((kStatementTimeoutSeconds + 10) * 1000);
    const qint64 elapsed = took.elapsed();
    cluster.resume();
    ASSERT_TRUE(ended);
    EXPECT_GE(elapsed, kGraceSeconds * 1000 - 100);
    EXPECT_LT(elapsed, (kGraceSeconds + 6) * 1000) << server.log().toStdString();
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
    std::cout << "[ figures  ] SIGTERM with the database frozen: exit after " << elapsed << " ms (grace "
              << kGraceSeconds << " s)\n";
}

TEST(StalledDatabaseShutdownTest, ADatabaseThreadOpeningItsConnectionAgainDoesNotKeepTheServerPastTheGrace) {
    if (!TestDatabase::usesPostgres())
        GTEST_SKIP() << "PostgreSQL only";
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.running());
    TestDatabase database;
    struct Thaw {
        PrivateCluster& cluster;
        ~Thaw() { cluster.resume(); }
    } thaw{cluster};
    const QByteArray bearer = signedInBearer(database.config());
    constexpr int kConnections = 2;
    // A statement the frozen database holds is cut a little past its limit; the next work on that
    // thread then opens its connection again, which waits out libpq's connect timeout (10 s) with
    // no socket the stop could cut.
    const struct {
        int statementTimeoutSeconds;
        int graceSeconds;
        // From the requests to SIGTERM: before the first cut, or while a thread is already opening its
        // connection again.
        int signalAfterMs;
    } rows[] = {{2, 6, 500}, {1, 2, 4500}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signalAfterMs);
        ServerProcess server(
            database.config(), QJsonObject{{QStringLiteral("shutdownGraceSeconds"), row.graceSeconds}},
            QJsonObject{{QStringLiteral("statementTimeoutSeconds"), row.statementTimeoutSeconds},
                        {QStringLiteral("connections"), kConnections}});
        ASSERT_TRUE(server.waitServing(20000)) << server.log().toStdString();
        ASSERT_EQ(rawRequest(server.port(), "GET", "/v1/sync/manifest", bearer).status, 200);
        cluster.freeze();
        // More requests than connections: some wait for a thread, and take it after the cut.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3 * kConnections; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, server.port());
            held.back()->write(
                "GET /v1/sync/manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer + "\r\n\r\n");
        }
        QTest::qWait(row.signalAfterMs);
        QElapsedTimer took;
        took.start();
        server.signal(SIGTERM);
        const bool ended = server.waitEnded((row.graceSeconds + 20) * 1000);
        const qint64 elapsed = took.elapsed();
        cluster.resume();
        ASSERT_TRUE(ended);
        std::cout << "[ figures  ] SIGTERM " << row.signalAfterMs
                  << " ms after requests to the frozen database "
                  << "(statement limit " << row.statementTimeoutSeconds << " s): exit after " << elapsed
                  << " ms (grace " << row.graceSeconds << " s)\n";
        // Before, up to the connect timeout past the grace. (A coarse timer may fire a little early.)
        EXPECT_GE(elapsed, row.graceSeconds * 900);
        EXPECT_LT(elapsed, row.graceSeconds * 1000 + 1500) << server.log().toStdString();
        EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.process().exitCode(), 0);
    }
}

} // namespace
