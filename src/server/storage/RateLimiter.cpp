#include "server/storage/RateLimiter.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

namespace wobblefen::server {

RateLimiter::Verdict RateLimiter::hit(const QString& bucket, int perMinute) {
    // A bucket's window is the minute from the first request it counted, on the database's shared
    // clock, judged in the statement that counts: instances whose clocks disagree count into the
    // same minute. The clock is read once for the window (`excluded`), then for what is left of it.
    const auto row = m_db.row(
        QStringLiteral(
            "INSERT INTO rate_windows (bucket, window_start_ms, hits) VALUES (?, %1, 1) "
            "ON CONFLICT (bucket) DO UPDATE SET "
            "hits = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - %2 "
            "THEN rate_windows.hits + 1 ELSE 1 END, "
            "window_start_ms = CASE WHEN rate_windows.window_start_ms > excluded.window_start_ms - %2 "
            "THEN rate_windows.window_start_ms ELSE excluded.window_start_ms END "
            "RETURNING hits, window_start_ms + %2 - %1, %1")
            .arg(m_db.sharedClockSql())
            .arg(kWindowSeconds * 1000),
        {bucket});
    if (!row)
        return {};
    qint64 hits = row->value(0).toLongLong();
    qint64 leftMs = row->value(1).toLongLong();
    // An older build, still running beside this one while instances are upgraded in turn, counts in
    // rate_counters alone, per whole minute of its own clock, which is the database's as far as
    // the clocks agree. Counted there too, in the database clock's minute: the older instances see
    // these requests, and where they counted more the larger count holds.
    const qint64 now = row->value(2).toLongLong() / 1000;
    const qint64 minuteStart = now - now % kWindowSeconds;
    const auto counted =
        m_db.row(QStringLiteral("INSERT INTO rate_counters (bucket, window_start, hits) VALUES (?, ?, 1) "
                                "ON CONFLICT (bucket, window_start) "
                                "DO UPDATE SET hits = rate_counters.hits + 1 RETURNING hits"),
                 {bucket, minuteStart});
    if (counted && counted->value(0).toLongLong() > hits) {
        hits = counted->value(0).toLongLong();
        leftMs = (minuteStart + kWindowSeconds - now) * 1000;
    }
    if (hits <= perMinute)
        return {};
    return {false, int(qBound(qint64(1), (leftMs + 999) / 1000, qint64(kWindowSeconds)))};
}

void RateLimiter::purgeOld() {
    // Counters of whole minutes (see hit), past by the instance's clock and by the database's: an
    // older instance keeps its own by its clock, this build by the database's.
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(
        QStringLiteral("DELETE FROM rate_counters WHERE window_start < ? AND window_start * 1000 < %1 - %2")
            .arg(m_db.sharedClockSql())
            .arg(kWindowSeconds * 1000),
        {now - now % kWindowSeconds});
    m_db.run(QStringLiteral("DELETE FROM rate_windows WHERE window_start_ms <= %1 - %2")
                 .arg(m_db.sharedClockSql())
                 .arg(kWindowSeconds * 1000));
}

} // namespace wobblefen::server
