#pragma once

#include <QString>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// Counts requests per bucket (a route group and a client address) in one-minute windows kept as
// rows, so every instance on the database counts together. A bucket's minute runs from the first
// request it counts, on the database's shared clock, whatever the instances' own clocks say. It is
// counted too in the whole-minute counters an older build reads, so that both builds running side
// by side count against one limit; the clock given decides only which counters an older instance
// left are past.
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

private:
    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
