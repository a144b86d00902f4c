#pragma once

#include <QString>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// What each account used of the model service: tokens per lane and day, and the meeting audio
// booked against its weekly budget.
class ModelUsageStore {
public:
    ModelUsageStore(Database& database, const Clock& clock) : m_db(database), m_clock(clock) {}

    // Adds one request and its tokens to today's (UTC) count of the account's lane.
    void recordRequest(const QString& accountID, const QString& lane, qint64 promptTokens,
                       qint64 completionTokens);
    // Milliseconds of audio booked since the week began, on the database's clock, at the offset
    // (minutes east of UTC; see weekStart).
    qint64 audioBookedThisWeek(const QString& accountID, int offsetMinutes);
    void bookAudio(const QString& accountID, qint64 milliseconds);
    // Drops bookings older than any week they could still count in.
    void purgeOld();

    // The start of the week that holds `now` (seconds since 1970): Sunday 00:00 at the offset
    // (minutes east of UTC), as seconds since 1970.
    static qint64 weekStart(qint64 now, int offsetMinutes);

private:
    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
