#include "server/storage/Database.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

// The clock floor of the build that kept one in a SQLite file (7b5e259): that build reads the
// offsets this one writes beside sessions, codes and flows against the time of day, so to it each
// of them has long expired, and its purge deletes them. It keeps the floor every second while it
// serves; nothing else writes it.

namespace wobblefen::server {

namespace {

// A floor older than this is no serving instance's: such an instance keeps it every second.
constexpr qint64 kFreshMs = 10 * 1000;
// How long a fresh floor is watched for such an instance's next keeping, which a busy machine may
// hold up past its second.
constexpr qint64 kWatchMs = 3000;
constexpr unsigned long kLookEveryMs = 100;

} // namespace

std::optional<qint64> Database::clockFloor() {
    if (m_engine != Engine::sqlite ||
        !row(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
             {QStringLiteral("clock_floor")}))
        return std::nullopt;
    const auto floor = row(QStringLiteral("SELECT floor_ms FROM clock_floor WHERE id = 1"));
    return floor ? std::optional<qint64>(floor->value(0).toLongLong()) : std::nullopt;
}

void Database::refuseBesideFloorKeeper() {
    const std::optional<qint64> first = clockFloor();
    if (!first)
        return;
    if (*first >= QDateTime::currentMSecsSinceEpoch() - kFreshMs) {
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < kWatchMs) {
            QThread::msleep(kLookEveryMs);
            // Another instance of this build may have removed it meanwhile: only a new floor counts.
            const std::optional<qint64> now = clockFloor();
            if (now && *now != *first)
                throw DatabaseError(QStringLiteral(
                    "an instance of 7b5e259 (the build that keeps a clock floor in this SQLite file) is "
                    "serving on it: stop it first, as to it every session, code and flow this build "
                    "writes has expired and its purge deletes them"));
        }
    }
    // Left by an instance that has stopped. Removing it only spares the next start its watch: a
    // full disk may refuse.
    try {
        run(QStringLiteral("DELETE FROM clock_floor"));
    } catch (const DatabaseError&) {
    }
}

} // namespace wobblefen::server
