#include "server/storage/Database.h"

#include "core/Log.h"
#include "records/JSONFileStore.h"
#include "server/storage/Migrations.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace wobblefen::server {

namespace {

// Any number shared by every instance of this server; it names the lock that keeps migrations
// from running twice at once on PostgreSQL.
constexpr qint64 kMigrationLock = 0x77626c66;
// The database server cancels a statement past its limit itself; only when it has not done so this
// much later is it taken to have stopped answering.
constexpr qint64 kStallMarginMs = 2000;
// Room a store leaves on the disk: deleting writes a few pages, and more while SQLite is set to
// overwrite what it frees.
constexpr qint64 kStorageReserveBytes = 4 * 1024 * 1024;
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
    JSONFileStore::ensureDirectory(info.absolutePath());
    if (info.exists())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DatabaseError(QStringLiteral("could not create the database file: ") + file.errorString());
}

} // namespace

Database::Database(Engine engine, QString connectionName, int statementTimeoutSeconds, qint64 lockWaitMs)
    : m_engine(engine), m_connectionName(std::move(connectionName)),
      m_statementTimeoutSeconds(statementTimeoutSeconds), m_lockWaitMs(lockWaitMs) {}

Database::~Database() {
    closeConnection();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Database> Database::open(const DatabaseConfig& config) {
    const QString name =
        QStringLiteral("wobblefen-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<Database> database(
        new Database(config.engine, name, config.statementTimeoutSeconds, config.sqliteLockWaitMs));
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
    database->openConnection();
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
    if (m_engine == Engine::postgres) {
        // The driver hands out its libpq connection under the struct's name.
        const QVariant handle = m_db.driver()->handle();
        if (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0) {
            const std::lock_guard lock(m_socketGuard);
            m_cut = false;
            m_postgres = *static_cast<PGconn* const*>(handle.constData());
            m_socket = PQsocket(m_postgres);
        }
        run(QStringLiteral("SET statement_timeout = %1").arg(qint64(m_statementTimeoutSeconds) * 1000));
    }
    if (m_engine == Engine::sqlite) {
        const QVariant handle = m_db.driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            throw DatabaseError(QStringLiteral("the SQLite driver gives no connection handle"));
        {
            const std::lock_guard lock(m_socketGuard);
            m_sqlite = *static_cast<sqlite3* const*>(handle.constData());
            m_cut = false;
        }
        // Other instances on the same file wait for a writer instead of failing at once, until the
        // connection is cut.
        sqlite3_busy_handler(m_sqlite, &Database::waitForLock, this);
        rows(QStringLiteral("PRAGMA journal_mode = WAL"));
        // With the write-ahead log this stays consistent through any crash; only a power loss can
        // undo the last commits. Commits then wait on no disk flush.
        run(QStringLiteral("PRAGMA synchronous = NORMAL"));
        run(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
}

void Database::closeConnection() {
    for (sqlite3_stmt* statement : std::as_const(m_sqliteStatements))
        sqlite3_finalize(statement);
    m_sqliteStatements.clear();
    {
        const std::lock_guard lock(m_socketGuard);
        m_socket = -1;
        m_sqlite = nullptr;
    }
    m_postgres = nullptr;
    m_db.close();
}

int Database::waitForLock(void* self, int count) {
    auto* const db = static_cast<Database*>(self);
    const qint64 now = steadyMs();
    if (count == 0)
        db->m_lockWaitStarted = now;
    const qint64 left = db->m_lockWaitStarted + db->m_lockWaitMs - now;
    {
        const std::lock_guard lock(db->m_socketGuard);
        if (db->m_cut || left <= 0)
            return 0;
    }
    // Short sleeps, so that a cut ends the wait soon after.
    std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(qMin(count + 1, 50), left)));
    return 1;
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
    // SQLITE_FULL, also as an extended code; PostgreSQL's disk_full.
    bool number = false;
    const int code = state.toInt(&number) & 0xff;
    if ((m_engine == Engine::sqlite && number && code == SQLITE_FULL) ||
        (m_engine == Engine::postgres && state == QLatin1String("53100")))
        throw StorageFull(what + driverMessage(error));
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

void Database::ensureRoomFor(qint64 bytes) {
    if (m_engine != Engine::sqlite)
        return;
    struct statvfs disk {};
    const QByteArray folder = QFile::encodeName(QFileInfo(m_db.databaseName()).absolutePath());
    if (::statvfs(folder.constData(), &disk) != 0)
        return;
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    // The bytes go to the write-ahead log first, then into the file, which grows by what its free
    // pages do not hold.
    const auto pages = row(QStringLiteral("PRAGMA freelist_count"));
    const auto pageSize = row(QStringLiteral("PRAGMA page_size"));
    const qint64 reusable =
        pages && pageSize ? pages->value(0).toLongLong() * pageSize->value(0).toLongLong() : 0;
    if (free < bytes + qMax<qint64>(0, bytes - reusable) + kStorageReserveBytes)
        throw StorageFull(QStringLiteral("the disk has no room to store %1 bytes").arg(bytes));
}

bool Database::spareFreedContent() {
    if (m_engine != Engine::sqlite)
        return false;
    const auto mode = row(QStringLiteral("PRAGMA secure_delete"));
    if (!mode || mode->value(0).toInt() != 1)
        return false;
    rows(QStringLiteral("PRAGMA secure_delete = FAST"));
    return true;
}

void Database::overwriteFreedContent() {
    rows(QStringLiteral("PRAGMA secure_delete = ON"));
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

int Database::runWithBinaryBytes(const QString& sql, const QVariantList& values) {
    PGresult* result = executeOnPostgres(sql, values, false);
    const int changed = QByteArray(PQcmdTuples(result)).toInt();
    PQclear(result);
    return changed;
}

std::optional<QByteArray> Database::bytesValue(const QString& sql, const QVariantList& values) {
    if (m_engine != Engine::postgres || !m_postgres || m_broken) {
        const auto found = row(sql, values);
        if (!found)
            return std::nullopt;
        return found->value(0).toByteArray();
    }
    // The driver asks for every value as text: a byte array comes as hexadecimal twice its size,
    // held in the result and then unescaped into a copy. In binary it comes as it is.
    PGresult* result = executeOnPostgres(sql, values, true);
    std::optional<QByteArray> value;
    if (PQntuples(result) > 0)
        value = PQgetisnull(result, 0, 0) ? QByteArray()
                                          : QByteArray(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
    PQclear(result);
    return value;
}

bool Database::readPart(const QString& table, const QString& column, const QString& where,
                        const QVariantList& values, qint64 offset, QByteArray& into) {
    if (m_engine == Engine::sqlite)
        return blobPart(table, column, where, values, offset, into);
    const qint64 length = into.size();
    return bytesValueInto(
        QStringLiteral("SELECT substr(%1, %2, %3) FROM %4 WHERE ").arg(column).arg(offset + 1).arg(length).arg(table) +
            where,
        values, into);
}

bool Database::bytesValueInto(const QString& sql, const QVariantList& values, QByteArray& into) {
    const qint64 length = into.size();
    if (m_engine == Engine::sqlite && m_sqlite && !m_broken)
        return sqliteValueInto(sql, values, into);
    if (m_engine != Engine::postgres || !m_postgres || m_broken) {
        // The driver's own copy goes at once, and with it what it took of this thread's heap.
        const auto value = bytesValue(sql, values);
        if (!value || value->size() != length)
            return false;
        std::memcpy(into.data(), value->constData(), size_t(length));
        return true;
    }
    // Straight out of the result, which goes before the next statement.
    PGresult* result = executeOnPostgres(sql, values, true);
    const bool whole = PQntuples(result) > 0 && !PQgetisnull(result, 0, 0) && PQgetlength(result, 0, 0) == length;
    if (whole)
        std::memcpy(into.data(), PQgetvalue(result, 0, 0), size_t(length));
    PQclear(result);
    return whole;
}

bool Database::sqliteValueInto(const QString& sql, const QVariantList& values, QByteArray& into) {
    // Straight from SQLite's own copy of the value into `into`: through the driver the value would
    // be copied once more, on this thread's heap, and kept with the query until it finished.
    const auto refused = [&](const QString& what) {
        const int code = sqlite3_extended_errcode(m_sqlite);
        const QSqlError error(QString(), QString::fromUtf8(sqlite3_errmsg(m_sqlite)),
                              QSqlError::StatementError, QString::number(code));
        fail(what, error, false);
    };
    // Prepared once per connection: a piece is read many times over.
    sqlite3_stmt* statement = m_sqliteStatements.value(sql);
    if (!statement) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v3(m_sqlite, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                               &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            refused(QStringLiteral("a statement was refused: "));
        }
        m_sqliteStatements.insert(sql, statement);
    }
    // Reset however it ends: a statement left on its row would hold its read of the database open.
    const auto reset = qScopeGuard([statement] {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    });
    for (int i = 0; i < int(values.size()); ++i) {
        const QVariant& value = values[i];
        int bound = SQLITE_OK;
        if (value.isNull()) {
            bound = sqlite3_bind_null(statement, i + 1);
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            bound = sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            bound =
                sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else {
            bound = sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        }
        if (bound != SQLITE_OK)
            refused(QStringLiteral("a statement was refused: "));
    }
    m_statementStarted = steadyMs();
    const int stepped = sqlite3_step(statement);
    m_statementStarted = 0;
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
        refused(QStringLiteral("a statement failed: "));
    const qint64 length = into.size();
    bool whole = false;
    if (stepped == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        const void* value = sqlite3_column_blob(statement, 0);
        whole = sqlite3_column_bytes(statement, 0) == length;
        if (whole && length > 0)
            std::memcpy(into.data(), value, size_t(length));
    }
    return whole;
}

bool Database::blobPart(const QString& table, const QString& column, const QString& where,
                        const QVariantList& values, qint64 offset, QByteArray& into) {
    const QString find = QStringLiteral("SELECT rowid FROM %1 WHERE ").arg(table) + where;
    const auto found = row(find, values);
    if (!found)
        return false;
    const qint64 rowid = found->value(0).toLongLong();
    {
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(m_sqlite, "main", table.toUtf8().constData(), column.toUtf8().constData(),
                              rowid, 0, &blob) != SQLITE_OK) {
            sqlite3_blob_close(blob);
            // The row went meanwhile.
            return false;
        }
        // The blob reader takes offsets and lengths as int.
        const qint64 size = sqlite3_blob_bytes(blob);
        const int read = offset < 0 || offset > size - into.size() || offset > std::numeric_limits<int>::max()
                             ? SQLITE_ERROR
                         : into.isEmpty() ? SQLITE_OK
                                          : sqlite3_blob_read(blob, into.data(), int(into.size()), int(offset));
        sqlite3_blob_close(blob);
        if (read != SQLITE_OK)
            return false;
    }
    // Found again after the read: the row read may have been replaced under the rowid since it was
    // found, and what `where` asks of it is checked of the row as it is now.
    return row(find + QStringLiteral(" AND rowid = ?"), values + QVariantList{rowid}).has_value();
}

PGresult* Database::executeOnPostgres(const QString& sql, const QVariantList& values, bool binaryResult) {
    // The driver writes a byte array into the statement as an escaped literal: a statement of
    // several times its size, held as text twice over while it is built and sent. As a binary
    // parameter the bytes go to the server as they are, from the very buffer the value holds.
    const bool changes = !sql.startsWith(QLatin1String("SELECT"));
    QList<QByteArray> bytes;
    const QByteArray text = withLiterals(sql, values, &bytes).toUtf8();
    const int count = int(bytes.size());
    std::vector<Oid> types(count, 17); // bytea
    std::vector<const char*> data(count);
    std::vector<int> lengths(count);
    const std::vector<int> binary(count, 1);
    for (int i = 0; i < count; ++i) {
        data[i] = bytes[i].constData();
        lengths[i] = int(bytes[i].size());
    }
    m_statementStarted = steadyMs();
    PGresult* result = PQexecParams(m_postgres, text.constData(), count, types.data(), data.data(),
                                    lengths.data(), binary.data(), binaryResult ? 1 : 0);
    m_statementStarted = 0;
    m_changeSent = m_changeSent || changes;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // Without a result (out of memory, the connection gone) the connection tells the error;
        // one the server reports carries its SQLSTATE.
        const QString message =
            QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_postgres));
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const QSqlError error(QString(),
                              message.isEmpty() ? QString::fromUtf8(PQerrorMessage(m_postgres)) : message,
                              QSqlError::StatementError, state ? QString::fromLatin1(state) : QString());
        PQclear(result);
        fail(QStringLiteral("a statement failed: "), error, changes);
    }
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
        rurezLog(QStringLiteral("synced files keep the database's own compression for now"), error.description());
    }
}

} // namespace wobblefen::server
