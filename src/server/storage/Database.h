#pragma once

#include "server/storage/DatabaseClock.h"
#include "server/storage/DatabaseConfig.h"
#include "server/storage/DatabaseError.h"
#include "server/storage/HeldRoom.h"
#include "server/storage/SqliteStatements.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct pg_conn;
struct pg_result;
struct sqlite3;

namespace wobblefen::server {

// One connection to the server's database, SQLite or PostgreSQL, used from the thread that
// opened it. Every statement is the same SQL on both engines, with "?" placeholders; each call
// runs its statement to the end, so no statement stays open between calls. A broken connection
// (PostgreSQL restarted) is reported as DatabaseUnavailable and stays broken until `reconnect`.
class Database {
public:
    using Engine = DatabaseConfig::Engine;

    // Opens (and for SQLite creates, owner-only) the database. Throws DatabaseError. On SQLite,
    // `room` is the room held for deletes that the connection shares with the others of its server
    // (see HeldRoom), which outlives it; a connection on its own (an operator's command) keeps one of
    // its own.
    static std::unique_ptr<Database> open(const DatabaseConfig& config, HeldRoom* room = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const { return m_engine; }

    // Runs a statement; gives the number of rows it changed.
    int run(const QString& sql, const QVariantList& values = {});
    // Runs `insertInto` ("INSERT INTO t (a, b) VALUES ") for each of `rows` (one value per column
    // each), up to `perStatement` rows in one statement, the statement prepared once for all of its
    // runs: many rows take a few statements, not one each. `after` ends each statement (an
    // ON CONFLICT clause).
    void insertRows(const QString& insertInto, const QList<QVariantList>& rows, int perStatement,
                    const QString& after = QString());
    // Runs a statement and gives every row it returned.
    QList<QSqlRecord> rows(const QString& sql, const QVariantList& values = {});
    // The first row, or nothing.
    std::optional<QSqlRecord> row(const QString& sql, const QVariantList& values = {});
    // Every row of a read made very often, as its values: on SQLite its statement is prepared once
    // per connection (preparing one that joins tables costs about as much as running it on a few
    // rows); on PostgreSQL as `rows`.
    QList<QVariantList> preparedRows(const QString& sql, const QVariantList& values = {});
    // The first value of the first row, a byte array, or nothing when there is no row: a large
    // value read with no text copies of it on the way.
    std::optional<QByteArray> bytesValue(const QString& sql, const QVariantList& values = {});
    // Fills `into` with the bytes from `offset` on of the byte array in `column` of the row of
    // `table` that `where` (with `values`) finds, as many as `into` holds: true only when a row was
    // found and that whole part read. Only that part is read (on SQLite through its blob reader,
    // where a part of a value in SQL would read all of it), and into the caller's array, so the
    // caller chooses whose heap holds it.
    bool readPart(const QString& table, const QString& column, const QString& where,
                  const QVariantList& values, qint64 offset, QByteArray& into);
    // Fills `into` with the first value of the first row, a byte array as large as `into`: true only
    // when there is such a row and its value is exactly that large. As readPart, into the caller's
    // array.
    bool bytesValueInto(const QString& sql, const QVariantList& values, QByteArray& into);
    // Runs `work` in one transaction that writes; `exclusive` also keeps every other exclusive
    // transaction (of any instance) out until it ends, and waits for one under way however long it
    // takes. Rolls back and rethrows on failure. Inside another transaction, `work` simply becomes
    // part of it.
    template <typename Work> auto transaction(Work work, bool exclusive = false) {
        if (m_depth > 0)
            return work();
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

    // From any thread: when a statement has been running past the time the database server itself
    // should have cancelled it (the server has stopped answering altogether), cuts the connection
    // under it, so the statement fails as a broken connection would. True when it cut. (PostgreSQL
    // only.)
    bool cutIfStalled(qint64 nowMs);
    // From any thread: cuts the connection now, under the statement that runs on it or the next one,
    // as cutIfStalled does; on SQLite the statement under way is interrupted and a wait for another
    // connection's lock gives up, then and from now on. True when there was an open connection to cut.
    bool cut();
    // Milliseconds on the steady clock that cutIfStalled reads.
    static qint64 steadyMs();

    // The connection broke; nothing runs on it until it is opened again.
    bool isBroken() const { return m_broken; }
    // Opens the connection again. Throws DatabaseUnavailable.
    void reconnect();
    // A new piece of work starts: whether a break may be retried is judged from here on.
    void startWork() {
        m_changeSent = false;
        m_roomUse = {};
    }
    // The clocks this database's rows are told on, as SQL.
    const DatabaseClock& clock() const { return m_clock; }
    // SQLite: throws StorageFull unless the disk has room to store `bytes` more, beside the room
    // held for changes that free room (heldRoom), which must go through on a full disk however it
    // came to be full; a store first takes that room back whole, and leaves it as it was when
    // refused. A look at the disk a moment ago stands in for another while it found room to spare by
    // far. Nothing on PostgreSQL, whose server says so itself.
    void ensureRoomFor(qint64 bytes);
    // SQLite: the work's store was refused: the room held for changes that free room is left as the
    // work found it.
    void storeRefused();
    // SQLite: gives the room held for changes that free room back to the disk for this work, which
    // frees room, stored nothing and found the disk full; false when there was none to give.
    bool giveRoomForFreeing();
    // SQLite: from now on what a change frees is no longer overwritten with zeros where that would
    // write more pages (a build that overwrites it all writes a deleted row as large as it was once
    // more, which a full disk has no room for); false when it was not overwritten all along. Undone
    // by `overwriteFreedContent`.
    bool spareFreedContent();
    void overwriteFreedContent();

    // Brings the schema up to the newest version; safe when several instances start at once.
    void migrate();
    // The newest version applied (0 for an empty database).
    int schemaVersion();
    // The newest version this build knows.
    static int latestSchemaVersion();

    // SQLite: the clock floor that instances of the build that kept one in the file (schema version
    // 10, 7b5e259) write every second while they serve, or nothing. No build since writes it.
    std::optional<qint64> clockFloor();
    // SQLite: throws DatabaseError when such an instance serves on the file, as the floor moves
    // within a few seconds in which the file was free to write (watched whatever its age);
    // otherwise removes the floor, so that a floor found later is such an instance's.
    void refuseBesideFloorKeeper();

private:
    // On PostgreSQL, synced files' values compressed so that a part is cheap to read.
    void compressSyncedFilesForParts();
    Database(Engine engine, QString connectionName, int statementTimeoutSeconds, qint64 lockWaitMs);
    // Opens the connection and sets it up. Throws DatabaseUnavailable when the server cannot be
    // reached, DatabaseError otherwise.
    void openConnection();
    void closeConnection();
    void begin(bool exclusive);
    void commit();
    void rollback();
    QSqlQuery execute(const QString& sql, const QVariantList& values);
    // Runs a statement `query` holds prepared, with `values` bound (SQLite).
    void executePrepared(QSqlQuery& query, const QVariantList& values);
    // The statement with each "?" outside quotes replaced by its value as a literal that the
    // driver escapes.
    // With `bytes`, each byte array value (not null) is not written in but becomes the next
    // parameter "$n" instead, its bytes appended to `bytes`.
    QString withLiterals(const QString& sql, const QVariantList& values,
                         QList<QByteArray>* bytes = nullptr) const;
    // The statement gave up waiting for a lock another connection holds, or lost a deadlock or a
    // serialization conflict with another transaction.
    bool isLockWaitOver(const QSqlError& error) const;
    // The statement failed for want of a resource the system or the database server lacked for a
    // moment (see ResourceShortage).
    bool isShortage(const QSqlError& error) const;
    // Throws the error of a failed statement: DatabaseUnavailable when the connection broke or
    // another connection held a lock too long.
    [[noreturn]] void fail(const QString& what, const QSqlError& error, bool changes);

    // SQLite alone (DatabaseSqlite.cpp).
    // Sets the library up for the process, once, before its first connection opens.
    static void setUpSqliteLibrary();
    // Takes the driver's connection and sets it up.
    void setUpSqlite();
    // SQLite's busy handler: waits for another connection's lock in short sleeps, up to the lock
    // wait or until the connection is cut.
    static int waitForLock(void* self, int count);
    // bytesValue through SQLite's own interface, its statement prepared once per connection.
    std::optional<QByteArray> sqliteValue(const QString& sql, const QVariantList& values);
    // bytesValueInto through SQLite's own interface.
    // Runs a statement kept prepared on this connection with `values` bound, and gives its rows to
    // `take` one after another for as long as it answers true; throws as `fail` does.
    template <typename Take> void runPrepared(const QString& sql, const QVariantList& values, Take take);
    // preparedRows through SQLite's own interface.
    QList<QVariantList> sqliteRows(const QString& sql, const QVariantList& values);
    bool sqliteValueInto(const QString& sql, const QVariantList& values, QByteArray& into);
    // readPart through the blob reader; false also when the row found is no longer the one found
    // once read.
    bool blobPart(const QString& table, const QString& column, const QString& where,
                  const QVariantList& values, qint64 offset, QByteArray& into);

    // PostgreSQL alone (DatabasePostgres.cpp).
    // Takes the driver's libpq connection and sets it up.
    void setUpPostgres();
    // Runs a statement whose byte arrays go as binary parameters beside its text (see run); gives
    // the number of rows it changed.
    int runWithBinaryBytes(const QString& sql, const QVariantList& values);
    // bytesValue and bytesValueInto with the value in binary.
    std::optional<QByteArray> postgresValue(const QString& sql, const QVariantList& values);
    bool postgresValueInto(const QString& sql, const QVariantList& values, QByteArray& into);
    // Runs a statement with its byte arrays as binary parameters, its result in binary when
    // `binaryResult`; throws as `fail` does. The caller clears the result.
    pg_result* executeOnPostgres(const QString& sql, const QVariantList& values, bool binaryResult);

    // The migration runner (DatabaseMigration.cpp).
    bool hasMigrationsTable();

    Engine m_engine;
    DatabaseClock m_clock;
    QString m_connectionName;
    QSqlDatabase m_db;
    // Transactions open on this connection (nested ones join the outer).
    int m_depth = 0;
    bool m_broken = false;
    // Since startWork: a statement that may have changed data was sent.
    bool m_changeSent = false;
    const int m_statementTimeoutSeconds;
    // SQLite: how long a statement waits for another connection's lock.
    const qint64 m_lockWaitMs;
    // When the statement under way started (steadyMs), or 0.
    std::atomic<qint64> m_statementStarted = 0;
    // The PostgreSQL connection's socket, or the SQLite connection, while it is open, for cut.
    std::mutex m_socketGuard;
    int m_socket = -1;
    sqlite3* m_sqlite = nullptr;
    // This connection's statements of sqliteValueInto.
    SqliteStatements m_sqliteStatements;
    // The driver's libpq connection while it is open (PostgreSQL).
    pg_conn* m_postgres = nullptr;
    // cut (or cutIfStalled) cut this connection.
    bool m_cut = false;
    // When the present wait for a SQLite lock began (steadyMs).
    qint64 m_lockWaitStarted = 0;
    // SQLite: the database file's folder, whose disk ensureRoomFor looks at; when it last looked
    // (steadyMs, 0 for no look that stands), and the room it found less what stores took since.
    QByteArray m_folder;
    qint64 m_roomLookedAt = 0;
    qint64 m_roomLeft = 0;
    // SQLite: the room held for changes that free room, shared with the server's other connections,
    // or none; and what the work under way did with it.
    HeldRoom* m_room = nullptr;
    std::unique_ptr<HeldRoom> m_ownRoom;
    HeldRoom::Use m_roomUse;
};

} // namespace wobblefen::server
