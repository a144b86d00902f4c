#pragma once

#include "server/storage/DatabaseConfig.h"

#include <QString>

struct sqlite3;

namespace wobblefen::server {

// The clocks a database's rows are told on, as SQL, for one engine.
//
// Expiries, windows and hours are told on the time of day, read as it is and nothing kept of it,
// as PostgreSQL's now() is: there, the database server's own, which every instance reads alike;
// on SQLite, whose instances all run on the machine that holds the file, the instance's own. A
// time of day set wrong and corrected moves deadlines by the step, and each caller bounds what it
// keeps by its own length from now (a window never ends further ahead than its minute, a session
// never lives longer than its lifetime from now), so a step either way is answered alike.
//
// Each row records beside its moments how far the clock the build before read as the shared one
// was from the writing instance's time of day, in that build's meaning, as it still reads them
// when it runs beside this one: on PostgreSQL the database's time of day, so the offset places a
// row on it; on SQLite the machine's boot clock, so the offset means nothing to this build.
//
// Every expression but olderBuildMsSql takes one value: the instance's time of day now, in
// milliseconds since 1970.
class DatabaseClock {
public:
    using Engine = DatabaseConfig::Engine;

    explicit DatabaseClock(Engine engine) : m_engine(engine) {}

    // Now, on the time of day rows are told on.
    QString nowSql() const;
    // How many milliseconds ago `moment` (milliseconds on the time of day of the instance that
    // wrote the row) was, told on that time of day; negative while it is ahead.
    QString sinceSql(const QString& moment) const;
    // Milliseconds on the clock the build before read as the shared one, for the offsets and rate
    // windows it reads; takes no value.
    QString olderBuildMsSql() const;
    // Whether a row's shared_clock_offset_ms places it on the time of day, so that a row whose
    // moments move keeps its offset; on SQLite it is told against the boot clock, which a step of
    // the time of day leaves where it was, and moves against them to keep its meaning there.
    bool offsetPlacesRows() const { return m_engine == Engine::postgres; }

    // SQLite: adds the functions these expressions call to a connection; false when it could not.
    static bool addTo(sqlite3* connection);

private:
    Engine m_engine;
};

} // namespace wobblefen::server
