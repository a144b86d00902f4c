#include "server/storage/RateLimiter.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

namespace wobblefen::server {

namespace {

constexpr qint64 kWindowMs = RateLimiter::kWindowSeconds * 1000;
// How far ahead of an instance's reading of now a window another instance opened may begin: the
// two read the clock a moment apart, and the later reading may commit first.
constexpr qint64 kAheadMs = 1000;

} // namespace

RateLimiter::Verdict RateLimiter::hit(const QString& bucket, int perMinute) {
    // The window goes on while it began less than a minute ago. One that began ahead of now was
    // opened before a reboot or on another machine (on SQLite it is told on the boot clock), or
    // before the database's time of day was set back; how long ago is not known, and a new one
    // begins. `excluded` holds now, read once.
    const auto window = m_db.row(
        QStringLiteral("INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1, 1) "
                       "ON CONFLICT (bucket) DO UPDATE SET "
                       "hits = CASE WHEN %3 THEN rate_windows.hits + 1 ELSE 1 END, "
                       "window_start_ms = CASE WHEN %3 THEN rate_windows.window_start_ms "
                       "ELSE excluded.window_start_ms END "
                       "RETURNING hits, window_start_ms + %2 - %1")
            .arg(m_db.clock().olderBuildMsSql())
            .arg(kWindowMs)
            .arg(QStringLiteral("rate_windows.window_start_ms BETWEEN excluded.window_start_ms - %1 + 1 "
                                "AND excluded.window_start_ms + %2")
                     .arg(kWindowMs)
                     .arg(kAheadMs)),
        {bucket});
    if (!window || window->value(0).toLongLong() <= perMinute)
        return {};
    const qint64 leftMs = window->value(1).toLongLong();
    return {false, int(qBound(qint64(1), (leftMs + 999) / 1000, qint64(kWindowSeconds)))};
}

void RateLimiter::purgeOld() {
    // Each table by the clock it is told on: the whole minutes older builds beside this one count
    // in, past, and those ahead of now by more than a minute, counted on a time of day since set
    // back; windows by the clock the build before reads, and those begun ahead of now (see hit).
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    m_db.run(QStringLiteral("DELETE FROM rate_counters WHERE window_start * 1000 + %2 <= %1 "
                            "OR window_start * 1000 > %1 + %2")
                 .arg(m_db.clock().nowSql())
                 .arg(kWindowMs),
             {now, now});
    m_db.run(QStringLiteral(
                 "DELETE FROM rate_windows WHERE window_start_ms <= %1 - %2 OR window_start_ms > %1 + %3")
                 .arg(m_db.clock().olderBuildMsSql())
                 .arg(kWindowMs)
                 .arg(kAheadMs));
}

void RateLimiter::carryOver(Database& database, int fromVersion, qint64 timeOfDayMs) {
    const QString now = database.clock().olderBuildMsSql();
    if (fromVersion < 8) {
        // Counted per whole minute of the instance's time of day, with no windows: the minute
        // under way is a window that ends with it. Its first request came no earlier.
        const qint64 minute = timeOfDayMs / kWindowMs * kWindowSeconds;
        database.run(QStringLiteral("INSERT INTO rate_windows (bucket, window_start_ms, hits) "
                                    "SELECT bucket, window_start * 1000 - CAST(? AS BIGINT) + %1, hits "
                                    "FROM rate_counters WHERE window_start = ?")
                         .arg(now),
                     {timeOfDayMs, minute});
    } else if (fromVersion == 10 && database.engine() == Database::Engine::sqlite) {
        // Windows told on the time of day (kept from going back by a floor of that build's), which
        // the boot clock they are told on from here on was this far from.
        database.run(QStringLiteral("UPDATE rate_windows SET window_start_ms = window_start_ms - "
                                    "CAST(? AS BIGINT) + %1")
                         .arg(now),
                     {timeOfDayMs});
    }
}

} // namespace wobblefen::server
