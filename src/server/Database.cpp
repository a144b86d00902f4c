#include "server/Database.h"

#include "records/JSONFileStore.h"
#include "server/Migrations.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace wobblefen::server {

namespace {

// Any number shared by every instance of this server; it names the lock that keeps migrations
// from running twice at once on PostgreSQL.
constexpr qint64 kMigrationLock = 0x77626c66;

QString driverMessage(const QSqlError& error) {
    QString text = error.driverText();
    const QString detail = error.databaseText();
    if (!detail.isEmpty() && detail != text)
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + detail;
    return text.trimmed();
}

// The file is made owner-only before SQLite opens it; its journal files take the same mode.
void createPrivateFile(const QString& path) {
    const QFileInfo info(path);
    JSONFileStore::ensureDirectory(info.absolutePath());
    if (info.exists())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DatabaseError(QStringLiteral("could not create the database file: ") + file.errorString());
}

} // namespace

Database::Database(Engine engine, QString connectionName)
    : m_engine(engine), m_connectionName(std::move(connectionName)) {}

Database::~Database() {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Database> Database::open(const DatabaseConfig& config) {
    const QString name =
        QStringLiteral("wobblefen-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<Database> database(new Database(config.engine, name));
    if (config.engine == Engine::sqlite) {
        if (config.path.isEmpty())
            throw DatabaseError(QStringLiteral("no database file given"));
        try {
            createPrivateFile(config.path);
        } catch (const FileError& e) {
            throw DatabaseError(e.description());
        }
        database->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database->m_db.setDatabaseName(config.path);
        // Other instances on the same file wait for a writer instead of failing at once.
        database->m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        database->m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        database->m_db.setHostName(config.host);
        database->m_db.setPort(config.port);
        database->m_db.setDatabaseName(config.name);
        database->m_db.setUserName(config.user);
        database->m_db.setPassword(config.password);
        QString options = QStringLiteral("connect_timeout=10");
        if (!config.options.isEmpty())
            options += u';' + config.options;
        database->m_db.setConnectOptions(options);
    }
    if (!database->m_db.isValid())
        throw DatabaseError(QStringLiteral("the database driver is not installed"));
    if (!database->m_db.open())
        throw DatabaseError(QStringLiteral("could not open the database: ") +
                            driverMessage(database->m_db.lastError()));
    if (config.engine == Engine::sqlite) {
        database->rows(QStringLiteral("PRAGMA journal_mode = WAL"));
        // With the write-ahead log this stays consistent through any crash; only a power loss can
        // undo the last commits. Commits then wait on no disk flush, and they run on the thread
        // that serves every request.
        database->run(QStringLiteral("PRAGMA synchronous = NORMAL"));
        database->run(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    return database;
}

QSqlQuery Database::execute(const QString& sql, const QVariantList& values) {
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // PostgreSQL prepares no transaction control or schema statements; those never take values.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw DatabaseError(QStringLiteral("a statement failed: ") + driverMessage(query.lastError()));
        return query;
    }
    if (!query.prepare(sql))
        throw DatabaseError(QStringLiteral("a statement was refused: ") + driverMessage(query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw DatabaseError(QStringLiteral("a statement failed: ") + driverMessage(query.lastError()));
    return query;
}

int Database::run(const QString& sql, const QVariantList& values) {
    QSqlQuery query = execute(sql, values);
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

QList<QSqlRecord> Database::rows(const QString& sql, const QVariantList& values) {
    QSqlQuery query = execute(sql, values);
    QList<QSqlRecord> result;
    while (query.next())
        result.append(query.record());
    query.finish();
    return result;
}

std::optional<QSqlRecord> Database::row(const QString& sql, const QVariantList& values) {
    const QList<QSqlRecord> all = rows(sql, values);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

void Database::begin(bool exclusive) {
    // Every transaction here writes: taking SQLite's write lock at the start lets a second
    // writer wait its turn instead of failing on a lock upgrade.
    if (m_engine == Engine::sqlite) {
        run(QStringLiteral("BEGIN IMMEDIATE"));
        return;
    }
    run(QStringLiteral("BEGIN"));
    if (exclusive)
        rows(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLock});
}

void Database::commit() {
    run(QStringLiteral("COMMIT"));
}

void Database::rollback() {
    try {
        run(QStringLiteral("ROLLBACK"));
    } catch (const DatabaseError&) {
        // The transaction is already gone (the connection dropped): nothing left to undo.
    }
}

int Database::latestSchemaVersion() {
    return migrations().isEmpty() ? 0 : migrations().last().version;
}

int Database::schemaVersion() {
    const auto table =
        m_engine == Engine::sqlite
            ? row(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"),
                  {QStringLiteral("schema_migrations")})
            : row(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                 "AND tablename = ?"),
                  {QStringLiteral("schema_migrations")});
    if (!table)
        return 0;
    const auto newest = row(QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return newest ? newest->value(0).toInt() : 0;
}

void Database::migrate() {
    transaction(
        [this] {
            run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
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
