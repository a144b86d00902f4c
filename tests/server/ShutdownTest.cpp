// The server binary told to stop (SIGTERM, SIGINT) while uploads are under way: it takes no new
// connection, finishes what it was sent within its grace period, and exits 0; a second signal ends
// it at once.
#include "support/TestDatabase.h"

#include "core/Clock.h"
#include "server/AccountStore.h"
#include "server/Database.h"
#include "server/SessionStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr int kBodyBytes = 200 * 1024;

// wobblefen-server in a process of its own, over a SQLite file with one signed-in account.
class ServerProcess {
public:
    explicit ServerProcess(const QJsonObject& limits) {
        m_database.engine = server::DatabaseConfig::Engine::sqlite;
        m_database.path = m_folder.filePath(QStringLiteral("server.sqlite"));
        {
            const std::unique_ptr<server::Database> db = server::Database::open(m_database);
            db->migrate();
            const SystemClock clock;
            const QString account = server::AccountStore(*db, clock)
                                        .signInAccount(QStringLiteral("google"), QStringLiteral("s"), {});
            m_token = server::SessionStore(*db, clock).createSession(account, 3600).token;
        }
        const QJsonObject settings{
            {QStringLiteral("address"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("port"), 0},
            {QStringLiteral("database"), QJsonObject{{QStringLiteral("path"), m_database.path}}},
            {QStringLiteral("limits"), limits}};
        QFile file(m_folder.filePath(QStringLiteral("settings.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
        file.close();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(WOBBLEFEN_SERVER_BINARY),
                        {QStringLiteral("--config"), file.fileName()});
        static const QRegularExpression address(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/"));
        QTest::qWaitFor(
            [&] {
                m_printed += m_process.readAllStandardOutput();
                m_port = quint16(address.match(QString::fromUtf8(m_printed)).captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    QByteArray bearer() const { return "Bearer " + m_token.toUtf8(); }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Whether it ended within the time; its exit code is then known.
    bool waitEnded(int timeoutMs) {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess& process() { return m_process; }
    qint64 storedFiles() const {
        return server::Database::open(m_database)
            ->row(QStringLiteral("SELECT COUNT(*) FROM meme_backup_files"))
            ->value(0)
            .toLongLong();
    }

private:
    QTemporaryDir m_folder;
    server::DatabaseConfig m_database;
    QString m_token;
    QProcess m_process;
    QByteArray m_printed;
    quint16 m_port = 0;
};

// A meme upload sent in two halves, with the answer it got (status 0: none).
class Upload {
public:
    Upload(const ServerProcess& server, int number) {
        m_socket.connectToHost(QHostAddress::LocalHost, server.port());
        m_socket.write("PUT /v1/sync/memes/Cats/" + QByteArray::number(number) +
                       ".png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server.bearer() +
                       "\r\nContent-Length: " + QByteArray::number(kBodyBytes) + "\r\n\r\n" +
                       QByteArray(kBodyBytes / 2, 'a'));
    }
    bool written() {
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
    ServerProcess server{QJsonObject()};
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
    ServerProcess server{QJsonObject{{QStringLiteral("shutdownGraceSeconds"), 1}}};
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
    ServerProcess server{QJsonObject{{QStringLiteral("shutdownGraceSeconds"), 60}}};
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

} // namespace
