#include "server/storage/DatabaseClock.h"

#include <sqlite3.h>
#include <time.h>

namespace wobblefen::server {

namespace {

// boot_clock_ms(): the machine's boot clock, which the build before read as the shared clock.
void bootClockMs(sqlite3_context* context, int, sqlite3_value**) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    sqlite3_result_int64(context, sqlite3_int64(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

const QString kPostgresNow = QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");

} // namespace

QString DatabaseClock::nowSql() const {
    return m_engine == Engine::sqlite ? QStringLiteral("CAST(? AS BIGINT)")
                                      : QStringLiteral("(%1 + 0 * CAST(? AS BIGINT))").arg(kPostgresNow);
}

QString DatabaseClock::sinceSql(const QString& moment) const {
    if (m_engine == Engine::sqlite)
        return QStringLiteral("(CAST(? AS BIGINT) - (%1))").arg(moment);
    // A row an older build wrote with no offset is placed by the instance's own clock.
    return QStringLiteral("(%1 - (%2) - COALESCE(shared_clock_offset_ms, %1 - CAST(? AS BIGINT)))")
        .arg(kPostgresNow, moment);
}

QString DatabaseClock::olderBuildMsSql() const {
    return m_engine == Engine::sqlite ? QStringLiteral("boot_clock_ms()") : kPostgresNow;
}

bool DatabaseClock::addTo(sqlite3* connection) {
    return sqlite3_create_function_v2(connection, "boot_clock_ms", 0, SQLITE_UTF8, nullptr, &bootClockMs,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace wobblefen::server
