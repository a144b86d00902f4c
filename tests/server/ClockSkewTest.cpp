// Two instances of the server binary on one database whose clocks disagree: the second one's time
// of day is shifted by a preloaded shim, ahead and behind, by seconds and by minutes. While two
// clients keep storing a synced file of 0.3-2 MiB through both, eight readers download it through
// both: every download is one stored version whole, and none is cut more often than with the
// clocks equal, in the same run. Sign-in hand-off codes, sessions and rate windows made through one
// instance last as long, and count as much, through the other.
#include "ClockFile.h"
#include "OneRequest.h"
#include "ServerProcess.h"

#include "server/storage/AccountStore.h"
#include "server/storage/CommunityStore.h"
#include "server/storage/Database.h"
#include "server/storage/ModelUsageStore.h"
#include "support/FakeClock.h"
#include "support/FakeModelServer.h"
#include "support/FakeOpenIDProvider.h"
#include "support/TestBrowser.h"
#include "support/TestDatabase.h"
#include "wire/SyncNames.h"

#include "account/ActivationURL.h"
#include "core/Clock.h"
#include "wire/Pkce.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace clock_skew {

constexpr qint64 kMebibyte = 1024 * 1024;
constexpr int kWriters = 2;
constexpr int kReaders = 8;
// How long each pair of instances is loaded.
constexpr qint64 kLoadMs = 4000;
const QByteArray kTarget = "/v1/sync/memory.json";

// Bytes that do not compress, different for each seed.
QByteArray version(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The server binary on `database`, its time of day shifted by `offsetMs` (none at 0).
std::unique_ptr<ServerProcess> startInstance(const server::DatabaseConfig& database, qint64 offsetMs,
                                             const QJsonObject& limits = {}, const QJsonObject& settings = {},
                                             QList<std::pair<QString, QString>> environment = {}) {
    const bool stepped = std::any_of(environment.cbegin(), environment.cend(), [](const auto& variable) {
        return variable.first == QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE");
    });
    if (offsetMs != 0 || stepped) {
        environment.append({{QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_CLOCK_SHIM)},
                            {QStringLiteral("WOBBLEFEN_TEST_CLOCK_OFFSET_MS"), QString::number(offsetMs)}});
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime in the list of libraries.
        environment.append({QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") +
                                                                QStringLiteral(":verify_asan_link_order=0")});
#endif
    }
    return std::make_unique<ServerProcess>(database, limits, QJsonObject(), settings, std::function<void()>(),
                                           0, environment);
}

// The time of day an instance stores by, less the test's own, in milliseconds: it lies between
// what the test read just before and just after the request.
struct Shift {
    qint64 least = 0;
    qint64 most = 0;
};

// The probe stores the data file numbered `probe` (the load's file aside), each only once: a store's
// date never goes back from the one it replaces, so a file stored again after a step back would
// tell the date before the step instead of the instance's clock.
Shift shiftOf(quint16 port, const QByteArray& bearer, int probe) {
    QStringList names = SyncNames::dataFileNames();
    names.removeAll(QStringLiteral("memory.json"));
    const QByteArray path = "/v1/sync/" + names.at(probe).toUtf8();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Answer answer = exchange(port, closingRequest("PUT", path, bearer, "{}"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QDateTime stored = QDateTime::fromString(
        QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("updatedAt")).toString(),
        Qt::ISODateWithMs);
    if (answer.status != 200 || !stored.isValid())
        return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()};
    return {stored.toMSecsSinceEpoch() - after, stored.toMSecsSinceEpoch() - before};
}

// What the readers got through one instance.
struct Tally {
    int whole = 0;
    // The connection closed before the body was whole.
    int cut = 0;
    // Whole but no version that was stored, or another status.
    QStringList wrong;
};

struct Round {
    Tally through[2];
    int stores = 0;
    QStringList storesRefused;
};

// Two clients storing one synced file through both instances, eight readers fetching it through
// both, for kLoadMs.
Round load(const quint16 ports[2], const QByteArray& bearer, quint32 round) {
    std::mutex guard;
    // Every version stored (or being stored) so far, by its hash and size.
    std::set<std::pair<size_t, qint64>> versions;
    const QByteArray first = version(kMebibyte, round * 1000);
    versions.insert({qHash(first), first.size()});
    Round result;
    if (exchange(ports[0], closingRequest("PUT", kTarget, bearer, first)).status != 200) {
        result.storesRefused.append(QStringLiteral("the first store"));
        return result;
    }
    const qint64 end = QDateTime::currentMSecsSinceEpoch() + kLoadMs;
    const auto over = [&] { return QDateTime::currentMSecsSinceEpoch() >= end; };
    std::vector<std::thread> clients;
    for (int w = 0; w < kWriters; ++w) {
        clients.emplace_back([&, w] {
            QRandomGenerator sizes(round * 100 + quint32(w));
            for (int i = 0; !over(); ++i) {
                const qint64 size = sizes.bounded(3 * kMebibyte / 10, SyncNames::kMaxDataFileBytes + 1) & ~3;
                const QByteArray bytes = version(size, round * 1000 + quint32(w * 500 + i + 1));
                {
                    const std::lock_guard lock(guard);
                    versions.insert({qHash(bytes), bytes.size()});
                }
                const Answer answer =
                    exchange(ports[(w + i) % 2], closingRequest("PUT", kTarget, bearer, bytes));
                const std::lock_guard lock(guard);
                if (answer.status == 200)
                    ++result.stores;
                else
                    result.storesRefused.append(QString::number(answer.status));
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        clients.emplace_back([&, r] {
            for (int i = 0; !over(); ++i) {
                const int instance = (r + i) % 2;
                const Answer answer = exchange(ports[instance], closingRequest("GET", kTarget, bearer));
                const size_t hash = qHash(answer.body);
                const std::lock_guard lock(guard);
                Tally& tally = result.through[instance];
                if (answer.status == 200 && answer.body.size() < answer.announced)
                    ++tally.cut;
                else if (answer.status == 200 && answer.body.size() == answer.announced &&
                         versions.count({hash, answer.body.size()}) > 0)
                    ++tally.whole;
                else
                    tally.wrong.append(QStringLiteral("%1 with %2 of %3 bytes")
                                           .arg(answer.status)
                                           .arg(answer.body.size())
                                           .arg(answer.announced));
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    return result;
}

class ClockSkewTest : public ::testing::Test {};

// On PostgreSQL the second instance's time of day is shifted. On SQLite every instance runs on the
// machine that holds the file and reads its one time of day, so theirs never disagree there: that
// time of day is stepped instead, under both at once. A step back comes a third of the way into a
// round, under the stores and downloads; a step forward comes before the round, since a file stored
// in the moment of it would then look stored long ago, as by any clock told on the time of day.
TEST_F(ClockSkewTest, InstancesWhoseClocksDisagreeCutNoDownloadOfAFileBeingStoredAgain) {
    const TestDatabase database;
    const bool oneMachine = database.config().engine == server::DatabaseConfig::Engine::sqlite;
    const QByteArray bearer = signedInBearer(database.config());
    ClockFile machine;
    QList<std::pair<QString, QString>> onMachine;
    if (oneMachine)
        onMachine.append({QStringLiteral("WOBBLEFEN_TEST_CLOCK_FILE"), machine.path()});
    const std::unique_ptr<ServerProcess> a = startInstance(database.config(), 0, {}, {}, onMachine);
    ASSERT_TRUE(a->waitServing(20000)) << a->log().toStdString();
    // Equal clocks first: what the rounds of shifted clocks are held to.
    const qint64 offsets[] = {0, 5000, -5000, 600000, -600000};
    int equalClocksCut = -1;
    for (quint32 round = 0; round < std::size(offsets); ++round) {
        const qint64 offset = offsets[round];
        SCOPED_TRACE(offset);
        const std::unique_ptr<ServerProcess> b =
            startInstance(database.config(), oneMachine ? 0 : offset, {}, {}, onMachine);
        ASSERT_TRUE(b->waitServing(20000)) << b->log().toStdString();
        const quint16 ports[2] = {a->port(), b->port()};
        Round got;
        if (oneMachine) {
            if (offset > 0)
                machine.set(offset, 0);
            std::thread step([&] {
                if (offset > 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(kLoadMs / 3));
                machine.set(offset, 0);
            });
            got = load(ports, bearer, round + 1);
            step.join();
            // Both instances read the one time of day, stepped.
            const Shift shiftA = shiftOf(a->port(), bearer, int(2 * round));
            const Shift shiftB = shiftOf(b->port(), bearer, int(2 * round + 1));
            EXPECT_LE(shiftA.least, offset);
            EXPECT_GE(shiftA.most, offset);
            EXPECT_LE(shiftB.least, offset);
            EXPECT_GE(shiftB.most, offset);
        } else {
            // The shim moves the second instance's clock, and only its.
            const Shift shiftA = shiftOf(a->port(), bearer, int(2 * round));
            const Shift shiftB = shiftOf(b->port(), bearer, int(2 * round + 1));
            EXPECT_LE(shiftA.least, 0);
            EXPECT_GE(shiftA.most, 0);
            EXPECT_LE(shiftB.least, offset);
            EXPECT_GE(shiftB.most, offset);
            got = load(ports, bearer, round + 1);
        }
        const int cut = got.through[0].cut + got.through[1].cut;
        std::cout << "[ figures  ] " << (oneMachine ? "time of day set to " : "second clock ")
                  << offset / 1000.0 << " s off: " << got.stores << " stores; first instance "
                  << got.through[0].whole << " whole, " << got.through[0].cut << " cut; second "
                  << got.through[1].whole << " whole, " << got.through[1].cut << " cut\n";
        EXPECT_EQ(got.storesRefused, QStringList());
        EXPECT_EQ(got.through[0].wrong, QStringList());
        EXPECT_EQ(got.through[1].wrong, QStringList());
        // Enough went on for a cut to have had its chance.
        EXPECT_GE(got.stores, 4);
        EXPECT_GE(got.through[0].whole + got.through[0].cut, 8);
        EXPECT_GE(got.through[1].whole + got.through[1].cut, 8);
        // A store that took its time on a busy machine may leave the file at rest for a moment, with
        // equal clocks too: the rounds of shifted clocks get that much again and a little more.
        if (offset == 0)
            equalClocksCut = cut;
        else
            EXPECT_LE(cut, 2 * equalClocksCut + 2)
                << got.through[0].cut << " cut through the first instance, " << got.through[1].cut
                << " through the second";
    }
}

// How long a hand-off code lives here, and how long a session is made to live: long enough to be
// used at once on a busy machine, short enough to wait out.
constexpr qint64 kLifetimeSeconds = 8;
constexpr qint64 kSessionSeconds = 86400;
// Sign-in requests a client may make a minute.
constexpr int kAuthPerMinute = 100;

class SignInClockSkewTest : public ::testing::Test {
protected:
    // Both instances sign in through the same provider, behind a balancer on 127.0.0.1 that
    // forwards its clients' addresses.
    std::unique_ptr<ServerProcess> start(qint64 offsetMs) {
        const QJsonObject providers = provider.providersSetting(QStringLiteral("google"));
        return startInstance(
            database.config(), offsetMs,
            {{QStringLiteral("handoffCodeSeconds"), kLifetimeSeconds},
             {QStringLiteral("sessionDays"), kSessionSeconds / 86400},
             {QStringLiteral("authRequestsPerMinute"), kAuthPerMinute}},
            {{QStringLiteral("providers"), providers},
             {QStringLiteral("trustedProxies"), QJsonArray{QStringLiteral("127.0.0.1")}}},
            {{QStringLiteral("WOBBLEFEN_SERVER_GOOGLE_CLIENT_SECRET"), FakeOpenIDProvider::kClientSecret}});
    }

    static QString base(const ServerProcess& instance) {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(instance.port());
    }

    // A hand-off code made through `instance` by a browser sign-in, with its verifier.
    std::pair<QString, QString> codeThrough(const ServerProcess& instance) {
        const QString verifier = Pkce::makeVerifier();
        browser.clearCookies();
        const TestBrowser::Page last = browser.signIn(
            ActivationURL::webSignInURL(base(instance), Pkce::makeState(), Pkce::challenge(verifier)));
        const std::optional<AuthHandoff> handoff = ActivationURL::handoff(QString::fromUtf8(last.location()));
        EXPECT_TRUE(handoff) << last.status << " " << last.body.toStdString();
        return {handoff ? handoff->code : QString(), verifier};
    }

    TestBrowser::Page redeem(const ServerProcess& instance, const std::pair<QString, QString>& code) {
        return browser.postJson(
            QUrl(base(instance) + QStringLiteral("/auth/exchange")),
            {{QStringLiteral("code"), code.first}, {QStringLiteral("code_verifier"), code.second}});
    }

    int me(const ServerProcess& instance, const QString& token) {
        return browser.getWithBearer(QUrl(base(instance) + QStringLiteral("/auth/me")), token).status;
    }

    const TestDatabase database;
    FakeOpenIDProvider provider{Clock::system()};
    TestBrowser browser;
};

// A table of the second instance's clock (equal, 10 minutes ahead, 10 minutes behind): a hand-off
// code made through either instance is taken by the other within its lifetime and refused after
// it; a session made through one is good on both until it ends and refused by both after; the
// sign-in requests of one client through both count against one limit.
TEST_F(SignInClockSkewTest, CodesSessionsAndRateWindowsHoldAcrossInstancesWhoseClocksDisagree) {
    if (database.config().engine == server::DatabaseConfig::Engine::sqlite)
        GTEST_SKIP() << "on SQLite the instances read the machine's one time of day";
    const std::unique_ptr<ServerProcess> a = start(0);
    ASSERT_TRUE(a->waitServing(20000)) << a->log().toStdString();
    const qint64 offsets[] = {0, 600000, -600000};
    for (size_t round = 0; round < std::size(offsets); ++round) {
        const qint64 offset = offsets[round];
        SCOPED_TRACE(offset);
        const std::unique_ptr<ServerProcess> b = start(offset);
        ASSERT_TRUE(b->waitServing(20000)) << b->log().toStdString();
        const ServerProcess* both[] = {a.get(), b.get()};

        QElapsedTimer made;
        made.start();
        // Codes to take at once and codes to keep past their lifetime, made through each instance.
        const std::pair<QString, QString> now[] = {codeThrough(*a), codeThrough(*b)};
        const std::pair<QString, QString> later[] = {codeThrough(*a), codeThrough(*b)};
        QString tokens[2];
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "made through the first, taken through the second"
                                : "made through the second, taken through the first");
            const TestBrowser::Page taken = redeem(*both[1 - i], now[i]);
            EXPECT_EQ(taken.status, 200) << taken.body.toStdString();
            tokens[i] = taken.json().value(QStringLiteral("sessionToken")).toString();
            EXPECT_FALSE(tokens[i].isEmpty());
        }
        ASSERT_LT(made.elapsed(), kLifetimeSeconds * 1000) << "too slow to judge a lifetime";
        // Every code and session is made by now.
        QElapsedTimer allMade;
        allMade.start();
        // The sessions end as soon as the codes kept do: their end moved earlier in the row, the
        // same for any instance that reads it.
        server::Database::open(database.config())
            ->run(QStringLiteral("UPDATE sessions SET expires_at = expires_at - ?"),
                  {kSessionSeconds - kLifetimeSeconds});
        for (int i = 0; i < 2; ++i)
            for (const ServerProcess* instance : both)
                EXPECT_EQ(me(*instance, tokens[i]), 200) << "a session within its lifetime, " << i;

        // The rate: one client's sign-in requests through both instances count as one.
        const QByteArray client = "198.51.100." + QByteArray::number(round + 1);
        int passed = 0;
        for (int i = 0; i < kAuthPerMinute + 10; ++i) {
            const Answer answer =
                exchange(both[i % 2]->port(), "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              "X-Forwarded-For: " +
                                                  client + "\r\nConnection: close\r\n\r\n");
            if (answer.status == 401)
                ++passed;
            else
                EXPECT_EQ(answer.status, 429);
        }
        EXPECT_EQ(passed, kAuthPerMinute);

        // Past their lifetime, codes and sessions are refused by either instance.
        QTest::qWait(int(std::max<qint64>(0, kLifetimeSeconds * 1000 + 1500 - allMade.elapsed())));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(redeem(*both[1 - i], later[i]).status, 401) << "a code past its lifetime, " << i;
            for (const ServerProcess* instance : both)
                EXPECT_EQ(me(*instance, tokens[i]), 401) << "a session past its lifetime, " << i;
        }
    }
}

// The offset east of UTC (minutes) at which this week began (Sunday 00:00) between `agoSeconds`
// and a minute less ago, on the database's clock (the machine's).
int offsetForWeekBegun(qint64 agoSeconds) {
    constexpr qint64 kWeek = 7 * 86400;
    // 1 January 1970 was a Thursday, four days after a Sunday.
    const qint64 sinceSundayUtc = (QDateTime::currentSecsSinceEpoch() + 4 * 86400) % kWeek;
    qint64 shift = agoSeconds - sinceSundayUtc;
    shift -= ((shift % 60) + 60) % 60;
    return int(shift / 60);
}

// Two instances two hours apart, either way, over one database: the submissions one takes count for
// the other's hour as they do for its own, until that hour has ended by either's clock, and the
// audio one books counts in the week told on the database's clock through either.
TEST(SharedClockCountsTest, SubmissionsAndAudioBookingsCountAlikeThroughInstancesWhoseClocksDisagree) {
    constexpr int kPerHour = 3;
    constexpr qint64 kHourMs = 3600 * 1000;
    const TestDatabase database;
    if (database.config().engine == server::DatabaseConfig::Engine::sqlite)
        GTEST_SKIP() << "on SQLite the instances read the machine's one time of day";
    const std::unique_ptr<server::Database> first = server::Database::open(database.config());
    first->migrate();
    const std::unique_ptr<server::Database> second = server::Database::open(database.config());
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (const qint64 offsetSeconds : {2 * 3600, -2 * 3600}) {
        SCOPED_TRACE(offsetSeconds);
        const FakeClock ours(start);
        const FakeClock theirs(start.addSecs(offsetSeconds));
        const QString account =
            server::AccountStore(*first, ours)
                .signInAccount(QStringLiteral("google"), QStringLiteral("skew-%1").arg(offsetSeconds), {});
        server::CommunityStore submissions(*first, ours);
        for (int i = 0; i < kPerHour; ++i) {
            server::CommunityStore::Submission submission;
            submission.isPack = true;
            submission.name = QStringLiteral("Pack %1").arg(i);
            ASSERT_TRUE(submissions.addSubmission(account, submission, kPerHour));
        }
        // The hour after the first submission, on the other instance's clock (what a moment the
        // test took may have added).
        const std::optional<qint64> allowedAt =
            server::CommunityStore(*second, theirs).nextSubmissionAllowedAt(account, kPerHour);
        ASSERT_TRUE(allowedAt) << "the other instance allows a submission past the hour's";
        const qint64 theirNow = theirs.now().toMSecsSinceEpoch();
        EXPECT_GE(*allowedAt, theirNow + kHourMs - 60 * 1000);
        EXPECT_LE(*allowedAt, theirNow + kHourMs + 60 * 1000);

        // Booked ten minutes ago: it counts in a week that began twenty minutes ago on the
        // database's clock, and not in one that began five minutes ago, asked through either instance.
        server::ModelUsageStore(*first, ours).bookAudio(account, 90 * 1000);
        first->run(
            QStringLiteral("UPDATE audio_bookings SET booked_at = booked_at - 600 WHERE account_id = ?"),
            {account});
        for (const auto& [clock, db] :
             {std::pair<const FakeClock*, server::Database*>{&ours, first.get()},
              std::pair<const FakeClock*, server::Database*>{&theirs, second.get()}}) {
            server::ModelUsageStore usage(*db, *clock);
            EXPECT_EQ(usage.audioBookedThisWeek(account, offsetForWeekBegun(20 * 60)), 90 * 1000);
            EXPECT_EQ(usage.audioBookedThisWeek(account, offsetForWeekBegun(5 * 60)), 0);
        }
    }
}

} // namespace clock_skew

namespace clock_skew {

// Two instances over one PostgreSQL database, the second's clock ahead by days, across the start of
// a week from the first's: the week that meeting audio counts in is the database's, so audio booked
// this week before the second instance's own week would have begun counts through both, and the
// budget holds for the week.
TEST(SharedClockCountsTest, TheMeetingAudioWeekIsTheDatabasesThroughInstancesDaysApart) {
    const TestDatabase database;
    if (database.config().engine != server::DatabaseConfig::Engine::postgres)
        GTEST_SKIP() << "on SQLite the instances read the machine's one time of day";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // In the first hour of a week in UTC, the person is two hours east of it: their week began long
    // enough ago to book in it before now.
    const int offsetMinutes = now - server::ModelUsageStore::weekStart(now, 0) < 3600 ? 120 : 0;
    const qint64 sinceWeekBegan = now - server::ModelUsageStore::weekStart(now, offsetMinutes);
    ASSERT_GE(sinceWeekBegan, 3600);
    // The second instance's clock is half the week so far into the next week.
    const qint64 skewMs = (7 * 86400 - sinceWeekBegan + sinceWeekBegan / 2) * 1000;
    FakeModelServer models;
    const QJsonObject settings{
        {QStringLiteral("models"), QJsonObject{{QStringLiteral("baseUrl"), models.baseURL().toString()},
                                               {QStringLiteral("notes"), QStringLiteral("up-notes")},
                                               {QStringLiteral("requestsPerMinute"), 100},
                                               {QStringLiteral("weeklyAudioMinutes"), 60}}}};
    const QByteArray bearer = signedInBearer(database.config());
    const std::unique_ptr<ServerProcess> a = startInstance(database.config(), 0, {}, settings);
    const std::unique_ptr<ServerProcess> b = startInstance(database.config(), skewMs, {}, settings);
    ASSERT_TRUE(a->waitServing(20000)) << a->log().toStdString();
    ASSERT_TRUE(b->waitServing(20000)) << b->log().toStdString();
    TestBrowser browser;
    const QJsonObject twentyMinutes{
        {QStringLiteral("kind"), QStringLiteral("chunk")},
        {QStringLiteral("audioMinutes"), 20},
        {QStringLiteral("systemPrompt"), QStringLiteral("Take notes.")},
        {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                         {QStringLiteral("text"), QStringLiteral("notes")}}}},
        {QStringLiteral("responseSchema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}}};
    const auto chunk = [&](const ServerProcess& instance) {
        models.reply(ScriptedResponse::withJson(
            200, QJsonObject{{QStringLiteral("choices"),
                              QJsonArray{QJsonObject{
                                  {QStringLiteral("message"),
                                   QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                               {QStringLiteral("content"), QStringLiteral("{}")}}}}}}}));
        return browser.send(
            "POST", QUrl(QStringLiteral("http://127.0.0.1:%1/v1/notes/completions").arg(instance.port())),
            QJsonDocument(twentyMinutes).toJson(QJsonDocument::Compact),
            {{"Authorization", bearer},
             {"Content-Type", "application/json"},
             {"X-Tarvo-TZ-Offset", QByteArray::number(offsetMinutes)}});
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(chunk(*a).status, 200);
    // Booked three quarters of the week so far ago: this week, before the second's own began.
    server::Database::open(database.config())
        ->run(QStringLiteral("UPDATE audio_bookings SET booked_at = booked_at - ?"),
              {sinceWeekBegan * 3 / 4});
    EXPECT_EQ(chunk(*b).status, 200);
    for (const ServerProcess* instance : {b.get(), a.get()}) {
        const TestBrowser::Page over = chunk(*instance);
        EXPECT_EQ(over.status, 429) << "more than the week's budget of audio in one week";
        EXPECT_EQ(over.json().value(QStringLiteral("error")).toString(),
                  QStringLiteral("weekly_audio_budget_exceeded"));
    }
}

} // namespace clock_skew
