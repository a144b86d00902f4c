#include "server/storage/Database.h"

#include "server/storage/Migrations.h"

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
                run(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                    {step.version, QDateTime::currentSecsSinceEpoch()});
            }
        },
        true);
}

} // namespace wobblefen::server
