// The server binary of 7b5e259, the build that kept a clock floor in a SQLite file (named by
// WOBBLEFEN_SERVER_7b5e259), on the file this build starts on: serving there, this build refuses
// to start and leaves the file as it was; stopped, or its floor left by an instance long gone,
// this build starts and removes the floor; one that serves on the file after this build started is
// named in the log at this build's next purge. On PostgreSQL that build keeps no floor and runs
// beside this one.
#include "OlderServers.h"
#include "ServerProcess.h"

#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include "server/WobblefenServer.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;
const QString kNamed = QStringLiteral("an instance of 7b5e259");

bool onSqlite(const TestDatabase& database) {
    return database.config().engine == server::DatabaseConfig::Engine::sqlite;
}

std::optional<qint64> floorOf(const TestDatabase& database) {
    return server::Database::open(database.config())->clockFloor();
}

// That build's instance on the file, serving; gone with the object.
std::unique_ptr<ServerProcess> serving(const TestDatabase& database, const QString& program) {
    auto older = std::make_unique<ServerProcess>(database.config(), QJsonObject(), QJsonObject(),
                                                 QJsonObject(), std::function<void()>(), 0,
                                                 QList<std::pair<QString, QString>>(), program);
    EXPECT_TRUE(older->waitServing(30000)) << older->log().toStdString();
    return older;
}

// Whether the floor moved from `from` within the time.
bool floorMoves(const TestDatabase& database, std::optional<qint64> from, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        const std::optional<qint64> now = floorOf(database);
        if (now && now != from)
            return true;
        QTest::qWait(10);
    }
    return false;
}

TEST(ClockFloorBuildBesideTest, ThisBuildRefusesToStartBesideAServingInstanceAndOnlyThen) {
    WOBBLEFEN_OLDER_SERVER(floorBuild, "WOBBLEFEN_SERVER_7b5e259")
    WOBBLEFEN_OLDER_SERVER(lastLanded, "WOBBLEFEN_SERVER_55ac3ff")
    const auto setFloor = [](const TestDatabase& database, qint64 ms) {
        server::Database::open(database.config())
            ->run(QStringLiteral("UPDATE clock_floor SET floor_ms = ?"), {ms});
    };
    const struct {
        const char* what;
        // Leaves the file as the case has it; gives the instance that keeps serving, if any.
        std::function<std::unique_ptr<ServerProcess>(const TestDatabase&)> make;
        bool refusedOnSqlite;
    } cases[] = {
        {"7b5e259 serving on the file", [&](const TestDatabase& db) { return serving(db, floorBuild); },
         true},
        {"7b5e259 stopped a moment before",
         [&](const TestDatabase& db) {
             serving(db, floorBuild).reset();
             return nullptr;
         },
         false},
        {"its floor a day ahead of the time of day, kept by none",
         [&](const TestDatabase& db) {
             serving(db, floorBuild).reset();
             setFloor(db, QDateTime::currentMSecsSinceEpoch() + kDayMs);
             return nullptr;
         },
         false},
        {"its floor an hour old",
         [&](const TestDatabase& db) {
             serving(db, floorBuild).reset();
             setFloor(db, QDateTime::currentMSecsSinceEpoch() - kDayMs / 24);
             return nullptr;
         },
         false},
        {"no floor: a file this build made", [](const TestDatabase&) { return nullptr; }, false},
        {"the last landed build serving on the file",
         [&](const TestDatabase& db) { return serving(db, lastLanded); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TestDatabase database;
        const std::unique_ptr<ServerProcess> beside = c.make(database);
        const int schemaBefore = server::Database::open(database.config())->schemaVersion();
        ServerProcess ours(database.config(), {});
        if (c.refusedOnSqlite && onSqlite(database)) {
            ASSERT_TRUE(ours.waitEnded(30000)) << "this build started beside it";
            EXPECT_EQ(ours.process().exitCode(), 1);
            const QString log = QString::fromUtf8(ours.log()).trimmed();
            EXPECT_TRUE(log.startsWith(QStringLiteral("wobblefen-server: ") + kNamed)) << log.toStdString();
            EXPECT_FALSE(log.contains(u'\n')) << log.toStdString();
            // The file as it was, and the instance serving on it as before.
            EXPECT_EQ(server::Database::open(database.config())->schemaVersion(), schemaBefore);
            EXPECT_TRUE(floorMoves(database, floorOf(database), 5000));
            TestBrowser browser;
            EXPECT_EQ(browser.get(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/auth/me").arg(beside->port())))
                          .status,
                      401);
            continue;
        }
        ASSERT_TRUE(ours.waitServing(30000)) << ours.log().toStdString();
        EXPECT_FALSE(ours.log().contains(kNamed.toUtf8())) << ours.log().toStdString();
        if (!beside)
            EXPECT_EQ(floorOf(database), std::nullopt) << "a floor nobody keeps was left";
    }
}

// An instance of that build that was held (stopped, or its machine suspended) while this build
// started, and serves again after: its floor is new at this build's next purge, which says so; a
// floor that has not moved since the last look is not named again. On PostgreSQL it serves beside
// this build, unnamed.
TEST(ClockFloorBuildBesideTest, AnInstanceServingAfterThisBuildStartedIsNamedAtTheNextPurge) {
    WOBBLEFEN_OLDER_SERVER(floorBuild, "WOBBLEFEN_SERVER_7b5e259")
    const TestDatabase database;
    const std::unique_ptr<ServerProcess> older = serving(database, floorBuild);
    // On SQLite held right after it kept its floor, so that it holds no lock of the file.
    if (onSqlite(database)) {
        ASSERT_TRUE(floorMoves(database, floorOf(database), 5000));
        older->signal(SIGSTOP);
    }

    server::ServerConfig config;
    config.address = QHostAddress(QHostAddress::LocalHost);
    config.port = 0;
    config.database = database.config();
    const SystemClock clock;
    LogCapture log;
    server::WobblefenServer ours(config, clock);
    QString error;
    ASSERT_TRUE(ours.start(&error)) << error.toStdString();
    if (onSqlite(database)) {
        older->signal(SIGCONT);
        ASSERT_TRUE(floorMoves(database, std::nullopt, 10000)) << "it kept no floor after it went on";
    } else {
        QTest::qWait(2000);
    }
    runTask(ours.purgeExpired());
    EXPECT_EQ(log.count(kNamed), onSqlite(database) ? 1 : 0) << log.lines().join(u'\n').toStdString();

    older->signal(SIGKILL);
    ASSERT_TRUE(older->waitEnded(10000));
    runTask(ours.purgeExpired());
    const int named = log.count(kNamed);
    runTask(ours.purgeExpired());
    EXPECT_EQ(log.count(kNamed), named) << "a floor nobody keeps any more was named again";
}

} // namespace
