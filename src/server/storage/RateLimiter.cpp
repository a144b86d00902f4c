#include "server/storage/RateLimiter.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

namespace wobblefen::server {

RateLimiter::Verdict RateLimiter::hit(const QString& bucket, int perMinute) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    const qint64 windowStart = now - now % kWindowSeconds;
    const auto row =
        m_db.row(QStringLiteral("INSERT INTO rate_counters (bucket, window_start, hits) VALUES (?, ?, 1) "
                                "ON CONFLICT (bucket, window_start) "
                                "DO UPDATE SET hits = rate_counters.hits + 1 RETURNING hits"),
                 {bucket, windowStart});
    const qint64 hits = row ? row->value(0).toLongLong() : 1;
    if (hits <= perMinute)
        return {};
    return {false, int(windowStart + kWindowSeconds - now)};
}

void RateLimiter::purgeOld() {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    m_db.run(QStringLiteral("DELETE FROM rate_counters WHERE window_start < ?"),
             {now - now % kWindowSeconds});
}

} // namespace wobblefen::server
