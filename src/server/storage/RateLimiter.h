#pragma once

#include <QString>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// Counts requests per bucket (a route group and a client address) in one-minute windows kept as
// rows, so every instance on the database counts together. A bucket's minute runs from the first
// request it counts, and never ends further ahead than a minute from now, whatever a clock did
// meanwhile.
//
// Older builds may run beside this one while instances are upgraded in turn, each reading only its
// own table: the build before counts windows in rate_windows too (told on its own clock, see
// DatabaseClock), and the one before that counts in rate_counters per whole minute of its
// instance's clock. This build counts in both, takes into its window what the older counters
// gained beyond what it left there itself, and leaves each table counting at least the window, so
// that every build sees the requests every other build counted.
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
