#include "server/storage/Database.h"

#include "server/storage/Migrations.h"
#include "server/storage/RateLimiter.h"

#include "core/Log.h"

#include <QDateTime>

// The migration runner: brings a database's schema to the newest version this build knows.

namespace wobblefen::server {

int Database::latestSchemaVersion() {
    return migrations().isEmpty() ? 0 : migrations().last().version;
}

bool Database::hasMigrationsTable() {
    const auto table =
        m_engine == Engine::sqlite
            ? row(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                  {QStringLiteral("schema_migrations")})
            : row(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                 "AND tablename = ?"),
                  {QStringLiteral("schema_migrations")});
    return table.has_value();
}

int Database::schemaVersion() {
    if (!hasMigrationsTable())
        return 0;
    const auto newest = row(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return newest ? newest->value(0).toInt() : 0;
}

void Database::migrate() {
    transaction(
        [this] {
            // A migration may rewrite a large table: no limit on its statements.
            if (m_engine == Engine::postgres)
                run(QStringLiteral("SET LOCAL statement_timeout = 0"));
            // Made only when missing: PostgreSQL answers CREATE TABLE IF NOT EXISTS on an existing
            // table with a notice that would reach the log at every start. The lock taken with the
            // transaction keeps other instances from making it meanwhile.
            if (!hasMigrationsTable())
                run(QStringLiteral("CREATE TABLE schema_migrations ("
                                   " version INTEGER PRIMARY KEY,"
                                   " applied_at BIGINT NOT NULL)"));
            const int current = schemaVersion();
            if (current > latestSchemaVersion())
                throw DatabaseError(
                    QStringLiteral("the database has schema version %1, newer than this server knows (%2)")
                        .arg(current)
                        .arg(latestSchemaVersion()));
            for (const Migration& step : migrations()) {
                if (step.version <= current)
                    continue;
                for (const QString& statement : step.statements)
                    run(statement);
                if (m_engine == Engine::sqlite)
                    for (const QString& statement : step.sqliteStatements)
                        run(statement);
                run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                    {step.version, QDateTime::currentSecsSinceEpoch()});
            }
            if (current > 0 && current < latestSchemaVersion())
                RateLimiter::carryOver(*this, current, QDateTime::currentMSecsSinceEpoch());
            if (m_engine == Engine::postgres)
                compressSyncedFilesForParts();
        },
        true);
}

void Database::compressSyncedFilesForParts() {
    // A synced file is read in parts, and PostgreSQL reads a part of a compressed value by
    // decompressing all of it that comes before: with its own method, the parts of a 2 MiB file
    // cost five times what the whole does. LZ4 decompresses several times faster, and the values
    // stay as small on disk. A column setting, not the schema's shape: older instances on the same
    // database read and write such values alike, and values stored before keep their method until
    // they are stored again. Set once; a server built without LZ4 keeps its own method.
    const auto version = row(QStringLiteral("SELECT current_setting('server_version_num')"));
    if (!version || version->value(0).toInt() < 140000)
        return;
    const auto method = row(QStringLiteral("SELECT attcompression::text FROM pg_attribute WHERE attrelid = "
                                           "'sync_files'::regclass AND attname = 'data'"));
    if (!method || method->value(0).toString() == QLatin1String("l"))
        return;
    // The change takes the table from every other instance for a moment: one whose write is under
    // way is waited for briefly only, and the next start tries again.
    run(QStringLiteral("SAVEPOINT compression"));
    try {
        run(QStringLiteral("SET LOCAL lock_timeout = 2000"));
        run(QStringLiteral("ALTER TABLE sync_files ALTER COLUMN data SET COMPRESSION lz4"));
        run(QStringLiteral("RELEASE SAVEPOINT compression"));
    } catch (const DatabaseError& error) {
        if (m_broken)
            throw;
        run(QStringLiteral("ROLLBACK TO SAVEPOINT compression"));
        rurezLog(QStringLiteral("synced files keep the database's own compression for now"),
                 error.description());
    }
}

} // namespace wobblefen::server
