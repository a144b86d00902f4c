#include "server/storage/Database.h"

#include "server/storage/SqliteClock.h"

// The floor of SQLite's shared clock that the database file keeps.

namespace wobblefen::server {

namespace {

// How long a process's readings may run past the floor it last kept: the period the server keeps
// it at, and half as much again for a keeping held up on a busy machine.
constexpr qint64 kReadPastFloorMs = 1500;

} // namespace

qint64 Database::keepClockFloor(bool starting) {
    if (m_engine != Engine::sqlite)
        return 0;
    const bool read = SqliteClock::takeRead();
    if (!starting && !read) {
        // Nothing read since: only what other processes read raises the clock.
        const auto floor = row(QStringLiteral("SELECT floor_ms FROM clock_floor WHERE id = 1"));
        return floor ? SqliteClock::raiseTo(floor->value(0).toLongLong()) : 0;
    }
    return transaction([&] {
        const auto floor = row(QStringLiteral("SELECT floor_ms FROM clock_floor WHERE id = 1"));
        qint64 raised = 0;
        if (floor) {
            const qint64 kept = floor->value(0).toLongLong();
            // A process that stopped may have read up to a little past what it last kept: one
            // starting where the time of day is behind that (set back, or the clock ahead of it
            // since) goes on from a little past it.
            raised = SqliteClock::raiseTo(starting && SqliteClock::nowMs() < kept ? kept + kReadPastFloorMs
                                                                                  : kept);
        }
        run(QStringLiteral("INSERT INTO clock_floor (id, floor_ms) VALUES (1, ?) ON CONFLICT (id) "
                           "DO UPDATE SET floor_ms = MAX(clock_floor.floor_ms, excluded.floor_ms)"),
            {SqliteClock::nowMs()});
        return raised;
    });
}

} // namespace wobblefen::server
