#pragma once

#include <QtGlobal>

namespace wobblefen::server {

// The clock that SQLite's instances share (see Database::sharedClockSql), in milliseconds since
// 1970: the machine's time of day, which every process on the machine reads alike and which goes
// on through a reboot and onto another machine, kept from ever going back. Where the time of day
// is set back, this clock goes on from where it was, a hundredth slower than the boot clock, until
// the time of day has caught up with it; set forward, it follows. So what has expired on it stays
// expired, and a minute counted on it never lasts much more than a minute. One for the process; a
// database's floor (Database::keepClockFloor) raises it to what other processes read before.
class SqliteClock {
public:
    static qint64 nowMs();
    // From now on it reads at least `ms`; gives how far that moved it on.
    static qint64 raiseTo(qint64 ms);
    // Whether it was read since the last call.
    static bool takeRead();
};

} // namespace wobblefen::server
