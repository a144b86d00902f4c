// While instances are upgraded in turn, an instance of the build before runs beside this one on one
// database and reads and writes the same rows: each row this build writes means to it what it
// means here (the same end, the same moment), and each row it writes means here what it means to
// it. The older instance is played by its own statements, as it runs them: it records beside each
// moment how far its shared clock (on SQLite the machine's boot clock, on PostgreSQL the
// database's time of day) was from its time of day, and judges by that clock.
#include "server/storage/AccountStore.h"
#include "server/storage/CommunityStore.h"
#include "server/storage/Database.h"
#include "server/storage/ModelUsageStore.h"
#include "server/storage/SessionStore.h"
#include "support/TestDatabase.h"

#include "core/Clock.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
// Both builds read their clocks a moment apart, and this build's ends are whole seconds.
constexpr qint64 kMomentMs = 1500;

// The older build's shared clock, as it reads it in SQL.
QString olderClock(const server::Database& db) {
    return db.engine() == server::DatabaseConfig::Engine::sqlite
               ? QStringLiteral("boot_clock_ms()")
               : QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
}

// How far ahead a row's end (`column`, seconds or, with `scale` 1, milliseconds) lies for the older
// build, as it judges it.
qint64 olderBuildLeftMs(server::Database& db, const QString& table, const QString& column, const QString& key,
                        const QVariant& value, int scale = 1000) {
    const auto row =
        db.row(QStringLiteral("SELECT %1 * %2 + shared_clock_offset_ms - %3 FROM %4 WHERE %5 = ?")
                   .arg(column)
                   .arg(scale)
                   .arg(olderClock(db), table, key),
               {value});
    return row ? row->value(0).toLongLong() : std::numeric_limits<qint64>::min();
}

TEST(OlderBuildRowsTest, RowsEitherBuildWritesMeanTheSameToTheOther) {
    const TestDatabase database;
    const std::unique_ptr<server::Database> db = server::Database::open(database.config());
    db->migrate();
    const Clock& clock = Clock::system();
    const QString account = server::AccountStore(*db, clock)
                                .signInAccount(QStringLiteral("google"), QStringLiteral("beside"), {});
    server::SessionStore sessions(*db, clock);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    // Written here: the older build finds each ending when it ends here.
    const auto session = sessions.createSession(account, 3600);
    const QString code = sessions.createHandoffCode(account, QStringLiteral("challenge"), 4);
    sessions.startFlow(QStringLiteral("state"), 600);
    server::CommunityStore::Submission submission;
    submission.isPack = true;
    submission.name = QStringLiteral("Pack");
    ASSERT_TRUE(server::CommunityStore(*db, clock).addSubmission(account, submission, 5));
    server::ModelUsageStore(*db, clock).bookAudio(account, 60 * 1000);
    const struct {
        const char* what;
        qint64 olderLeftMs;
        qint64 leftMs;
    } written[] = {
        {"a session",
         olderBuildLeftMs(*db, QStringLiteral("sessions"), QStringLiteral("expires_at"),
                          QStringLiteral("token_hash"), server::SessionStore::digest(session.token)),
         3600 * 1000},
        {"a hand-off code",
         olderBuildLeftMs(*db, QStringLiteral("handoff_codes"), QStringLiteral("expires_at"),
                          QStringLiteral("code_hash"), server::SessionStore::digest(code)),
         4 * 1000},
        {"a sign-in flow",
         olderBuildLeftMs(*db, QStringLiteral("signin_flows"), QStringLiteral("expires_at"),
                          QStringLiteral("state_hash"),
                          server::SessionStore::digest(QStringLiteral("state"))),
         600 * 1000},
        {"a submission's hour",
         olderBuildLeftMs(*db, QStringLiteral("meme_submissions"), QStringLiteral("created_at_ms"),
                          QStringLiteral("account_id"), account, 1) +
             kHourMs,
         kHourMs},
        {"an audio booking's moment",
         olderBuildLeftMs(*db, QStringLiteral("audio_bookings"), QStringLiteral("booked_at"),
                          QStringLiteral("account_id"), account),
         0},
    };
    const qint64 took = QDateTime::currentMSecsSinceEpoch() - now;
    for (const auto& w : written) {
        SCOPED_TRACE(w.what);
        EXPECT_LE(w.olderLeftMs, w.leftMs + kMomentMs);
        EXPECT_GE(w.olderLeftMs, w.leftMs - kMomentMs - took);
    }

    // Written by the older build, its offset in its meaning: this build judges by the same ends.
    const QString clockNow = olderClock(*db);
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    const QString older = server::SessionStore::newSecret();
    const QString olderExpired = server::SessionStore::newSecret();
    for (const auto& [token, lifetime] :
         {std::pair{older, qint64(3600)}, std::pair{olderExpired, qint64(-5)}})
        db->run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at, "
                               "shared_clock_offset_ms) VALUES (?, ?, ?, ?, %1 - CAST(? AS BIGINT) * 1000)")
                    .arg(clockNow),
                {server::SessionStore::digest(token), account, seconds, seconds + lifetime, seconds});
    db->run(QStringLiteral("INSERT INTO handoff_codes (code_hash, account_id, code_challenge, expires_at, "
                           "shared_clock_offset_ms) VALUES (?, ?, ?, ?, %1 - CAST(? AS BIGINT) * 1000)")
                .arg(clockNow),
            {server::SessionStore::digest(QStringLiteral("older code")), account,
             QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"), seconds + 60, seconds});
    db->run(QStringLiteral("INSERT INTO signin_flows (state_hash, expires_at, shared_clock_offset_ms) "
                           "VALUES (?, ?, %1 - CAST(? AS BIGINT) * 1000)")
                .arg(clockNow),
            {server::SessionStore::digest(QStringLiteral("older state")), seconds + 600, seconds});
    EXPECT_EQ(sessions.sessionAccount(older), account) << "a session the older build made";
    EXPECT_FALSE(sessions.sessionAccount(olderExpired)) << "a session the older build made, expired";
    EXPECT_EQ(sessions
                  .redeemHandoffCode(QStringLiteral("older code"),
                                     QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), 60)
                  .outcome,
              server::SessionStore::Redemption::redeemed);
    EXPECT_TRUE(sessions.finishFlow(QStringLiteral("older state"), 600));
    // Neither build's purge takes what lives for the other.
    sessions.purgeExpired();
    EXPECT_EQ(sessions.sessionAccount(older), account);
    EXPECT_EQ(sessions.sessionAccount(session.token), account);
    EXPECT_FALSE(db->row(QStringLiteral("SELECT 1 FROM sessions WHERE token_hash = ?"),
                         {server::SessionStore::digest(olderExpired)}))
        << "an expired session was kept";
    // The older build's purge, of the rows this build wrote.
    db->run(QStringLiteral("DELETE FROM sessions WHERE NOT (CASE WHEN shared_clock_offset_ms IS NULL THEN "
                           "expires_at > ? ELSE expires_at * 1000 + shared_clock_offset_ms > %1 END)")
                .arg(clockNow),
            {QDateTime::currentSecsSinceEpoch()});
    EXPECT_EQ(sessions.sessionAccount(session.token), account) << "the older build purged a living session";
}

} // namespace
