#include "server/storage/Database.h"

#include "core/Log.h"
#include "core/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace wobblefen::server {

namespace {

// Any number shared by every instance of this server; it names the lock that keeps migrations
// from running twice at once on PostgreSQL.
constexpr qint64 kMigrationLock = 0x77626c66;
// The database server cancels a statement past its limit itself; only when it has not done so this
// much later is it taken to have stopped answering.
constexpr qint64 kStallMarginMs = 2000;
// A dead peer or network on a TCP connection is noticed within about a minute.
const QString kKeepalives =
    QStringLiteral("keepalives=1;keepalives_idle=30;keepalives_interval=10;keepalives_count=3");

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
    ensurePrivateFolder(info.absolutePath());
    if (info.exists())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DatabaseError(QStringLiteral("could not create the database file: ") + file.errorString());
}

} // namespace

Database::Database(Engine engine, QString connectionName, int statementTimeoutSeconds, qint64 lockWaitMs)
    : m_engine(engine), m_clock(engine), m_connectionName(std::move(connectionName)),
      m_statementTimeoutSeconds(statementTimeoutSeconds), m_lockWaitMs(lockWaitMs) {}

Database::~Database() {
    closeConnection();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Database> Database::open(const DatabaseConfig& config, HeldRoom* room) {
    const QString name =
        QStringLiteral("wobblefen-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<Database> database(
        new Database(config.engine, name, config.statementTimeoutSeconds, config.sqliteLockWaitMs));
    if (config.engine == Engine::sqlite) {
        setUpSqliteLibrary();
        if (config.path.isEmpty())
            throw DatabaseError(QStringLiteral("no database file given"));
        // A room for deletes missing beside a database that was there is worth a word in the log.
        if (!room) {
            database->m_ownRoom = std::make_unique<HeldRoom>(config.path, QFileInfo::exists(config.path));
            room = database->m_ownRoom.get();
        }
        try {
            createPrivateFile(config.path);
        } catch (const FileError& e) {
            throw DatabaseError(e.description());
        }
        database->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database->m_db.setDatabaseName(config.path);
        database->m_room = room;
        // Opening writes SQLite's log and its index, which a disk kept full has no room for but what
        // is held for deletes: a ballast file given back before it is needed.
        room->giveBackIfDiskFull();
    } else {
        database->m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        database->m_db.setHostName(config.host);
        database->m_db.setPort(config.port);
        database->m_db.setDatabaseName(config.name);
        database->m_db.setUserName(config.user);
        database->m_db.setPassword(config.password);
        QString options = QStringLiteral("connect_timeout=10;") + kKeepalives;
        if (!config.options.isEmpty())
            options += u';' + config.options;
        database->m_db.setConnectOptions(options);
    }
    if (!database->m_db.isValid())
        throw DatabaseError(QStringLiteral("the database driver is not installed"));
    try {
        database->openConnection();
    } catch (const StorageFull&) {
        // The disk has room by statvfs, but not for this process (a quota), or it filled meanwhile.
        if (!database->m_room || !database->m_room->giveForOpening())
            throw;
        database->closeConnection();
        database->openConnection();
    }
    return database;
}

void Database::openConnection() {
    if (!m_db.open()) {
        const QString reason =
            QStringLiteral("could not open the database: ") + driverMessage(m_db.lastError());
        if (m_engine == Engine::postgres)
            throw DatabaseUnavailable(reason, false);
        throw DatabaseError(reason);
    }
    m_broken = false;
    m_depth = 0;
    if (m_engine == Engine::postgres)
        setUpPostgres();
    else
        setUpSqlite();
}

void Database::closeConnection() {
    m_sqliteStatements.clear();
    {
        const std::lock_guard lock(m_socketGuard);
        m_socket = -1;
        m_sqlite = nullptr;
    }
    m_postgres = nullptr;
    m_db.close();
}

qint64 Database::steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Database::cutIfStalled(qint64 nowMs) {
    // A SQLite statement waits only for locks, and only as long as its busy timeout.
    if (m_engine == Engine::sqlite)
        return false;
    const qint64 started = m_statementStarted;
    if (started == 0 || nowMs - started < qint64(m_statementTimeoutSeconds) * 1000 + kStallMarginMs)
        return false;
    return cut();
}

bool Database::cut() {
    const std::lock_guard lock(m_socketGuard);
    if (m_sqlite) {
        // The statement under way stops, and one waiting for a lock gives up; the connection stays
        // open for the rollback.
        m_cut = true;
        sqlite3_interrupt(m_sqlite);
        return true;
    }
    if (m_socket < 0)
        return false;
    // The descriptor stays open (libpq closes it); the statement's wait ends at once.
    ::shutdown(m_socket, SHUT_RDWR);
    m_socket = -1;
    m_cut = true;
    return true;
}

void Database::reconnect() {
    closeConnection();
    m_broken = true;
    openConnection();
}

QString Database::withLiterals(const QString& sql, const QVariantList& values,
                               QList<QByteArray>* bytes) const {
    QString text;
    text.reserve(sql.size() + 64 * values.size());
    qsizetype next = 0;
    bool tooFew = false;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?') {
            tooFew = tooFew || next == values.size();
            if (tooFew)
                break;
            if (bytes && values[next].typeId() == QMetaType::QByteArray && !values[next].isNull()) {
                bytes->append(values[next++].toByteArray());
                text += u'$' + QString::number(bytes->size());
                continue;
            }
            QSqlField field(QString(), values[next].metaType());
            field.setValue(values[next++]);
            text += m_db.driver()->formatValue(field);
            continue;
        }
        text += c;
    }
    if (tooFew || next != values.size())
        throw DatabaseError(QStringLiteral("a statement's values do not match its placeholders"));
    return text;
}

QSqlQuery Database::execute(const QString& sql, const QVariantList& values) {
    if (m_broken)
        throw DatabaseUnavailable(QStringLiteral("the connection to the database is broken"), false);
    // Reads and the start of a transaction change nothing, whatever became of them.
    const bool changes = !sql.startsWith(QLatin1String("SELECT")) && !sql.startsWith(QLatin1String("BEGIN"));
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // PostgreSQL prepares no transaction control or schema statements; those never take values.
    // QPSQL sends bound values as literals its driver escapes, in an EXECUTE of a statement it
    // PREPAREs and DEALLOCATEs around it: three round trips for one statement. The same literals,
    // escaped the same way, in the statement itself take one.
    if (values.isEmpty() || m_engine == Engine::postgres) {
        const QString text = values.isEmpty() ? sql : withLiterals(sql, values);
        m_statementStarted = steadyMs();
        const bool done = query.exec(text);
        m_statementStarted = 0;
        m_changeSent = m_changeSent || changes;
        if (!done)
            fail(QStringLiteral("a statement failed: "), query.lastError(), changes);
        return query;
    }
    if (!query.prepare(sql))
        fail(QStringLiteral("a statement was refused: "), query.lastError(), false);
    executePrepared(query, values);
    return query;
}

void Database::executePrepared(QSqlQuery& query, const QVariantList& values) {
    const bool changes = !query.lastQuery().startsWith(QLatin1String("SELECT"));
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    m_statementStarted = steadyMs();
    const bool done = query.exec();
    m_statementStarted = 0;
    m_changeSent = m_changeSent || changes;
    if (!done)
        fail(QStringLiteral("a statement failed: "), query.lastError(), changes);
}

void Database::insertRows(const QString& insertInto, const QList<QVariantList>& rows, int perStatement,
                          const QString& after) {
    if (rows.isEmpty())
        return;
    const auto statement = [&](qsizetype count) {
        QString tuple = QStringLiteral("(?");
        for (qsizetype column = 1; column < rows.first().size(); ++column)
            tuple += QStringLiteral(", ?");
        tuple += u')';
        QString sql = insertInto + tuple;
        for (qsizetype row = 1; row < count; ++row)
            sql += QStringLiteral(", ") + tuple;
        sql += after;
        return sql;
    };
    const auto valuesOf = [&](qsizetype from, qsizetype count) {
        QVariantList values;
        values.reserve(count * rows.first().size());
        for (qsizetype row = from; row < from + count; ++row)
            values += rows[row];
        return values;
    };
    perStatement = qMax(1, perStatement);
    const qsizetype whole = rows.size() / perStatement * perStatement;
    // PostgreSQL takes bound values as literals in the statement anyway (see execute).
    if (m_engine == Engine::postgres) {
        for (qsizetype from = 0; from < rows.size(); from += perStatement) {
            const qsizetype count = qMin<qsizetype>(perStatement, rows.size() - from);
            run(statement(count), valuesOf(from, count));
        }
        return;
    }
    if (m_broken)
        throw DatabaseUnavailable(QStringLiteral("the connection to the database is broken"), false);
    if (whole > 0) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(statement(perStatement)))
            fail(QStringLiteral("a statement was refused: "), query.lastError(), false);
        for (qsizetype from = 0; from < whole; from += perStatement)
            executePrepared(query, valuesOf(from, perStatement));
        query.finish();
    }
    if (whole < rows.size())
        execute(statement(rows.size() - whole), valuesOf(whole, rows.size() - whole)).finish();
}

bool Database::isLockWaitOver(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    // PostgreSQL: 55P03 a lock not had within lock_timeout; 40P01 chosen to end a deadlock, 40001
    // a serialization failure: the transaction was rolled back whole and may simply be tried again.
    if (m_engine == Engine::postgres)
        return state == QLatin1String("55P03") || state == QLatin1String("40P01") ||
               state == QLatin1String("40001");
    // SQLITE_BUSY or SQLITE_LOCKED, also as an extended code.
    bool number = false;
    const int code = state.toInt(&number) & 0xff;
    return number && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

bool Database::isShortage(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    // PostgreSQL: 53000 insufficient resources, 53200 out of memory, 53300 too many connections
    // (53100, a full disk, is told apart).
    if (m_engine == Engine::postgres)
        return state == QLatin1String("53000") || state == QLatin1String("53200") ||
               state == QLatin1String("53300");
    bool number = false;
    const int code = state.toInt(&number);
    if (!number)
        return false;
    if ((code & 0xff) == SQLITE_NOMEM || code == SQLITE_IOERR_NOMEM)
        return true;
    // A file SQLite could not open or use (its journal, a temporary file): a lack only when the
    // system said so, not where the file may never be opened (its folder's rights).
    if ((code & 0xff) != SQLITE_CANTOPEN && (code & 0xff) != SQLITE_IOERR)
        return false;
    const int cause = m_sqlite ? sqlite3_system_errno(m_sqlite) : 0;
    return cause == EMFILE || cause == ENFILE || cause == ENOMEM || cause == EAGAIN;
}

void Database::fail(const QString& what, const QSqlError& error, bool changes) {
    // Every error the PostgreSQL server reports carries its SQLSTATE; the client library's own
    // (the connection closed, no connection) carry none. Class 08 and 57P01-57P03 say the
    // connection is gone or the server is shutting down or starting.
    const QString state = error.nativeErrorCode();
    const bool broke =
        m_engine == Engine::postgres &&
        (state.isEmpty() || state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") ||
         state == QLatin1String("57P02") || state == QLatin1String("57P03"));
    // 57014: the statement ran past its limit and the server cancelled it; the connection is fine.
    if (m_engine == Engine::postgres && state == QLatin1String("57014"))
        throw DatabaseUnavailable(QStringLiteral("a statement took too long: ") + driverMessage(error),
                                  false);
    // Another process held a lock past this connection's wait for it (SQLite's busy wait, or
    // PostgreSQL's lock_timeout when the operator set one), or this transaction lost a deadlock:
    // the database is busy, not broken, and the request may be tried again shortly.
    if (isLockWaitOver(error))
        throw DatabaseUnavailable(QStringLiteral("the database is locked: ") + driverMessage(error), false);
    // SQLITE_FULL, also as an extended code; PostgreSQL's disk_full. SQLite reports a write the
    // system refused for want of room (its log's index growing, a quota) as an I/O error; the system's
    // own error tells.
    bool number = false;
    const int code = state.toInt(&number) & 0xff;
    const int cause =
        m_engine == Engine::sqlite && m_sqlite && number && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN)
            ? sqlite3_system_errno(m_sqlite)
            : 0;
    if ((m_engine == Engine::sqlite && number &&
         (code == SQLITE_FULL || cause == ENOSPC || cause == EDQUOT)) ||
        (m_engine == Engine::postgres && state == QLatin1String("53100"))) {
        // The room found a moment ago no longer stands for the next store.
        m_roomLookedAt = 0;
        throw StorageFull(what + driverMessage(error));
    }
    if (isShortage(error))
        throw ResourceShortage(what + driverMessage(error));
    if (!broke)
        throw DatabaseError(what + driverMessage(error));
    m_broken = true;
    bool cut = false;
    {
        const std::lock_guard lock(m_socketGuard);
        cut = m_cut;
    }
    // Found on a transaction's first statement (BEGIN, or a read on its own) before this work sent
    // any change: nothing it did can have happened. A server that stopped answering is not tried
    // again at once: the work has waited long enough.
    const bool mayRetry = m_depth == 0 && !changes && !m_changeSent && !cut;
    throw DatabaseUnavailable(QStringLiteral("the connection to the database broke: ") + driverMessage(error),
                              mayRetry);
}

int Database::run(const QString& sql, const QVariantList& values) {
    if (m_engine == Engine::postgres && m_postgres && !m_broken &&
        std::any_of(values.begin(), values.end(), [](const QVariant& value) {
            return value.typeId() == QMetaType::QByteArray && !value.isNull();
        }))
        return runWithBinaryBytes(sql, values);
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

QList<QVariantList> Database::preparedRows(const QString& sql, const QVariantList& values) {
    if (m_engine == Engine::sqlite && m_sqlite && !m_broken)
        return sqliteRows(sql, values);
    QList<QVariantList> result;
    for (const QSqlRecord& record : rows(sql, values)) {
        QVariantList row;
        for (int i = 0; i < record.count(); ++i)
            row.append(record.value(i));
        result.append(std::move(row));
    }
    return result;
}

std::optional<QByteArray> Database::bytesValue(const QString& sql, const QVariantList& values) {
    if (m_engine == Engine::postgres && m_postgres && !m_broken)
        return postgresValue(sql, values);
    if (m_engine == Engine::sqlite && m_sqlite && !m_broken)
        return sqliteValue(sql, values);
    const auto found = row(sql, values);
    if (!found)
        return std::nullopt;
    return found->value(0).toByteArray();
}

bool Database::readPart(const QString& table, const QString& column, const QString& where,
                        const QVariantList& values, qint64 offset, QByteArray& into) {
    if (m_engine == Engine::sqlite)
        return blobPart(table, column, where, values, offset, into);
    const qint64 length = into.size();
    return bytesValueInto(QStringLiteral("SELECT substr(%1, %2, %3) FROM %4 WHERE ")
                                  .arg(column)
                                  .arg(offset + 1)
                                  .arg(length)
                                  .arg(table) +
                              where,
                          values, into);
}

bool Database::bytesValueInto(const QString& sql, const QVariantList& values, QByteArray& into) {
    if (m_engine == Engine::sqlite && m_sqlite && !m_broken)
        return sqliteValueInto(sql, values, into);
    if (m_engine == Engine::postgres && m_postgres && !m_broken)
        return postgresValueInto(sql, values, into);
    // The driver's own copy goes at once, and with it what it took of this thread's heap.
    const auto value = bytesValue(sql, values);
    if (!value || value->size() != into.size())
        return false;
    std::memcpy(into.data(), value->constData(), size_t(into.size()));
    return true;
}

void Database::begin(bool exclusive) {
    // Every transaction here writes: taking SQLite's write lock at the start lets a second
    // writer wait its turn instead of failing on a lock upgrade.
    if (m_engine == Engine::sqlite) {
        // Held again for deletes once the disk has room for it (it was given back).
        if (m_room)
            m_room->takeIfRoom();
        run(QStringLiteral("BEGIN IMMEDIATE"));
        m_depth = 1;
        return;
    }
    run(QStringLiteral("BEGIN"));
    m_depth = 1;
    if (!exclusive)
        return;
    // Another instance may hold the lock for as long as its migration takes: the wait has no limit,
    // and the transaction's statements get theirs back once it is held.
    run(QStringLiteral("SET LOCAL statement_timeout = 0"));
    const auto free = row(QStringLiteral("SELECT pg_try_advisory_xact_lock(?)"), {kMigrationLock});
    if (!free || !free->value(0).toBool()) {
        rurezLog(QStringLiteral("waiting for another instance's migration"));
        rows(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLock});
    }
    run(QStringLiteral("SET LOCAL statement_timeout = %1").arg(qint64(m_statementTimeoutSeconds) * 1000));
}

void Database::commit() {
    // Whatever the outcome, the transaction is over: a failed COMMIT ends it too.
    m_depth = 0;
    run(QStringLiteral("COMMIT"));
}

void Database::rollback() {
    m_depth = 0;
    if (m_broken)
        return;
    try {
        run(QStringLiteral("ROLLBACK"));
    } catch (const DatabaseError&) {
        // The transaction is already gone (the connection dropped): nothing left to undo.
    }
}

} // namespace wobblefen::server
