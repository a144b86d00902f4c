// While instances are upgraded in turn, an instance of the build before (which counts each
// bucket's requests per whole minute of its clock in rate_counters, and reads only those) runs
// beside the server binary on one database: requests alternating between the two count against one
// limit, not one each. The older instance is played by its own statement, run as it runs it.
#include "ServerProcess.h"

#include "server/storage/Database.h"
#include "support/FakeModelServer.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr int kAuthPerMinute = 6;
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

TEST(OlderBuildRateTest, RequestsAlternatingWithAnOlderInstanceCountAgainstOneLimit) {
    const TestDatabase database;
    const QByteArray bearer = signedInBearer(database.config());
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    const QString account =
        db->row(QStringLiteral("SELECT account_id FROM sessions LIMIT 1"))->value(0).toString();
    FakeModelServer models;
    const QJsonObject settings{
        {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}},
        {QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseURL().toString()},
                                               {QStringLiteral("main"), QStringLiteral("up-main")},
                                               {QStringLiteral("requestsPerMinute"), kLanesPerMinute}}}};
    ServerProcess server(database.config(), {{QStringLiteral("authRequestsPerMinute"), kAuthPerMinute}}, {},
                         settings);
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    TestBrowser browser;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port()));

    // Both counts fall in one whole minute of the clock: a round starts early in one.
    const auto earlyInAMinute = [] { return QDateTime::currentSecsSinceEpoch() % 60 < 30; };
    const struct {
        const char* what;
        QString bucket;
        int perMinute;
        std::function<int()> throughServer;
    } buckets[] = {
        {"a client's sign-in requests", QStringLiteral("auth 198.51.100.9"), kAuthPerMinute,
         [&] {
             return browser
                 .send("GET", QUrl(base.toString() + QStringLiteral("/auth/me")), QByteArray(),
                       {{"X-Forwarded-For", "198.51.100.9"}})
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
        SCOPED_TRACE(bucket.what);
        ASSERT_TRUE(QTest::qWaitFor(earlyInAMinute, 40000));
        int allowed = 0;
        int refusedByServer = 0;
        for (int i = 0; i < 2 * bucket.perMinute; ++i) {
            if (i % 2 == 0) {
                allowed += olderBuildAllows(*db, bucket.bucket, bucket.perMinute) ? 1 : 0;
            } else {
                const int status = bucket.throughServer();
                if (status == 429)
                    ++refusedByServer;
                else
                    ++allowed;
            }
        }
        EXPECT_EQ(allowed, bucket.perMinute);
        EXPECT_GT(refusedByServer, 0);
    }
}

} // namespace
