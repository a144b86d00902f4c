#include "server/storage/Database.h"

#include <QElapsedTimer>
#include <QThread>

// The clock floor of the build that kept one in a SQLite file (7b5e259): that build reads the
// offsets this one writes beside sessions, codes and flows against the time of day, so to it each
// of them has long expired, and its purge deletes them. It keeps the floor every second while it
// serves; nothing else writes it.

namespace wobblefen::server {

namespace {

// How long a floor is watched for such an instance's next keeping, which a busy machine may hold
// up past its second. Watched whatever its age: a time of day set on since it was kept makes a
// serving instance's floor look old.
constexpr qint64 kWatchMs = 3000;
constexpr unsigned long kLookEveryMs = 100;

[[noreturn]] void refuse() {
    throw DatabaseError(
        QStringLiteral("an instance of 7b5e259 (the build that keeps a clock floor in this SQLite file) is "
                       "serving on it: stop it first, as to it every session, code and flow this build "
                       "writes has expired and its purge deletes them"));
}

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
    // Another instance of this build may remove it meanwhile: only a new floor counts.
    const auto lookAgain = [&] {
        const std::optional<qint64> now = clockFloor();
        if (now && *now != *first)
            refuse();
    };
    // Each look takes the write lock, as that instance's keeping does: while another process held
    // it, the keeping was held up too, so only time in which the file was free to write counts. A
    // lock held past the wait for it fails the start, as the upgrade after would.
    QElapsedTimer watched;
    watched.start();
    qint64 heldMs = 0;
    while (watched.elapsed() - heldMs < kWatchMs) {
        QThread::msleep(kLookEveryMs);
        QElapsedTimer waited;
        waited.start();
        transaction([&] {
            heldMs += waited.elapsed();
            lookAgain();
        });
    }
    // Left by an instance that has stopped. Only that floor is removed, and the look after it finds
    // one kept meanwhile. Removing it only spares the next start its watch: a full disk may refuse.
    try {
        run(QStringLiteral("DELETE FROM clock_floor WHERE floor_ms = ?"), {*first});
    } catch (const DatabaseError&) {
    }
    lookAgain();
}

} // namespace wobblefen::server
