// The server binaries of older builds (named by WOBBLEFEN_SERVER_<commit>) and this build's on one
// database: a plain upgrade in the middle of a window carries it to the end the older build gave
// it, and while an older build runs beside this one, this build refuses by its own window alone:
// the one it shares with the builds that count in the same windows (7b5e259 on PostgreSQL, the
// last landed build), its own requests' beside bb478ff, which counts whole minutes of its own.
#include "SteppedMachine.h"

#include "server/storage/Database.h"
#include "server/storage/SessionStore.h"
#include "support/FakeModelServer.h"
#include "support/TestBrowser.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace wobblefen;
using namespace wobblefen::test;

namespace rate_window_older {

constexpr int kLimit = 4;
constexpr qint64 kMinuteMs = 60 * 1000;

const QByteArray kOkStream =
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
    "data: [DONE]\n\n";

// The server binary of an older build, or none.
QString olderServer(const char* commit) {
    const QString path = qEnvironmentVariable(QByteArray("WOBBLEFEN_SERVER_").append(commit).constData());
    return QFileInfo(path).isExecutable() ? path : QString();
}

int retryAfter(const TestBrowser::Page& page) {
    return page.header("Retry-After").value_or("-1").toInt();
}

bool allowed(const TestBrowser::Page& page) {
    return page.status != 429;
}

// A signed-in person, written as the oldest build writes one (no column of later builds), so that
// any build reads it. Gives the bearer credential.
QByteArray personOf(const SteppedMachine& machine, const TestDatabase& database) {
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    const QString token = server::SessionStore::newSecret();
    const qint64 now = machine.timeOfDayMs() / 1000;
    db->run(QStringLiteral("INSERT INTO accounts (id, email, created_at) VALUES ('person', NULL, ?)"), {now});
    db->run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) "
                           "VALUES (?, 'person', ?, ?)"),
            {server::SessionStore::digest(token), now, now + 3600});
    return "Bearer " + token.toUtf8();
}

// A server of any build, and the two kinds of rate-limited request to it.
class Instance {
public:
    Instance(const SteppedMachine& machine, const TestDatabase& database, FakeModelServer& models,
             const QString& program)
        : m_models(models) {
        const QJsonObject settings{
            {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}},
            {QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseURL().toString()},
                                                   {QStringLiteral("main"), QStringLiteral("up-main")},
                                                   {QStringLiteral("requestsPerMinute"), kLimit}}}};
        server = machine.start(database.config(), {{QStringLiteral("authRequestsPerMinute"), kLimit}},
                               settings, program);
    }
    bool serving() const { return server->port() != 0; }
    void stop() {
        server->signal(SIGTERM);
        EXPECT_TRUE(server->waitEnded(30000));
    }
    // kind 0: a client's sign-in requests; 1: a signed-in person's chat lane.
    TestBrowser::Page ask(int kind, const QByteArray& bearer) {
        const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(server->port());
        if (kind == 0)
            return m_browser.send("GET", QUrl(base + QStringLiteral("/auth/me")), QByteArray(),
                                  {{"X-Forwarded-For", "198.51.100.7"}});
        // An answer for each request: one refused leaves its answer to a later one.
        m_models.reply(ScriptedResponse::withBody(200, kOkStream, "text/event-stream"));
        return m_browser.send(
            "POST", QUrl(base + QStringLiteral("/chat/completions")),
            R"({"messages":[{"role":"user","content":"hi"}]})",
            {{"Authorization", bearer}, {"Content-Type", "application/json"}, {"X-Tarvo-Lane", "main"}});
    }

    std::unique_ptr<ServerProcess> server;

private:
    FakeModelServer& m_models;
    TestBrowser m_browser;
};

const char* const kKinds[] = {"a client's sign-in requests", "a signed-in person's chat lane"};

// The machine's time of day set forward to `intoMinuteMs` into a minute; gives that minute's start.
qint64 placeInAMinute(SteppedMachine& machine, qint64 intoMinuteMs) {
    const qint64 now = machine.timeOfDayMs();
    const qint64 minute = (now + 1000 - intoMinuteMs + kMinuteMs - 1) / kMinuteMs * kMinuteMs;
    machine.step(minute + intoMinuteMs - now);
    return minute;
}

TEST(RateWindowOlderBuildsTest, AnUpgradeInTheMiddleOfAWindowCarriesItToTheEndTheOlderBuildGaveIt) {
    const struct {
        const char* name;
        const char* build;
        // Where in a minute the older build counts its requests, and how long after them this
        // build's come.
        qint64 countedAtMs;
        qint64 laterMs;
        // The older build's window: a minute from its first request, or the whole minute.
        bool fromFirstRequest;
        // The time of day set by this much after the older build's requests, before the upgrade:
        // the window told on it ends where it reads its end, a step back within it lengthening it.
        qint64 stepMs = 0;
    } cases[] = {
        {"7b5e259, this build's requests within the window's whole minute", "7b5e259", 40000, 5000, true},
        {"7b5e259, this build's requests in the next whole minute", "7b5e259", 50000, 12000, true},
        {"7b5e259, the time of day set back 10 s within the window before the upgrade", "7b5e259", 20000,
         25000, true, -10000},
        {"bb478ff, this build's requests within its whole minute", "bb478ff", 40000, 5000, false},
    };
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    FakeModelServer models;
    QStringList missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString older = olderServer(c.build);
        if (older.isEmpty()) {
            missing.append(QString::fromLatin1(c.build));
            continue;
        }
        bool held = false;
        for (int attempt = 0; attempt < 3 && !held; ++attempt) {
            const TestDatabase database;
            auto before = std::make_unique<Instance>(machine, database, models, older);
            ASSERT_TRUE(before->serving());
            const QByteArray bearer = personOf(machine, database);

            // The older build counts all but one of the limit of each kind.
            const qint64 minute = placeInAMinute(machine, c.countedAtMs);
            // When each kind's window ends, as far as the test can tell.
            qint64 endLow[2];
            qint64 endHigh[2];
            for (int kind = 0; kind < 2; ++kind) {
                endLow[kind] = endHigh[kind] = minute + kMinuteMs;
                for (int i = 0; i < kLimit - 1; ++i) {
                    if (i == 0 && c.fromFirstRequest)
                        endLow[kind] = machine.timeOfDayMs() + kMinuteMs;
                    EXPECT_TRUE(allowed(before->ask(kind, bearer))) << kKinds[kind] << " on " << c.build;
                    if (i == 0 && c.fromFirstRequest)
                        endHigh[kind] = machine.timeOfDayMs() + kMinuteMs;
                }
            }

            // Upgraded: this build on the database, migrating it.
            machine.step(c.stepMs);
            before->stop();
            before.reset();
            machine.pass(c.laterMs);
            Instance ours(machine, database, models, QString());
            ASSERT_TRUE(ours.serving()) << ours.server->log().toStdString();
            bool inTime = true;
            for (int kind = 0; kind < 2 && inTime; ++kind) {
                SCOPED_TRACE(kKinds[kind]);
                const TestBrowser::Page last = ours.ask(kind, bearer);
                const qint64 nowLow = machine.timeOfDayMs();
                const TestBrowser::Page over = ours.ask(kind, bearer);
                const qint64 nowHigh = machine.timeOfDayMs();
                // A busy machine may have taken this build's requests past the window's end.
                inTime = nowHigh < endLow[kind] - 1000;
                if (!inTime)
                    break;
                EXPECT_TRUE(allowed(last)) << "the carried window refused what it allows";
                EXPECT_FALSE(allowed(over)) << "the carried window let more through than the limit";
                const int seconds = retryAfter(over);
                EXPECT_GE(seconds * 1000, endLow[kind] - nowHigh);
                EXPECT_LT((seconds - 1) * 1000, endHigh[kind] - nowLow);
            }
            if (!inTime) {
                std::cout << "this build's requests came past the carried window's end: again" << std::endl;
                continue;
            }
            // Once the window has ended, a new one opens.
            machine.pass(std::max(endHigh[0], endHigh[1]) - machine.timeOfDayMs() + 1000);
            for (int kind = 0; kind < 2; ++kind)
                EXPECT_TRUE(allowed(ours.ask(kind, bearer)))
                    << kKinds[kind] << ": refused past the window's end";
            held = true;
        }
        EXPECT_TRUE(held) << "the machine was too slow for this build's requests to come within the window";
    }
    if (!missing.isEmpty()) {
        // CI always builds them (scripts/previous-servers): there a missing one is a failure.
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no server binary of " << missing.join(QStringLiteral(", ")).toStdString()
                   << " (WOBBLEFEN_SERVER_<commit>): scripts/previous-servers builds them";
        GTEST_SKIP() << "no server binary of " << missing.join(QStringLiteral(", ")).toStdString()
                     << " (WOBBLEFEN_SERVER_<commit>)";
    }
}

TEST(RateWindowOlderBuildsTest, BesideAnOlderBuildThisBuildRefusesByItsOwnWindowAlone) {
    const struct {
        const char* name;
        const char* build;
        // Whether the older build counts in this build's windows too.
        bool shared;
        // Whether it may run beside this build on PostgreSQL alone: on SQLite 7b5e259 reads this
        // build's rows otherwise.
        bool postgresOnly;
    } cases[] = {
        {"7b5e259 beside, counting in the same windows", "7b5e259", true, true},
        {"bb478ff beside, counting whole minutes of its own", "bb478ff", false, false},
        {"the last landed build beside, counting in the same windows", "55ac3ff", true, false},
    };
    SteppedMachine machine;
    ASSERT_TRUE(machine.running);
    FakeModelServer models;
    QStringList missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.postgresOnly && !TestDatabase::usesPostgres())
            continue;
        const QString older = olderServer(c.build);
        if (older.isEmpty()) {
            missing.append(QString::fromLatin1(c.build));
            continue;
        }
        const TestDatabase database;
        Instance before(machine, database, models, older);
        ASSERT_TRUE(before.serving());
        const QByteArray bearer = personOf(machine, database);
        // This build starts beside it, upgrading the schema under it.
        Instance ours(machine, database, models, QString());
        ASSERT_TRUE(ours.serving()) << ours.server->log().toStdString();

        // Four windows, each opening at another second of a minute, a third of the requests to
        // the older build and the rest to this one, in another order each time, so that this build
        // meets every count of the window.
        placeInAMinute(machine, 5000);
        for (int window = 0; window < 4; ++window) {
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(std::string(kKinds[kind]) + ", window " + std::to_string(window + 1));
                int counted = 0;
                int ourCounted = 0;
                QList<bool> ourAnswers;
                QList<bool> due;
                for (int i = 0; i < 2 * kLimit; ++i) {
                    ++counted;
                    if (i % 3 == window % 3) {
                        before.ask(kind, bearer);
                        continue;
                    }
                    ++ourCounted;
                    ourAnswers.append(allowed(ours.ask(kind, bearer)));
                    due.append((c.shared ? counted : ourCounted) <= kLimit);
                }
                EXPECT_EQ(ourAnswers, due) << "this build's answers in turn";
            }
            machine.pass(kMinuteMs + 17000);
        }
    }
    if (!missing.isEmpty()) {
        // CI always builds them (scripts/previous-servers): there a missing one is a failure.
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no server binary of " << missing.join(QStringLiteral(", ")).toStdString()
                   << " (WOBBLEFEN_SERVER_<commit>): scripts/previous-servers builds them";
        GTEST_SKIP() << "no server binary of " << missing.join(QStringLiteral(", ")).toStdString()
                     << " (WOBBLEFEN_SERVER_<commit>)";
    }
}

} // namespace rate_window_older
