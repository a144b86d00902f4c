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
    return m_db.transaction([&]() -> Verdict {
        // The window goes on while it began less than a minute ago. One that began ahead of now was
        // opened before a reboot or on another machine (on SQLite it is told on the boot clock), how
        // long ago is not known, and a new one begins. `excluded` holds now, read once.
        const auto window = m_db.row(
            QStringLiteral("INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1, 1) "
                           "ON CONFLICT (bucket) DO UPDATE SET "
                           "hits = CASE WHEN %3 THEN rate_windows.hits + 1 ELSE 1 END, "
                           "window_start_ms = CASE WHEN %3 THEN rate_windows.window_start_ms "
                           "ELSE excluded.window_start_ms END "
                           "RETURNING hits, window_start_ms + %2 - %1, counted_minute, counted_hits, %4")
                .arg(m_db.clock().olderBuildMsSql())
                .arg(kWindowMs)
                .arg(QStringLiteral("rate_windows.window_start_ms BETWEEN excluded.window_start_ms - %1 + 1 "
                                    "AND excluded.window_start_ms + %2")
                         .arg(kWindowMs)
                         .arg(kAheadMs))
                .arg(m_db.clock().nowSql()),
            {bucket, m_clock.now().toMSecsSinceEpoch()});
        if (!window)
            return {};
        qint64 hits = window->value(0).toLongLong();
        const qint64 leftMs = window->value(1).toLongLong();
        // The whole minute on the time of day rows are told on (the database's on PostgreSQL), which
        // every instance of this build reads alike, and older instances too as far as their clocks
        // agree with it.
        const qint64 nowSeconds = window->value(4).toLongLong() / 1000;
        const qint64 minute = nowSeconds - nowSeconds % kWindowSeconds;
        // What the whole-minute counter gained beyond what this build left in it was counted by
        // an older instance: it joins the window.
        const auto counted =
            m_db.row(QStringLiteral("INSERT INTO rate_counters (bucket, window_start, hits) "
                                    "VALUES (?, ?, 1) ON CONFLICT (bucket, window_start) "
                                    "DO UPDATE SET hits = rate_counters.hits + 1 RETURNING hits"),
                     {bucket, minute});
        const qint64 inMinute = counted ? counted->value(0).toLongLong() : 1;
        const qint64 leftThere = window->value(2).toLongLong() == minute && !window->value(2).isNull()
                                     ? window->value(3).toLongLong()
                                     : 0;
        hits += qMax<qint64>(0, inMinute - 1 - leftThere);
        // Each table counts at least the window from here on.
        const qint64 left = qMax(inMinute, hits);
        if (left > inMinute)
            m_db.run(
                QStringLiteral("UPDATE rate_counters SET hits = ? WHERE bucket = ? AND window_start = ?"),
                {left, bucket, minute});
        m_db.run(
            QStringLiteral(
                "UPDATE rate_windows SET hits = ?, counted_minute = ?, counted_hits = ? WHERE bucket = ?"),
            {hits, minute, left, bucket});
        if (hits <= perMinute)
            return {};
        return {false, int(qBound(qint64(1), (leftMs + 999) / 1000, qint64(kWindowSeconds)))};
    });
}

void RateLimiter::purgeOld() {
    // Each table by the clock it is told on: whole minutes past, and those ahead of now by more
    // than a minute, counted on a time of day since set back; windows by the clock the build before
    // reads, and those begun ahead of now (see hit).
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

} // namespace wobblefen::server
