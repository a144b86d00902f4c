#pragma once

#include "core/Error.h"
#include "server/ServerConfig.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace wobblefen::server {

// A failure of the database; the text names the statement's purpose and the driver's message,
// never a bound value.
class DatabaseError final : public Error {
public:
    explicit DatabaseError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// One connection to the server's database, SQLite or PostgreSQL, used from the thread that
// opened it. Every statement is the same SQL on both engines, with "?" placeholders; each call
// runs its statement to the end, so no statement stays open between calls.
class Database {
public:
    using Engine = DatabaseConfig::Engine;

    // Opens (and for SQLite creates, owner-only) the database. Throws DatabaseError.
    static std::unique_ptr<Database> open(const DatabaseConfig& config);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const { return m_engine; }

    // Runs a statement; gives the number of rows it changed.
    int run(const QString& sql, const QVariantList& values = {});
    // Runs a statement and gives every row it returned.
    QList<QSqlRecord> rows(const QString& sql, const QVariantList& values = {});
    // The first row, or nothing.
    std::optional<QSqlRecord> row(const QString& sql, const QVariantList& values = {});

    // Runs `work` in one transaction that writes; `exclusive` also keeps every other exclusive
    // transaction (of any instance) out until it ends. Rolls back and rethrows on failure.
    template <typename Work> auto transaction(Work work, bool exclusive = false) {
        begin(exclusive);
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Brings the schema up to the newest version; safe when several instances start at once.
    void migrate();
    // The newest version applied (0 for an empty database).
    int schemaVersion();
    // The newest version this build knows.
    static int latestSchemaVersion();

private:
    Database(Engine engine, QString connectionName);
    void begin(bool exclusive);
    void commit();
    void rollback();
    QSqlQuery execute(const QString& sql, const QVariantList& values);

    Engine m_engine;
    QString m_connectionName;
    QSqlDatabase m_db;
};

} // namespace wobblefen::server
