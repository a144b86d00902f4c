#include "server/storage/RateLimiter.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

namespace wobblefen::server {

RateLimiter::Verdict RateLimiter::hit(const QString& bucket, int perMinute) {
    // A bucket's window is the minute from the first request it counted, on the database's shared
    // clock, judged in the statement that counts: instances whose clocks disagree count into the
    // same minute. The clock is read once, as the inserted row's start (`excluded`).
    const auto row = m_db.row(
        QStringLiteral(
            "INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1, 1) "
            "ON CONFLICT (bucket) DO UPDATE SET "
            "hits = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - %2 "
            "THEN rate_windows.hits + 1 ELSE 1 END, "
            "window_start_ms = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - %2 "
            "THEN rate_windows.window_start_ms ELSE excluded.window_start_ms END "
            "RETURNING hits, window_start_ms + %2 - %1")
            .arg(m_db.sharedClockSql())
            .arg(kWindowSeconds * 1000),
        {bucket});
    const qint64 hits = row ? row->value(0).toLongLong() : 1;
    if (hits <= perMinute)
        return {};
    const qint64 leftMs = row->value(1).toLongLong();
    return {false, int(qBound(qint64(1), (leftMs + 999) / 1000, qint64(kWindowSeconds)))};
}

void RateLimiter::purgeOld() {
    // Counters an older instance keeps, by its own clock.
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(QStringLiteral("DELETE FROM rate_counters WHERE window_start < ?"),
             {now - now % kWindowSeconds});
    m_db.run(QStringLiteral("DELETE FROM rate_windows WHERE window_start_ms <= %1 - %2")
                 .arg(m_db.sharedClockSql())
                 .arg(kWindowSeconds * 1000));
}

} // namespace wobblefen::server
