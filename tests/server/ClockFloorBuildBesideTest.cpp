// The server binary of 7b5e259, the build that kept a clock floor in a SQLite file (named by
// WOBBLEFEN_SERVER_7b5e259), on the file this build starts on: serving there, this build refuses
// to start and leaves the file as it was; stopped, or its floor left by an instance long gone,
// this build starts and removes the floor; one that serves on the file after this build started is
// named in the log at this build's next purge. On PostgreSQL that build keeps no floor and runs
// beside this one.
#include "OlderServers.h"
#include "ServerProcess.h"
#include "SteppedMachine.h"

#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include "server/WobblefenServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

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
std::unique_ptr<ServerProcess> serving(const SteppedMachine& machine, const TestDatabase& database,
                                       const QString& program) {
    auto older = machine.launch(database.config(), program);
    EXPECT_TRUE(older->waitServing(30000)) << older->log().toStdString();
    return older;
}

// Another process's write lock of the SQLite file, such as a long store or a backup takes, given
// up after `ms` (while the test waits on its event loop).
void holdWriteLock(const TestDatabase& database, int ms) {
    std::shared_ptr<server::Database> holder = server::Database::open(database.config());
    holder->run(QStringLiteral("BEGIN IMMEDIATE"));
    QTimer::singleShot(ms, [holder] { holder->run(QStringLiteral("ROLLBACK")); });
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
    WOBBLEFEN_OLDER_SERVER(bootClockBuild, "WOBBLEFEN_SERVER_06d5e1e")
    // Every server runs on a machine whose time of day a case steps, as NTP or a hand correction would.
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    qint64 stepped = 0;
    const auto step = [&](qint64 ms) {
        machine.step(ms);
        stepped += ms;
    };
    const auto setFloor = [](const TestDatabase& database, qint64 ms) {
        server::Database::open(database.config())
            ->run(QStringLiteral("UPDATE clock_floor SET floor_ms = ?"), {ms});
    };
    // That build serving, right after it kept its floor.
    const auto servingJustKept = [&](const TestDatabase& db) {
        std::unique_ptr<ServerProcess> older = serving(machine, db, floorBuild);
        if (onSqlite(db))
            EXPECT_TRUE(floorMoves(db, floorOf(db), 5000));
        return older;
    };
    // The same held (stopped, as a busy machine holds it up) until `resumeAfter`, so that the time
    // of day is set before it keeps its floor again, on the clock as set.
    const auto heldJustKept = [&](const TestDatabase& db) {
        std::unique_ptr<ServerProcess> older = servingJustKept(db);
        older->signal(SIGSTOP);
        return older;
    };
    const auto resumeAfter = [](ServerProcess& older, int ms) {
        QTimer::singleShot(ms, [&older] { older.signal(SIGCONT); });
    };
    const struct {
        const char* what;
        // Leaves the file as the case has it; gives the instance that keeps serving, if any.
        std::function<std::unique_ptr<ServerProcess>(const TestDatabase&)> make;
        bool refusedOnSqlite;
        // Runs on the instance beside once this build is starting.
        std::function<void(ServerProcess&)> meanwhile = {};
    } cases[] = {
        {"7b5e259 serving on the file",
         [&](const TestDatabase& db) { return serving(machine, db, floorBuild); }, true},
        {"7b5e259 serving, the time of day set 20 s on as this build starts", heldJustKept, true,
         [&](ServerProcess& older) {
             step(20000);
             resumeAfter(older, 500);
         }},
        {"7b5e259 serving, the time of day set 20 s back as this build starts", heldJustKept, true,
         [&](ServerProcess& older) {
             step(-20000);
             resumeAfter(older, 500);
         }},
        {"7b5e259 serving, the time of day set 20 s on while it is watched", heldJustKept, true,
         [&](ServerProcess& older) {
             QTimer::singleShot(1000, [&] { step(20000); });
             resumeAfter(older, 1200);
         }},
        {"7b5e259 serving, the time of day set 20 s back while it is watched", heldJustKept, true,
         [&](ServerProcess& older) {
             QTimer::singleShot(1000, [&] { step(-20000); });
             resumeAfter(older, 1200);
         }},
        {"7b5e259 serving, another process holding the write lock for six seconds",
         [&](const TestDatabase& db) {
             auto older = servingJustKept(db);
             if (onSqlite(db))
                 holdWriteLock(db, 6000);
             return older;
         },
         true},
        {"7b5e259 stopped a moment before",
         [&](const TestDatabase& db) {
             serving(machine, db, floorBuild).reset();
             return nullptr;
         },
         false},
        {"7b5e259 stopped a moment before, another process holding the write lock for six seconds",
         [&](const TestDatabase& db) {
             serving(machine, db, floorBuild).reset();
             if (onSqlite(db))
                 holdWriteLock(db, 6000);
             return nullptr;
         },
         false},
        {"its floor a day ahead of the time of day, kept by none",
         [&](const TestDatabase& db) {
             serving(machine, db, floorBuild).reset();
             setFloor(db, machine.timeOfDayMs() + kDayMs);
             return nullptr;
         },
         false},
        {"its floor an hour old",
         [&](const TestDatabase& db) {
             serving(machine, db, floorBuild).reset();
             setFloor(db, machine.timeOfDayMs() - kDayMs / 24);
             return nullptr;
         },
         false},
        {"no floor: a file this build made", [](const TestDatabase&) { return nullptr; }, false},
        {"the last landed build serving on the file",
         [&](const TestDatabase& db) { return serving(machine, db, lastLanded); }, false},
        {"the last landed build serving on a file 7b5e259 left a moment before",
         [&](const TestDatabase& db) {
             serving(machine, db, floorBuild).reset();
             return serving(machine, db, lastLanded);
         },
         false},
        {"06d5e1e serving on the file",
         [&](const TestDatabase& db) { return serving(machine, db, bootClockBuild); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TestDatabase database;
        const std::unique_ptr<ServerProcess> beside = c.make(database);
        const int schemaBefore = server::Database::open(database.config())->schemaVersion();
        const std::unique_ptr<ServerProcess> ours = machine.launch(database.config());
        if (c.meanwhile)
            c.meanwhile(*beside);
        const auto stepBack = qScopeGuard([&] {
            // Each case from the time of day as it is, once what it set going has run.
            if (c.meanwhile)
                QTest::qWait(1500);
            step(-stepped);
        });
        if (c.refusedOnSqlite && onSqlite(database)) {
            if (!ours->waitEnded(30000)) {
                ADD_FAILURE() << "this build started beside it";
                continue;
            }
            EXPECT_EQ(ours->process().exitCode(), 1);
            const QString log = QString::fromUtf8(ours->log()).trimmed();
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
        if (!ours->waitServing(30000)) {
            ADD_FAILURE() << "this build did not start: " << ours->log().toStdString();
            continue;
        }
        EXPECT_FALSE(ours->log().contains(kNamed.toUtf8())) << ours->log().toStdString();
        EXPECT_EQ(floorOf(database), std::nullopt) << "a floor nobody keeps was left";
    }
}

// This build's admin commands open the file as a start does: beside a serving instance of that
// build they refuse, with the same line, before they change anything; beside a stopped one they
// run and remove its floor.
TEST(ClockFloorBuildBesideTest, AnAdminCommandRefusesBesideAServingInstanceAndOnlyThen) {
    WOBBLEFEN_OLDER_SERVER(floorBuild, "WOBBLEFEN_SERVER_7b5e259")
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    for (const bool keepServing : {true, false}) {
        SCOPED_TRACE(keepServing ? "7b5e259 serving on the file" : "7b5e259 stopped a moment before");
        const TestDatabase database;
        std::unique_ptr<ServerProcess> older = serving(machine, database, floorBuild);
        if (!keepServing)
            older.reset();
        const int schemaBefore = server::Database::open(database.config())->schemaVersion();
        const std::unique_ptr<ServerProcess> admin =
            machine.launch(database.config(), {}, {QStringLiteral("admin"), QStringLiteral("pending")});
        ASSERT_TRUE(admin->waitEnded(30000));
        const QString log = QString::fromUtf8(admin->log()).trimmed();
        if (keepServing && onSqlite(database)) {
            EXPECT_EQ(admin->process().exitCode(), 1);
            EXPECT_TRUE(log.startsWith(QStringLiteral("wobblefen-server: ") + kNamed)) << log.toStdString();
            EXPECT_FALSE(log.contains(u'\n')) << log.toStdString();
            EXPECT_EQ(server::Database::open(database.config())->schemaVersion(), schemaBefore);
            EXPECT_TRUE(floorMoves(database, floorOf(database), 5000));
            continue;
        }
        EXPECT_EQ(admin->process().exitCode(), 0) << log.toStdString();
        EXPECT_EQ(server::Database::open(database.config())->schemaVersion(),
                  server::Database::latestSchemaVersion());
        if (!keepServing)
            EXPECT_EQ(floorOf(database), std::nullopt) << "a floor nobody keeps was left";
    }
}

// An instance of that build that was held (stopped, or its machine suspended) while this build
// started, and serves again after: its floor is new at this build's next purge, which says so; a
// floor that has not moved since the last look is not named again. On PostgreSQL it serves beside
// this build, unnamed.
TEST(ClockFloorBuildBesideTest, AnInstanceServingAfterThisBuildStartedIsNamedAtTheNextPurge) {
    WOBBLEFEN_OLDER_SERVER(floorBuild, "WOBBLEFEN_SERVER_7b5e259")
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    const TestDatabase database;
    const std::unique_ptr<ServerProcess> older = serving(machine, database, floorBuild);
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
