// The server binary over one database through two lives, its clocks moved between them (and in
// the second) as a reboot, a restore onto another machine and a step of the time of day move them:
// what expired longer ago than the time of day went back stays expired, what lives goes on living
// (a code or flow made on a time of day since set back, whose age is not known, excepted), no rate
// window and no submission's hour ends further ahead than its length, and the meeting audio counted
// is that of its week, whatever the boot clock read before.
#include "ClockFile.h"
#include "ServerProcess.h"
#include "StorageHelpers.h"

#include "server/storage/Database.h"
#include "server/storage/ModelUsageStore.h"
#include "server/storage/SessionStore.h"
#include "support/FakeModelServer.h"
#include "support/FakeOpenIDProvider.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"

#include "account/ActivationURL.h"
#include "core/Clock.h"
#include "wire/Pkce.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <time.h>

#include <memory>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace reboot_clock {

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
// How much longer than its minute a window may seem to stay shut: the test's own reading of when it
// opened and of how long is left, each a moment off on a busy machine.
constexpr qint64 kWindowErrorMs = 8000;
// How long before the first life's end the dead codes, flows and submissions ended: longer than any
// case sets the time of day back.
constexpr qint64 kLongAgoSeconds = 3 * 3600;
constexpr int kAuthPerMinute = 60;
constexpr int kLanesPerMinute = 3;
constexpr int kSubmissionsPerHour = 2;
// Lifetimes long enough that a time of day set ten minutes forward leaves them living.
constexpr qint64 kCodeSeconds = 1800;
constexpr qint64 kFlowSeconds = 1800;

qint64 bootClockMs() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How far the server's time of day and boot clock are moved, in milliseconds.
struct Clocks {
    qint64 timeOfDay = 0;
    qint64 boot = 0;
};

// What the server's clocks read in one life: the time of day moved by `timeOfDay` milliseconds,
// the boot clock reading `uptime` (one boot while it reads the same in both lives).
struct Reading {
    qint64 timeOfDay = 0;
    qint64 uptime = 0;
};

struct Case {
    // For the test's name.
    const char* id;
    const char* name;
    Reading first;
    Reading second;
    // Added to the second life's time of day once it serves.
    qint64 stepInSecondMs = 0;
    // How the first life ends: stopped, or killed with whatever it read since it last kept the
    // database's floor of its clock.
    int firstEnd = SIGTERM;
};

// Named in a failure by what it plays.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const QByteArray kOkStream =
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
    "data: [DONE]\n\n";

ScriptedResponse notesReply() {
    return ScriptedResponse::withJson(
        200,
        QJsonObject{{QStringLiteral("choices"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("message"),
                          QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                      {QStringLiteral("content"), QStringLiteral("{\"topics\":[]}")}}}}}},
                    {QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 9},
                                                          {QStringLiteral("completion_tokens"), 4}}}});
}

// A sign-in under way: its browser (which holds the flow's cookie), and the provider's page.
struct Flow {
    std::unique_ptr<TestBrowser> browser = std::make_unique<TestBrowser>();
    QString verifier = Pkce::makeVerifier();
    QUrl atProvider;
    QString state() const { return QUrlQuery(atProvider).queryItemValue(QStringLiteral("state")); }
};

// One case's database, provider-facing settings and servers.
class Lives {
public:
    Lives(FakeOpenIDProvider& provider, FakeModelServer& models) : m_provider(provider), m_models(models) {}

    bool start(const Clocks& clocks) {
        m_clockFile.set(clocks.timeOfDay, clocks.boot);
        const QJsonObject providers = m_provider.providersSetting(QStringLiteral("google"));
        const QJsonObject models{{QStringLiteral("baseUrl"), m_models.baseURL().toString()},
                                 {QStringLiteral("main"), QStringLiteral("up-main")},
                                 {QStringLiteral("notes"), QStringLiteral("up-notes")},
                                 {QStringLiteral("requestsPerMinute"), kLanesPerMinute},
                                 {QStringLiteral("weeklyAudioMinutes"), 60}};
        QList<std::pair<QString, QString>> environment{
            {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
            {QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), m_clockFile.path()},
            {QStringLiteral("WOBBLEFEN_SERVER_GOOGLE_CLIENT_SECRET"), FakeOpenIDProvider::kClientSecret}};
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime in the list of libraries.
        environment.append({QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                                QStringLiteral(":verify_asan_link_order=0")});
#endif
        QJsonObject settings{{QStringLiteral("providers"), providers},
                             {QStringLiteral("models"), models},
                             {QStringLiteral("storage"),
                              QJsonObject{{QStringLiteral("submissionsPerHour"), kSubmissionsPerHour}}},
                             {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}};
        // The second life on the first one's port: a sign-in started in one goes on in the other.
        if (m_port != 0)
            settings.insert(QStringLiteral("port"), m_port);
        server = std::make_unique<ServerProcess>(
            database.config(),
            QJsonObject{{QStringLiteral("handoffCodeSeconds"), kCodeSeconds},
                        {QStringLiteral("signInFlowSeconds"), kFlowSeconds},
                        {QStringLiteral("sessionDays"), 1},
                        {QStringLiteral("authRequestsPerMinute"), kAuthPerMinute}},
            QJsonObject(), settings, std::function<void()>(), 0, environment);
        if (!server->waitServing(30000))
            return false;
        m_port = server->port();
        return true;
    }
    void stop(int signal = SIGTERM) {
        server->signal(signal);
        EXPECT_TRUE(server->waitEnded(30000));
        server.reset();
    }
    void step(const Clocks& clocks) {
        m_clockFile.set(clocks.timeOfDay, clocks.boot);
    }

    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/v1%2").arg(server->port()).arg(path));
    }
    Flow startFlow() {
        Flow flow;
        const QUrl signIn = ActivationURL::webSignInURL(url(QString()).toString(), Pkce::makeState(),
                                                        Pkce::challenge(flow.verifier));
        const TestBrowser::Page page = flow.browser->get(signIn);
        static const QRegularExpression link(QStringLiteral("href=\"(signin/google\\?[^\"]+)\""));
        const QString href = link.match(QString::fromUtf8(page.body))
                                 .captured(1)
                                 .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const TestBrowser::Page toProvider = flow.browser->get(signIn.resolved(QUrl(href)));
        EXPECT_EQ(toProvider.status, 302) << toProvider.body.toStdString();
        flow.atProvider = QUrl(QString::fromUtf8(toProvider.location()));
        return flow;
    }
    // The rest of the flow through the life that serves: its hand-off code, or none.
    std::optional<AuthHandoff> finish(Flow& flow) {
        const TestBrowser::Page back = flow.browser->get(flow.atProvider);
        if (back.status != 302)
            return std::nullopt;
        const TestBrowser::Page last = flow.browser->follow(QUrl(QString::fromUtf8(back.location())));
        return ActivationURL::handoff(QString::fromUtf8(last.location()));
    }
    // A whole sign-in: the code and its verifier.
    std::pair<QString, QString> code() {
        Flow flow = startFlow();
        const std::optional<AuthHandoff> handoff = finish(flow);
        EXPECT_TRUE(handoff);
        return {handoff ? handoff->code : QString(), flow.verifier};
    }
    TestBrowser::Page redeem(const std::pair<QString, QString>& code) {
        return browser.postJson(
            url(QStringLiteral("/auth/exchange")),
            {{QStringLiteral("code"), code.first}, {QStringLiteral("code_verifier"), code.second}});
    }
    // A session of an account of its own.
    QString session() {
        m_provider.setUser(QStringLiteral("subject-%1").arg(++m_accounts), std::nullopt);
        return redeem(code()).json().value(QStringLiteral("sessionToken")).toString();
    }
    int me(const QString& token) {
        return browser.getWithBearer(url(QStringLiteral("/auth/me")), token).status;
    }
    // A rate-limited request from `client`, behind the trusted balancer.
    TestBrowser::Page fromClient(const QByteArray& client) {
        return browser.send("GET", url(QStringLiteral("/auth/me")), QByteArray(),
                            {{"X-Forwarded-For", client}});
    }
    TestBrowser::Page lane(const QString& token) {
        return browser.send("POST", url(QStringLiteral("/chat/completions")),
                            R"({"messages":[{"role":"user","content":"hi"}]})",
                            {{"Authorization", "Bearer " + token.toUtf8()},
                             {"Content-Type", "application/json"},
                             {"X-Tarvo-Lane", "main"}});
    }
    TestBrowser::Page submit(const QString& token, int n) {
        const QJsonObject file{
            {QStringLiteral("filename"), QStringLiteral("a.png")},
            {QStringLiteral("contentType"), QStringLiteral("image/png")},
            {QStringLiteral("dataBase64"), QString::fromLatin1(pictureBytes("png").toBase64())},
            {QStringLiteral("emotions"), QJsonArray{QStringLiteral("amused")}}};
        return browser.postJson(url(QStringLiteral("/memes/submissions/pack")),
                                {{QStringLiteral("name"), QStringLiteral("Pack %1").arg(n)},
                                 {QStringLiteral("files"), QJsonArray{file}}},
                                token);
    }
    // A chunk of 20 minutes of meeting audio.
    TestBrowser::Page chunk(const QString& token) {
        const QJsonObject request{
            {QStringLiteral("kind"), QStringLiteral("chunk")},
            {QStringLiteral("audioMinutes"), 20},
            {QStringLiteral("systemPrompt"), QStringLiteral("Take notes.")},
            {QStringLiteral("parts"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                    {QStringLiteral("text"), QStringLiteral("notes")}}}},
            {QStringLiteral("responseSchema"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}};
        return browser.send("POST", url(QStringLiteral("/notes/completions")),
                            QJsonDocument(request).toJson(QJsonDocument::Compact),
                            {{"Authorization", "Bearer " + token.toUtf8()},
                             {"Content-Type", "application/json"},
                             {"X-Tarvo-TZ-Offset", "0"}});
    }
    // Moves a row's end or moment back by `seconds` in the database, as time passing would.
    void age(const QString& sql, const QVariantList& values) {
        server::Database::open(database.config())->run(sql, values);
    }

    const TestDatabase database;
    std::unique_ptr<ServerProcess> server;
    TestBrowser browser;

private:
    FakeOpenIDProvider& m_provider;
    FakeModelServer& m_models;
    ClockFile m_clockFile;
    quint16 m_port = 0;
    int m_accounts = 0;
};

int retryAfter(const TestBrowser::Page& page) {
    return page.header("Retry-After").value_or("-1").toInt();
}

// What one case left in its first life, and when (on the test's own steady clock).
struct Left {
    QString liveSession, deadSession, laneSession, notesSession, oldSubmitter;
    std::pair<QString, QString> liveCode, deadCode;
    Flow liveFlow, deadFlow;
    QElapsedTimer windowsOpened, submitted;
};

class RebootClockLivesTest : public ::testing::TestWithParam<Case> {};

// Each case on a database and a server of its own, so that each is a test of its own and they run
// side by side.
TEST_P(RebootClockLivesTest, ExpiriesWindowsAndCountsKeepTheirMeaning) {
    const Case& c = GetParam();
    // One reading of the boot clock for both lives: a boot clock that reads the same uptime in both
    // is one boot.
    const qint64 bootNow = bootClockMs();
    const auto clocks = [bootNow](const Reading& reading) {
        return Clocks{reading.timeOfDay, reading.uptime - bootNow};
    };
    FakeOpenIDProvider provider{Clock::system()};
    FakeModelServer models;
    Lives life(provider, models);
    Left l;

    // The first life: everything made through the server, then the dead ones moved past their end.
    ASSERT_TRUE(life.start(clocks(c.first))) << life.server->log().toStdString();
    l.liveSession = life.session();
    l.deadSession = life.session();
    l.laneSession = life.session();
    l.notesSession = life.session();
    l.oldSubmitter = life.session();
    l.liveCode = life.code();
    l.deadCode = life.code();
    l.liveFlow = life.startFlow();
    l.deadFlow = life.startFlow();
    life.age(QStringLiteral("UPDATE sessions SET expires_at = expires_at - 2 * 86400 WHERE token_hash = ?"),
             {server::SessionStore::digest(l.deadSession)});
    life.age(QStringLiteral("UPDATE handoff_codes SET expires_at = expires_at - ? WHERE code_hash = ?"),
             {kLongAgoSeconds, server::SessionStore::digest(l.deadCode.first)});
    life.age(QStringLiteral("UPDATE signin_flows SET expires_at = expires_at - ? WHERE state_hash = ?"),
             {kLongAgoSeconds, server::SessionStore::digest(l.deadFlow.state())});
    EXPECT_EQ(life.me(l.liveSession), 200);
    EXPECT_EQ(life.me(l.deadSession), 401);

    // Submissions: one account's two of this hour, another's two moved three hours back.
    for (int n = 0; n < kSubmissionsPerHour; ++n) {
        EXPECT_EQ(life.submit(l.liveSession, n).status, 200);
        EXPECT_EQ(life.submit(l.oldSubmitter, n).status, 200);
    }
    l.submitted.start();
    EXPECT_EQ(life.submit(l.liveSession, 9).status, 429);
    life.age(QStringLiteral("UPDATE meme_submissions SET created_at_ms = created_at_ms - ? WHERE "
                            "account_id = (SELECT account_id FROM sessions WHERE token_hash = ?)"),
             {kLongAgoSeconds * 1000, server::SessionStore::digest(l.oldSubmitter)});
    // 40 of the week's 60 minutes of meeting audio.
    for (int n = 0; n < 2; ++n) {
        models.reply(notesReply());
        EXPECT_EQ(life.chunk(l.notesSession).status, 200);
    }

    // Windows opened in the minute before the stop: a client's sign-in requests and an
    // account's lanes used up, and a client with one request.
    l.windowsOpened.start();
    for (int n = 0; n < kAuthPerMinute; ++n)
        EXPECT_EQ(life.fromClient("198.51.100.7").status, 401);
    EXPECT_EQ(life.fromClient("198.51.100.7").status, 429);
    EXPECT_EQ(life.fromClient("198.51.100.8").status, 401);
    for (int n = 0; n < kLanesPerMinute; ++n) {
        models.reply(ScriptedResponse::withBody(200, kOkStream, "text/event-stream"));
        EXPECT_EQ(life.lane(l.laneSession).status, 200);
    }
    EXPECT_EQ(life.lane(l.laneSession).status, 429);
    life.stop(c.firstEnd);

    // The second life, the clocks moved.
    ASSERT_TRUE(life.start(clocks(c.second))) << life.server->log().toStdString();
    if (c.stepInSecondMs != 0) {
        // Requests read the clock before the step and after it.
        EXPECT_EQ(life.me(l.liveSession), 200);
        life.step({c.second.timeOfDay + c.stepInSecondMs, clocks(c.second).boot});
        EXPECT_EQ(life.me(l.liveSession), 200);
    }
    // Whether the time of day was ahead of the first life's at some time: hours may have ended
    // that much sooner; and whether it is behind now: what the first life made lies ahead.
    const bool forward =
        std::max(c.second.timeOfDay, c.second.timeOfDay + c.stepInSecondMs) > c.first.timeOfDay;
    // (On PostgreSQL rows are told on the database's time of day, which the shim leaves alone.)
    const bool sqlite = life.database.config().engine == server::DatabaseConfig::Engine::sqlite;
    const bool back = sqlite && c.second.timeOfDay + c.stepInSecondMs < c.first.timeOfDay;
    // Whether the windows' clock went on as the first life left it: on SQLite they are told on
    // the boot clock (which the build before reads them on), on PostgreSQL on the database's.
    const bool windowsKept = !sqlite || c.second.uptime == c.first.uptime;

    EXPECT_EQ(life.me(l.deadSession), 401) << "an expired session came back";
    EXPECT_EQ(life.me(l.liveSession), 200);
    const TestBrowser::Page deadCode = life.redeem(l.deadCode);
    EXPECT_EQ(deadCode.status, 401) << "an expired code was redeemed: " << deadCode.body.toStdString();
    // Made on a time of day since set back, a code or flow ends further ahead than its whole
    // lifetime: how long ago it was made is not known, and it counts as expired.
    EXPECT_EQ(life.redeem(l.liveCode).status, back ? 401 : 200);
    EXPECT_FALSE(life.finish(l.deadFlow)) << "an expired sign-in flow went on";
    EXPECT_EQ(life.finish(l.liveFlow).has_value(), !back);

    // The hour of this account's submissions counts on from when they were made, or from now
    // where they lie ahead by less than an hour; further ahead, how long ago they were made is
    // not known, and they count no more.
    const bool beyondHour = sqlite && c.first.timeOfDay - (c.second.timeOfDay + c.stepInSecondMs) > kHourMs;
    const TestBrowser::Page refused = life.submit(l.liveSession, 10);
    EXPECT_EQ(refused.status, beyondHour ? 200 : 429);
    const qint64 submittedAgo = l.submitted.elapsed() / 1000;
    if (!beyondHour) {
        EXPECT_LE(retryAfter(refused), 3600 - (back ? 0 : submittedAgo) + kWindowErrorMs / 1000);
        EXPECT_GE(retryAfter(refused), 3600 - submittedAgo - 2 - (forward ? 3600 : 0));
    }
    EXPECT_EQ(life.submit(l.oldSubmitter, 10).status, 200) << "submissions three hours old still count";

    // The windows: still shut within their minute where their clock went on, and never for
    // longer than it.
    const TestBrowser::Page shut = life.fromClient("198.51.100.7");
    const qint64 openedAgo = l.windowsOpened.elapsed();
    if (shut.status == 429)
        EXPECT_LE(openedAgo + retryAfter(shut) * 1000, kMinuteMs + kWindowErrorMs);
    else
        EXPECT_TRUE(!windowsKept || openedAgo > kMinuteMs) << shut.status;
    int allowed = 0;
    while (allowed < kAuthPerMinute && life.fromClient("198.51.100.8").status == 401)
        ++allowed;
    if (l.windowsOpened.elapsed() < kMinuteMs && windowsKept)
        EXPECT_EQ(allowed, kAuthPerMinute - 1) << "a client's request before the stop counted otherwise";

    // Every window opens within its minute of when it opened, and a little more: the rest of that
    // passes for the windows as it would on the clock they are told on (their rows begin that much
    // earlier), rather than on the test's.
    const qint64 rest = kMinuteMs + kWindowErrorMs - l.windowsOpened.elapsed();
    if (rest > 0)
        life.age(QStringLiteral("UPDATE rate_windows SET window_start_ms = window_start_ms - ?"), {rest});
    EXPECT_EQ(life.fromClient("198.51.100.7").status, 401) << "a client's sign-in window stayed shut";
    models.reply(ScriptedResponse::withBody(200, kOkStream, "text/event-stream"));
    const TestBrowser::Page lane = life.lane(l.laneSession);
    EXPECT_EQ(lane.status, 200) << "an account's lanes stayed shut: " << lane.body.toStdString();

    // The week's audio: the 40 minutes booked before count, the next 20 fit, 20 more do not.
    models.reply(notesReply());
    EXPECT_EQ(life.chunk(l.notesSession).status, 200);
    const TestBrowser::Page over = life.chunk(l.notesSession);
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.json().value(QStringLiteral("error")).toString(),
              QStringLiteral("weekly_audio_budget_exceeded"));
    life.stop();
}

constexpr qint64 kUpTenDays = 10 * kDayMs;
constexpr qint64 kJustBooted = 20 * 1000;
const Case kCases[] = {
    {"Reboot", "a reboot: the boot clock starts again near zero", {0, kUpTenDays}, {0, kJustBooted}},
    {"RestoreOntoAMachineUp100Days",
     "a restore onto a machine up 100 days",
     {0, kJustBooted},
     {0, 100 * kDayMs}},
    {"CrashAndRebootWithTheTimeOfDayBackTwoHours",
     "a crash and a reboot with the time of day set back two hours",
     {0, kUpTenDays},
     {-2 * kHourMs, kJustBooted},
     0,
     SIGKILL},
    {"TimeOfDayTenMinutesForward",
     "the time of day set ten minutes forward",
     {0, kUpTenDays},
     {10 * kMinuteMs, kUpTenDays}},
    {"TimeOfDayBackTwoHoursWhileServing",
     "the time of day set back two hours while serving",
     {0, kJustBooted},
     {0, kUpTenDays},
     -2 * kHourMs},
    {"CrashThenTimeOfDayForwardThenBackWhileServing",
     "a crash, then the time of day set forward, then back while serving",
     {0, kUpTenDays},
     {kMinuteMs, kJustBooted},
     -kMinuteMs - kHourMs,
     SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Cases, RebootClockLivesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.id);
                         });

} // namespace reboot_clock

namespace reboot_clock {

// A SQLite file as the build before this one left it, whose shared clock was the machine's boot
// clock, brought up by the server binary: rows it wrote in this boot and in an earlier one (whose
// boot clock read ten days more at the same moment), and rows an older build wrote with no offset,
// keep their meaning on the time of day.
TEST(RebootClockTest, RowsToldOnTheBootClockKeepTheirMeaningAfterTheUpgrade) {
    const TestDatabase database;
    if (database.config().engine != server::DatabaseConfig::Engine::sqlite)
        GTEST_SKIP() << "only SQLite's shared clock was the boot clock";
    constexpr int kPerHour = 2;
    {
        const std::unique_ptr<server::Database> db = server::Database::open(database.config());
        db->migrate();
        db->run(QStringLiteral("DELETE FROM schema_migrations WHERE version > 9"));
        for (const char* trigger : {"inserted", "updated", "deleted"})
            db->run(QStringLiteral("DROP TRIGGER sync_file_digest_%1").arg(QLatin1String(trigger)));
        db->run(QStringLiteral("DROP TABLE sync_file_digests"));
        db->run(QStringLiteral("DROP INDEX community_memes_order"));
        db->run(QStringLiteral("DROP TABLE clock_floor"));
        db->run(QStringLiteral("ALTER TABLE rate_windows DROP COLUMN counted_minute"));
        db->run(QStringLiteral("ALTER TABLE rate_windows DROP COLUMN counted_hits"));
        for (const char* column : {"sha256", "sha256_revision", "sha256_updated_at_ms"})
            db->run(QStringLiteral("ALTER TABLE sync_files DROP COLUMN %1").arg(QLatin1String(column)));
    }
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = nowMs / 1000;
    // What the boot clock read less the time of day, in this boot and in the one before.
    const qint64 thisBoot = bootClockMs() - nowMs;
    const qint64 earlierBoot = thisBoot + 10 * kDayMs;
    const struct {
        const char* what;
        qint64 expiresIn;
        std::optional<qint64> bootLessTimeOfDay;
        int status;
    } sessions[] = {
        {"living, this boot", 3600, thisBoot, 200},
        {"expired, this boot", -3600, thisBoot, 401},
        {"living, an earlier boot", 3600, earlierBoot, 200},
        {"expired, an earlier boot", -3600, earlierBoot, 401},
        {"living, an older build", 3600, std::nullopt, 200},
        {"expired, an older build", -3600, std::nullopt, 401},
    };
    db->run(QStringLiteral("INSERT INTO accounts (id, email, created_at) VALUES ('upgraded', NULL, ?)"),
            {now});
    QStringList tokens;
    for (const auto& s : sessions) {
        tokens.append(server::SessionStore::newSecret());
        db->run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at, "
                               "shared_clock_offset_ms) VALUES (?, 'upgraded', ?, ?, ?)"),
                {server::SessionStore::digest(tokens.last()), now - 7200, now + s.expiresIn,
                 s.bootLessTimeOfDay ? QVariant(*s.bootLessTimeOfDay)
                                     : QVariant(QMetaType(QMetaType::LongLong))});
    }
    // The hour's submissions, made ten minutes ago in the earlier boot.
    for (int i = 0; i < kPerHour; ++i)
        db->run(
            QStringLiteral("INSERT INTO meme_submissions (id, account_id, kind, name, status, created_at_ms, "
                           "shared_clock_offset_ms) VALUES (?, 'upgraded', 'pack', 'p', 'pending', ?, ?)"),
            {QStringLiteral("s%1").arg(i), nowMs - 10 * kMinuteMs, earlierBoot});
    // A client's window used up, opened ten seconds ago in this boot; another's, in the earlier one.
    for (const auto& [client, bootLessTimeOfDay] : {std::pair{QStringLiteral("198.51.100.1"), thisBoot},
                                                    std::pair{QStringLiteral("198.51.100.2"), earlierBoot}})
        db->run(QStringLiteral("INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, ?, 5)"),
                {QString(QStringLiteral("auth ") + client), nowMs - 10000 + bootLessTimeOfDay});

    ServerProcess server(
        database.config(), {{QStringLiteral("authRequestsPerMinute"), 5}}, {},
        {{QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}},
         {QStringLiteral("storage"), QJsonObject{{QStringLiteral("submissionsPerHour"), kPerHour}}}});
    ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
    TestBrowser browser;
    const auto url = [&](const QString& path) {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/v1%2").arg(server.port()).arg(path));
    };
    // Each from a client of its own, past the limit of a client's sign-in requests.
    for (qsizetype i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(browser
                      .send("GET", url(QStringLiteral("/auth/me")), QByteArray(),
                            {{"Authorization", "Bearer " + tokens[i].toUtf8()},
                             {"X-Forwarded-For", "203.0.113." + QByteArray::number(i + 1)}})
                      .status,
                  sessions[i].status)
            << sessions[i].what;

    const TestBrowser::Page refused = browser.postJson(
        url(QStringLiteral("/memes/submissions/pack")),
        {{QStringLiteral("name"), QStringLiteral("Pack")},
         {QStringLiteral("files"),
          QJsonArray{
              QJsonObject{{QStringLiteral("filename"), QStringLiteral("a.png")},
                          {QStringLiteral("contentType"), QStringLiteral("image/png")},
                          {QStringLiteral("dataBase64"), QString::fromLatin1(pictureBytes("png").toBase64())},
                          {QStringLiteral("emotions"), QJsonArray{QStringLiteral("amused")}}}}}},
        tokens[0]);
    EXPECT_EQ(refused.status, 429);
    EXPECT_LE(retryAfter(refused), 50 * 60 + 5);
    EXPECT_GE(retryAfter(refused), 50 * 60 - 60);

    const auto fromClient = [&](const QByteArray& client) {
        return browser.send("GET", url(QStringLiteral("/auth/me")), QByteArray(),
                            {{"X-Forwarded-For", client}});
    };
    const TestBrowser::Page shut = fromClient("198.51.100.1");
    EXPECT_EQ(shut.status, 429) << "a window of this boot was dropped";
    EXPECT_LE(retryAfter(shut), 51);
    EXPECT_EQ(fromClient("198.51.100.2").status, 401) << "a window of an earlier boot stayed shut";
}

} // namespace reboot_clock

namespace reboot_clock {

// Submissions and meeting audio made while the time of day read ahead of what it reads once set
// right (a step forward corrected, a file restored onto a machine behind) count no longer than
// their own length from then: two hours after the correction, an account may submit again, and
// audio dated in a later week is not counted in this one. On PostgreSQL, whose time of day the
// shim leaves alone, the database's clock set back is played by moving the rows ahead instead.
TEST(RebootClockTest, CountsMadeOnATimeOfDaySinceSetBackEndWithinTheirLength) {
    // Each row: the server's time of day (ahead of the test's) while the counts are made, and two
    // hours after it was set right.
    const struct {
        const char* name;
        qint64 madeMs;
        qint64 thenMs;
    } cases[] = {
        {"the time of day half a day ahead, then corrected", 12 * kHourMs, 2 * kHourMs},
        {"a file restored onto a machine a year behind", 0, -365 * kDayMs + 2 * kHourMs},
    };
    FakeOpenIDProvider provider{Clock::system()};
    FakeModelServer models;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lives life(provider, models);
        const bool sqlite = life.database.config().engine == server::DatabaseConfig::Engine::sqlite;
        const qint64 leadMs = c.madeMs - c.thenMs;
        // Signed in on the right time of day, which the provider's tokens are told on.
        ASSERT_TRUE(life.start({0, 0})) << life.server->log().toStdString();
        const QString submitter = life.session();
        const QString listener = life.session();
        if (sqlite)
            life.step({c.madeMs, 0});
        for (int n = 0; n < kSubmissionsPerHour; ++n)
            EXPECT_EQ(life.submit(submitter, n).status, 200);
        EXPECT_EQ(life.submit(submitter, 9).status, 429);
        // The week's 60 minutes of meeting audio, used up.
        for (int n = 0; n < 3; ++n) {
            models.reply(notesReply());
            EXPECT_EQ(life.chunk(listener).status, 200);
        }
        // The account's minute of lanes, which the chunks used up, over.
        const auto minutePassed = [&] {
            life.age(QStringLiteral("UPDATE rate_windows SET window_start_ms = window_start_ms - ?"),
                     {kMinuteMs});
        };
        minutePassed();
        const TestBrowser::Page used = life.chunk(listener);
        EXPECT_EQ(used.status, 429);
        EXPECT_EQ(used.json().value(QStringLiteral("error")).toString(),
                  QStringLiteral("weekly_audio_budget_exceeded"));

        // Two hours after the correction.
        minutePassed();
        if (sqlite) {
            life.step({c.thenMs, 0});
        } else {
            life.age(QStringLiteral("UPDATE meme_submissions SET created_at_ms = created_at_ms + ?"),
                     {leadMs});
            life.age(QStringLiteral("UPDATE audio_bookings SET booked_at = booked_at + ?"), {leadMs / 1000});
        }
        const TestBrowser::Page again = life.submit(submitter, 10);
        EXPECT_EQ(again.status, 200) << "a submission counted for longer than its hour from the correction: "
                                     << again.body.toStdString() << " Retry-After " << retryAfter(again);
        // Audio dated in a later week than now's (always so a year ahead; half a day ahead, when the
        // week ends within it) counts in that week only.
        const qint64 serverNow = QDateTime::currentSecsSinceEpoch() + (sqlite ? c.thenMs / 1000 : 0);
        const qint64 weekEnd = server::ModelUsageStore::weekStart(serverNow, 0) + 7 * kDayMs / 1000;
        const qint64 booked = serverNow + leadMs / 1000;
        models.reply(notesReply());
        const TestBrowser::Page audio = life.chunk(listener);
        if (booked >= weekEnd + 60) {
            EXPECT_EQ(audio.status, 200) << "audio booked in a later week counted in this one";
        } else if (booked < weekEnd - 60) {
            EXPECT_EQ(audio.status, 429) << "audio booked later this week did not count";
            EXPECT_EQ(audio.json().value(QStringLiteral("error")).toString(),
                      QStringLiteral("weekly_audio_budget_exceeded"));
        }
        life.stop();
    }
}

} // namespace reboot_clock
