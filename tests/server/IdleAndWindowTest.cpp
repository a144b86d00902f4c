// The server binary idle after serving writes nothing and wakes no thread, and its per-minute limits
// count a client's minute from its first request in it, as the README says: a client's requests
// across a whole clock minute's edge fall in one window, and those a minute after its first in a new
// one, whatever whole minutes of the clock they fall in.
#include "ClockFile.h"
#include "ServerProcess.h"

#include "server/storage/Database.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// What a process did so far: write calls of any kind (pwrite too), and its threads' switches.
struct Activity {
    qint64 writes = 0;
    qint64 switches = 0;
};

Activity activityOf(qint64 pid) {
    Activity activity;
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("syscw:"))
                activity.writes = line.mid(6).trimmed().toLongLong();
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                activity.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return activity;
}

TEST(IdleServerTest, AnIdleServerWritesNothingAndWakesNoThread) {
    const TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    ServerProcess server(database.config(), {}, {},
                         {{QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}});
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    const qint64 pid = server.process().processId();
    ASSERT_TRUE(QFile::exists(QStringLiteral("/proc/%1/io").arg(pid)));
    {
        // Work that reads and writes the clock's rows: sessions, sign-in windows, a sign-out.
        TestBrowser browser;
        const QUrl me(QStringLiteral("http://127.0.0.1:%1/v1/auth/me").arg(server.port()));
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(browser.getWithBearer(me, QString::fromLatin1(bearer.mid(7))).status, 200);
            EXPECT_EQ(browser.send("GET", me, QByteArray(), {{"X-Forwarded-For", "198.51.100.3"}}).status,
                      401);
        }
    }
    // Its connections closed and its answers sent, the server has nothing left to do; a moment for
    // the closes to be taken in.
    QTest::qWait(500);
    const Activity before = activityOf(pid);
    QTest::qWait(5000);
    const Activity after = activityOf(pid);
    EXPECT_EQ(after.writes - before.writes, 0) << "the idle server wrote";
    EXPECT_EQ(after.switches - before.switches, 0) << "the idle server's threads woke";
}

// The server's purge of expired rows runs once, five minutes after requests, and then waits for the
// next request: an idle server is not woken to purge again. Its monotonic clock (which its timers
// wait on) is moved on by the test, and a connection that sends nothing wakes its loop: a timer due
// then fires. Purged is seen as a rate window past its minute gone.
TEST(IdleServerTest, TheServerPurgesOnceAfterItsRequestsAndNotAgainWhileIdle) {
    constexpr qint64 kPastPurgeMs = 5 * 60 * 1000 + 5000;
    ClockFile clock;
    const TestDatabase database;
    QList<std::pair<QString, QString>> environment{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
        {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), clock.path()}};
#if defined(__SANITIZE_ADDRESS__)
    environment.append({QStringLiteral("ASAN_OPTIONS"),
                        qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0")});
#endif
    ServerProcess server(database.config(), {}, {},
                         {{QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}},
                         std::function<void()>(), 0, environment);
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    const auto plantPastWindow = [&](const QString& bucket) {
        db->run(QStringLiteral(
                    "INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1 - 120000, 3)")
                    .arg(db->clock().olderBuildMsSql()),
                {bucket});
    };
    const auto planted = [&](const QString& bucket) {
        return db->row(QStringLiteral("SELECT hits FROM rate_windows WHERE bucket = ?"), {bucket})
            .has_value();
    };
    const auto wake = [&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.disconnectFromHost();
    };
    qint64 monotonicMs = 0;

    // Requests, then five minutes: the purge comes.
    TestBrowser browser;
    const QUrl me(QStringLiteral("http://127.0.0.1:%1/v1/auth/me").arg(server.port()));
    EXPECT_EQ(browser.send("GET", me, QByteArray(), {{"X-Forwarded-For", "198.51.100.3"}}).status, 401);
    plantPastWindow(QStringLiteral("auth 203.0.113.1"));
    monotonicMs += kPastPurgeMs;
    clock.set(0, 0, monotonicMs);
    wake();
    QElapsedTimer waited;
    waited.start();
    while (planted(QStringLiteral("auth 203.0.113.1")) && waited.elapsed() < 20000)
        QTest::qWait(50);
    EXPECT_FALSE(planted(QStringLiteral("auth 203.0.113.1"))) << "no purge five minutes after requests";

    // Five minutes more with no request: no purge.
    plantPastWindow(QStringLiteral("auth 203.0.113.2"));
    monotonicMs += kPastPurgeMs;
    clock.set(0, 0, monotonicMs);
    wake();
    // A request after the wake is answered once a purge the wake set off has been handed its
    // database work; a moment more for that work.
    EXPECT_EQ(browser.send("GET", me, QByteArray(), {{"X-Forwarded-For", "198.51.100.3"}}).status, 401);
    QTest::qWait(1000);
    EXPECT_TRUE(planted(QStringLiteral("auth 203.0.113.2"))) << "the idle server was woken to purge";
}

constexpr int kPerMinute = 5;

// Where the server's time of day stands from the test's: so far that it reads `second` seconds into
// a whole minute now.
qint64 offsetToSecond(int second) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 target = (now / 60000 + 1) * 60000 + second * 1000;
    return target - now;
}

TEST(RateWindowTest, AClientsMinuteCountsFromItsFirstRequestAcrossTheClocksMinutes) {
    // Each row: a step of the server's time of day (seconds after the first request, which comes
    // at :50 of a minute) and the answers of the requests sent then.
    struct Step {
        int atSecond;
        QList<int> answers;
    };
    const struct {
        const char* name;
        QList<Step> steps;
    } cases[] = {
        {"one at :50, four at :49 of the next minute, five at :52",
         {{0, {401}}, {59, {401, 401, 401, 401}}, {62, {401, 401, 401, 401, 401}}}},
        {"the sixth within the minute is refused, the first after it is not",
         {{0, {401}}, {59, {401, 401, 401, 401, 429}}, {61, {401}}}},
        {"five at once, the sixth a second before the minute ends",
         {{0, {401, 401, 401, 401, 401}}, {59, {429}}, {60, {401, 401, 401, 401, 401, 429}}}},
    };
    ClockFile clock;
    const TestDatabase database;
    QList<std::pair<QString, QString>> environment{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
        {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), clock.path()}};
#if defined(__SANITIZE_ADDRESS__)
    environment.append({QStringLiteral("ASAN_OPTIONS"),
                        qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0")});
#endif
    ServerProcess server(database.config(), {{QStringLiteral("authRequestsPerMinute"), kPerMinute}}, {},
                         {{QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}},
                         std::function<void()>(), 0, environment);
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    TestBrowser browser;
    const QUrl me(QStringLiteral("http://127.0.0.1:%1/v1/auth/me").arg(server.port()));
    int client = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray address = "198.51.100." + QByteArray::number(++client);
        const qint64 start = offsetToSecond(50);
        int movedSeconds = 0;
        for (const Step& step : c.steps) {
            // The time of day moves on, and the windows with it, as that much time passing would.
            clock.set(start + step.atSecond * 1000, 0);
            db->run(QStringLiteral("UPDATE rate_windows SET window_start_ms = window_start_ms - ?"),
                    {qint64(step.atSecond - movedSeconds) * 1000});
            movedSeconds = step.atSecond;
            QList<int> answers;
            for (qsizetype i = 0; i < step.answers.size(); ++i) {
                const TestBrowser::Page page =
                    browser.send("GET", me, QByteArray(), {{"X-Forwarded-For", address}});
                answers.append(page.status);
                if (page.status == 429) {
                    const int retryAfter = page.header("Retry-After").value_or("-1").toInt();
                    EXPECT_GE(retryAfter, 1);
                    EXPECT_LE(retryAfter, 60 - step.atSecond % 60 + 1);
                }
            }
            EXPECT_EQ(answers, step.answers) << "at " << step.atSecond << " s";
        }
    }
}

} // namespace
