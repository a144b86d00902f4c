// While instances are upgraded in turn, instances of the two builds before run beside the server
// binary on one database: the one before counts a bucket's window from its first request in
// rate_windows, on the clock this build tells windows on, and reads only that; the one before that
// counts per whole minute of its clock in rate_counters, and reads only those. Requests alternating
// between them and this build count in one window with the build before's, and the older build's
// own beside it: the window alone decides what this build and the build before let through. The
// older instances are played by their own statements, run as they run them.
#include "ServerProcess.h"

#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"
#include "support/FakeModelServer.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr int kOlderRateAuthPerMinute = 6;
constexpr int kLanesPerMinute = 4;

const QByteArray kOkStream =
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
    "data: [DONE]\n\n";

// One request counted by the older build: whether it let it through.
bool olderBuildAllows(server::Database& db, const QString& bucket, int perMinute) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto row =
        db.row(QStringLiteral("INSERT INTO rate_counters (bucket, window_start, hits) VALUES (?, ?, 1) "
                              "ON CONFLICT (bucket, window_start) "
                              "DO UPDATE SET hits = rate_counters.hits + 1 RETURNING hits"),
               {bucket, now - now % 60});
    return row && row->value(0).toLongLong() <= perMinute;
}

// One request counted by the build before: whether it let it through.
bool buildBeforeAllows(server::Database& db, const QString& bucket, int perMinute) {
    const QString clock =
        db.engine() == server::DatabaseConfig::Engine::sqlite
            ? QStringLiteral("boot_clock_ms()")
            : QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
    const auto row = db.row(
        QStringLiteral(
            "INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1, 1) "
            "ON CONFLICT (bucket) DO UPDATE SET "
            "hits = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - 60000 "
            "THEN rate_windows.hits + 1 ELSE 1 END, "
            "window_start_ms = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - 60000 "
            "THEN rate_windows.window_start_ms ELSE excluded.window_start_ms END RETURNING hits")
            .arg(clock),
        {bucket});
    return row && row->value(0).toLongLong() <= perMinute;
}

TEST(OlderBuildRateTest, RequestsThroughOlderInstancesCountInTheWindowsOfTheBuildsThatKeepThem) {
    // Who takes each request in turn: the builds before, and the server.
    enum Build { twoBefore, before, throughServer };
    const struct {
        const char* what;
        QList<Build> turns;
    } rounds[] = {
        {"the build two before and the server", {twoBefore, throughServer}},
        {"the build before and the server", {before, throughServer}},
        {"all three", {twoBefore, before, throughServer}},
        {"all three, the server between", {twoBefore, throughServer, before}},
    };
    const TestDatabase database;
    const QList<QByteArray> bearers = bearersOfAccounts(database.config(), int(std::size(rounds)));
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    FakeModelServer models;
    const QJsonObject settings{
        {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}},
        {QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseURL().toString()},
                                               {QStringLiteral("main"), QStringLiteral("up-main")},
                                               {QStringLiteral("requestsPerMinute"), kLanesPerMinute}}}};
    ServerProcess server(database.config(), {{QStringLiteral("authRequestsPerMinute"), kOlderRateAuthPerMinute}}, {},
                         settings);
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    TestBrowser browser;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port()));

    for (qsizetype r = 0; r < qsizetype(std::size(rounds)); ++r) {
        const auto& round = rounds[r];
        const QByteArray client = "198.51.100." + QByteArray::number(10 + r);
        const QByteArray bearer = bearers[r];
        const QString account =
            db->row(QStringLiteral("SELECT account_id FROM sessions WHERE token_hash = ?"),
                    {server::SessionStore::digest(QString::fromLatin1(bearer.mid(7)))})
                ->value(0)
                .toString();
        const struct {
            const char* what;
            QString bucket;
            int perMinute;
            std::function<int()> throughServer;
        } buckets[] = {
            {"a client's sign-in requests", QStringLiteral("auth ") + QString::fromLatin1(client),
             kOlderRateAuthPerMinute,
             [&] {
                 return browser
                     .send("GET", QUrl(base.toString() + QStringLiteral("/auth/me")), QByteArray(),
                           {{"X-Forwarded-For", client}})
                     .status;
             }},
            {"an account's lanes", QStringLiteral("models ") + account, kLanesPerMinute,
             [&] {
                 // An answer for each request: one refused leaves its answer to a later one.
                 models.reply(ScriptedResponse::withBody(200, kOkStream, "text/event-stream"));
                 return browser
                     .send("POST", QUrl(base.toString() + QStringLiteral("/chat/completions")),
                           R"({"messages":[{"role":"user","content":"hi"}]})",
                           {{"Authorization", bearer},
                            {"Content-Type", "application/json"},
                            {"X-Tarvo-Lane", "main"}})
                     .status;
             }},
        };
        for (const auto& bucket : buckets) {
            SCOPED_TRACE(std::string(round.what) + ", " + bucket.what);
            // Requests counted in the window, and whether each through the server and the build
            // before was let through, against whether it was due to be.
            int inWindow = 0;
            QList<bool> answers;
            QList<bool> due;
            for (int i = 0; i < 3 * bucket.perMinute; ++i) {
                const Build build = round.turns[i % round.turns.size()];
                if (build == twoBefore) {
                    olderBuildAllows(*db, bucket.bucket, bucket.perMinute);
                    continue;
                }
                ++inWindow;
                due.append(inWindow <= bucket.perMinute);
                answers.append(build == before ? buildBeforeAllows(*db, bucket.bucket, bucket.perMinute)
                                               : bucket.throughServer() != 429);
            }
            EXPECT_EQ(answers, due);
        }
    }
}

} // namespace
