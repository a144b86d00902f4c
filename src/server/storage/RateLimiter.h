#pragma once

#include <QString>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// Counts requests per bucket (a route group and a client address) in one-minute windows kept as
// rows, so every instance on the database counts together.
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
