#include "server/storage/Database.h"

#include "server/storage/SqliteBlobReader.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// What a connection does on SQLite alone, past the driver: its set-up, its waits for another
// connection's lock, the room it leaves on the disk, and its reads of byte arrays straight out of
// SQLite.

namespace wobblefen::server {

namespace {

// A look at the disk's room stands in for another this long, while what the stores since may have
// taken leaves at least this much beyond a store's most: so much another process could write
// meanwhile without a store taking the last of the room. A store that finds less looks afresh.
constexpr qint64 kRoomLookMs = 500;
constexpr qint64 kRoomMarginBytes = 64 * 1024 * 1024;

} // namespace

void Database::setUpSqliteLibrary() {
    // Without statistics of its memory, which the server never reads: kept, they take one lock of
    // the whole process for every block SQLite takes or gives back, which the database threads
    // wait on in turn, a few times a statement.
    static const bool once = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(once);
}

void Database::setUpSqlite() {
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
    if (!DatabaseClock::addTo(m_sqlite))
        throw DatabaseError(QStringLiteral("could not set up the database's clock: ") +
                            QString::fromUtf8(sqlite3_errmsg(m_sqlite)));
    rows(QStringLiteral("PRAGMA journal_mode = WAL"));
    // With the write-ahead log this stays consistent through any crash; only a power loss can
    // undo the last commits. Commits then wait on no disk flush.
    run(QStringLiteral("PRAGMA synchronous = NORMAL"));
    run(QStringLiteral("PRAGMA foreign_keys = ON"));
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

void Database::ensureRoomFor(qint64 bytes) {
    if (m_engine != Engine::sqlite)
        return;
    // The room held for deletes is taken back whole before anything is stored (under the write lock,
    // which deletes take too): a delete that gave it up left the disk full. What it grows by counts
    // against the disk's room first, and it grows only for a store the disk has room for.
    const qint64 growth = m_room ? m_room->growthFor(bytes) : 0;
    // The bytes go to the write-ahead log first, then into the file, which grows by what its free
    // pages do not hold: at most twice the bytes.
    const qint64 most = 2 * bytes;
    const qint64 now = steadyMs();
    const bool looked = m_roomLookedAt != 0 && now - m_roomLookedAt < kRoomLookMs &&
                        m_roomLeft - growth - most >= kRoomMarginBytes;
    if (!looked) {
        if (m_folder.isEmpty())
            m_folder = QFile::encodeName(QFileInfo(m_db.databaseName()).absolutePath());
        struct statvfs disk {};
        m_roomLookedAt = 0;
        if (::statvfs(m_folder.constData(), &disk) == 0) {
            const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize) - growth;
            if (free < most) {
                // Close to full: what the file's free pages hold counts.
                const auto pages = row(QStringLiteral("PRAGMA freelist_count"));
                const auto pageSize = row(QStringLiteral("PRAGMA page_size"));
                const qint64 reusable =
                    pages && pageSize ? pages->value(0).toLongLong() * pageSize->value(0).toLongLong() : 0;
                if (free < 0 || free < bytes + qMax<qint64>(0, bytes - reusable))
                    throw StorageFull(QStringLiteral("the disk has no room to store %1 bytes").arg(bytes));
            }
            m_roomLookedAt = now;
            m_roomLeft = free + growth;
        }
    }
    if (m_room && !m_room->holdFor(bytes, m_roomUse)) {
        m_roomLookedAt = 0;
        throw StorageFull(QStringLiteral("the disk has no room to hold for deletes"));
    }
    m_roomLeft -= growth + most;
}

void Database::storeRefused() {
    if (m_room)
        m_room->storeRefused(m_roomUse);
}

bool Database::giveRoomForFreeing() {
    return m_room && m_room->giveForFreeing(m_roomUse);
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

template <typename Take>
void Database::runPrepared(const QString& sql, const QVariantList& values, Take take) {
    const auto refused = [&](const QString& what) {
        const int code = sqlite3_extended_errcode(m_sqlite);
        const QSqlError error(QString(), QString::fromUtf8(sqlite3_errmsg(m_sqlite)),
                              QSqlError::StatementError, QString::number(code));
        fail(what, error, false);
    };
    // Prepared once per connection: a piece is read many times over, and a small file's download
    // is mostly its one statement.
    sqlite3_stmt* statement = m_sqliteStatements.prepared(m_sqlite, sql);
    if (!statement)
        refused(QStringLiteral("a statement was refused: "));
    // Reset however it ends: a statement left on its row would hold its read of the database open.
    const auto reset = qScopeGuard([statement] {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    });
    if (!SqliteStatements::bind(statement, values))
        refused(QStringLiteral("a statement was refused: "));
    for (;;) {
        m_statementStarted = steadyMs();
        const int stepped = sqlite3_step(statement);
        m_statementStarted = 0;
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
            refused(QStringLiteral("a statement failed: "));
        if (stepped != SQLITE_ROW || !take(statement))
            return;
    }
}

QList<QVariantList> Database::sqliteRows(const QString& sql, const QVariantList& values) {
    QList<QVariantList> rows;
    runPrepared(sql, values, [&](sqlite3_stmt* statement) {
        QVariantList row;
        const int columns = sqlite3_column_count(statement);
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER:
                row.append(qint64(sqlite3_column_int64(statement, i)));
                break;
            case SQLITE_FLOAT:
                row.append(sqlite3_column_double(statement, i));
                break;
            case SQLITE_TEXT:
                row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                             sqlite3_column_bytes(statement, i)));
                break;
            case SQLITE_BLOB:
                row.append(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                                      sqlite3_column_bytes(statement, i)));
                break;
            default:
                row.append(QVariant());
            }
        }
        rows.append(std::move(row));
        return true;
    });
    return rows;
}

std::optional<QByteArray> Database::sqliteValue(const QString& sql, const QVariantList& values) {
    std::optional<QByteArray> found;
    runPrepared(sql, values, [&](sqlite3_stmt* statement) {
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL) {
            found = QByteArray();
            return false;
        }
        const void* value = sqlite3_column_blob(statement, 0);
        found = QByteArray(static_cast<const char*>(value), sqlite3_column_bytes(statement, 0));
        return false;
    });
    return found;
}

bool Database::sqliteValueInto(const QString& sql, const QVariantList& values, QByteArray& into) {
    // Straight from SQLite's own copy of the value into `into`: through the driver the value would
    // be copied once more, on this thread's heap, and kept with the query until it finished.
    const qint64 length = into.size();
    bool whole = false;
    runPrepared(sql, values, [&](sqlite3_stmt* statement) {
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            return false;
        const void* value = sqlite3_column_blob(statement, 0);
        whole = sqlite3_column_bytes(statement, 0) == length;
        if (whole && length > 0)
            std::memcpy(into.data(), value, size_t(length));
        return false;
    });
    return whole;
}

bool Database::blobPart(const QString& table, const QString& column, const QString& where,
                        const QVariantList& values, qint64 offset, QByteArray& into) {
    const QString find = QStringLiteral("SELECT rowid FROM %1 WHERE ").arg(table) + where;
    const auto found = row(find, values);
    if (!found)
        return false;
    const qint64 rowid = found->value(0).toLongLong();
    // False also when the row went meanwhile.
    if (!readBlobPart(m_sqlite, table, column, rowid, offset, into))
        return false;
    // Found again after the read: the row read may have been replaced under the rowid since it was
    // found, and what `where` asks of it is checked of the row as it is now.
    return row(find + QStringLiteral(" AND rowid = ?"), values + QVariantList{rowid}).has_value();
}

} // namespace wobblefen::server
