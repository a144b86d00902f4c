#include "server/storage/ModelUsageStore.h"

#include "core/Clock.h"
#include "server/storage/Database.h"

namespace wobblefen::server {

namespace {

constexpr qint64 kDaySeconds = 24 * 3600;
// A week, plus the widest offset either way.
constexpr qint64 kBookingKeepSeconds = 9 * kDaySeconds;

qint64 floorDivide(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

void ModelUsageStore::recordRequest(const QString& accountID, const QString& lane, qint64 promptTokens,
                                    qint64 completionTokens) {
    const qint64 now = m_clock.now().toSecsSinceEpoch();
    const qint64 day = floorDivide(now, kDaySeconds) * kDaySeconds;
    m_db.run(QStringLiteral("INSERT INTO model_usage (account_id, lane, day, requests, prompt_tokens, "
                            "completion_tokens) VALUES (?, ?, ?, 1, ?, ?) "
                            "ON CONFLICT (account_id, lane, day) DO UPDATE SET "
                            "requests = model_usage.requests + 1, "
                            "prompt_tokens = model_usage.prompt_tokens + excluded.prompt_tokens, "
                            "completion_tokens = model_usage.completion_tokens + excluded.completion_tokens"),
             {accountID, lane, day, promptTokens, completionTokens});
}

qint64 ModelUsageStore::audioBookedThisWeek(const QString& accountID, int offsetMinutes) {
    // The week is told on the time of day the rows are told on (see DatabaseClock), as is each
    // booking's moment. A booking dated past the week's end was made on a time of day since set
    // back: it counts in its own week, not in every week until then.
    const DatabaseClock& clock = m_db.clock();
    const qint64 instanceNow = m_clock.now().toMSecsSinceEpoch();
    const auto now = m_db.row(QStringLiteral("SELECT %1").arg(clock.nowSql()), {instanceNow});
    if (!now)
        return 0;
    const qint64 nowMs = now->value(0).toLongLong();
    const qint64 since = weekStart(floorDivide(nowMs, 1000), offsetMinutes);
    const auto row =
        m_db.row(QStringLiteral(
                     "SELECT COALESCE(SUM(audio_ms), 0) FROM audio_bookings WHERE account_id = ? AND %1 <= ? "
                     "AND %1 > ?")
                     .arg(clock.sinceSql(QStringLiteral("booked_at * 1000"))),
                 {accountID, instanceNow, nowMs - since * 1000, instanceNow,
                  nowMs - (since + 7 * kDaySeconds) * 1000});
    return row ? row->value(0).toLongLong() : 0;
}

void ModelUsageStore::bookAudio(const QString& accountID, qint64 milliseconds) {
    const qint64 at = m_clock.now().toSecsSinceEpoch();
    m_db.run(
        QStringLiteral("INSERT INTO audio_bookings (account_id, booked_at, audio_ms, shared_clock_offset_ms) "
                       "VALUES (?, ?, ?, %1 - CAST(? AS BIGINT) * 1000)")
            .arg(m_db.clock().olderBuildMsSql()),
        {accountID, at, milliseconds, at});
}

void ModelUsageStore::purgeOld() {
    m_db.run(QStringLiteral("DELETE FROM audio_bookings WHERE booked_at < ?"),
             {m_clock.now().toSecsSinceEpoch() - kBookingKeepSeconds});
}

qint64 ModelUsageStore::weekStart(qint64 now, int offsetMinutes) {
    const qint64 offset = qint64(offsetMinutes) * 60;
    const qint64 localDay = floorDivide(now + offset, kDaySeconds);
    // Day 0 (1 January 1970) was a Thursday, four days after a Sunday.
    const qint64 sinceSunday = ((localDay + 4) % 7 + 7) % 7;
    return (localDay - sinceSunday) * kDaySeconds - offset;
}

} // namespace wobblefen::server
