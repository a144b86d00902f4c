#pragma once

#include <QString>
#include <QtGlobal>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// Counts requests per bucket (a route group and a client address) in one-minute windows kept as
// rows, so every instance on the database counts together. A bucket's minute runs from the first
// request it counts, and never ends further ahead than a minute from now, whatever a clock did
// meanwhile. The window alone decides.
//
// Windows are told on the clock the build before read them on (see DatabaseClock), so its
// instances running beside this one count in the same windows. Older builds count per whole minute
// in rate_counters too, which this build does not: beside them, each build counts its own requests
// and refuses by its own count. An upgrade carries the windows under way (see carryOver).
class RateLimiter {
public:
    struct Verdict {
        bool allowed = true;
        // Seconds until the window ends, for Retry-After; 0 when allowed.
        int retryAfterSeconds = 0;
    };

    static constexpr int kWindowSeconds = 60;

    RateLimiter(Database& database, const Clock& clock) : m_db(database), m_clock(clock) {}

    // Counts one request and says whether it is within `perMinute`.
    Verdict hit(const QString& bucket, int perMinute);
    // Drops the counters of past windows.
    void purgeOld();

    // Within the upgrade from schema `fromVersion`, at `timeOfDayMs` on the instance's clock: the
    // windows an older build was counting go on here to the end it gave them.
    static void carryOver(Database& database, int fromVersion, qint64 timeOfDayMs);

private:
    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
