#include "server/routes/SyncRoutes.h"

#include "core/Clock.h"
#include "core/SyncNames.h"
#include "server/WobblefenServer.h"
#include "server/memory/StoredAnswer.h"
#include "server/routes/Router.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/Migrations.h"
#include "server/storage/StorageHelpers.h"

#include <QJsonArray>
#include <QJsonObject>

#include <variant>

namespace wobblefen::server {

namespace {

const QString kUnknownName = QStringLiteral("Not a data file that cloud sync keeps");

// A piece of a stored file while it is the revision of account, name, revision and time of its
// store given. On SQLite a file larger than one piece is stored in pieces, its row's value left
// empty; any other file, and every file an older instance stored, lies whole in its row.
const QString kPieceOfTheRevision = QStringLiteral(
    "SELECT p.data FROM sync_file_pieces p JOIN sync_files f ON f.account_id = p.account_id "
    "AND f.name = p.name WHERE p.account_id = ? AND p.name = ? AND p.piece = ? AND f.revision = ? "
    "AND f.updated_at_ms = ? AND length(f.data) = 0");

// Fills `into` with piece `index` of a stored file, read with the file's row in one statement:
// false when the file is no longer the revision `key` names.
bool storedPiece(Database& db, const QVariantList& key, qint64 index, QByteArray& into) {
    return db.bytesValueInto(kPieceOfTheRevision,
                             {key.value(0), key.value(1), index, key.value(2), key.value(3)}, into);
}

// Fills `into` with part `index` of a file stored whole in its row while it is the revision `key`
// names: false when it is not.
bool rowPart(Database& db, const QVariantList& key, qint64 index, QByteArray& into) {
    return db.readPart(QStringLiteral("sync_files"), QStringLiteral("data"),
                       QStringLiteral("account_id = ? AND name = ? AND revision = ? AND updated_at_ms = ?"), key,
                       index * kStoredPieceBytes, into);
}

QJsonObject entry(const QString& name, qint64 size, qint64 updatedAtMs) {
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("size"), size},
                       {QStringLiteral("updatedAt"), isoMillisText(updatedAtMs)}};
}

} // namespace

void SyncRoutes::addTo(Router& router) {
    const auto add = [&](const char* method, const char* pattern,
                         QCoro::Task<ServerResponse> (SyncRoutes::*handler)(ServerRequest), qint64 maxBody) {
        router.add(
            Route{QByteArray(method), QString::fromLatin1(pattern),
                  [this, handler](ServerRequest request) { return (this->*handler)(std::move(request)); },
                  maxBody, false, true});
    };
    const qint64 small = m_server.config().limits.maxBodyBytes;
    add("GET", "/sync/manifest", &SyncRoutes::manifest, small);
    add("GET", "/sync/<name>", &SyncRoutes::download, small);
    add("PUT", "/sync/<name>", &SyncRoutes::upload, SyncNames::kMaxDataFileBytes);
}

QCoro::Task<ServerResponse> SyncRoutes::manifest(ServerRequest request) {
    auto work = m_server.database().read(
        [token = request.bearerToken(), now = m_clock.now()](Database& db) -> ServerResponse {
            const auto account = requestAccount(db, now, token);
            if (const auto* refusal = std::get_if<ServerResponse>(&account))
                return *refusal;
            QJsonArray files;
            for (const QSqlRecord& row :
                 db.rows(QStringLiteral("SELECT name, size, updated_at_ms FROM sync_files "
                                        "WHERE account_id = ? ORDER BY name"),
                         {std::get<QString>(account)})) {
                files.append(
                    entry(row.value(0).toString(), row.value(1).toLongLong(), row.value(2).toLongLong()));
            }
            return jsonArrayResponse(200, files);
        });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> SyncRoutes::download(ServerRequest request) {
    // The file as it was found: whole when it is one part at most, else its key and revision and
    // its size.
    struct Found {
        QByteArray whole;
        QVariantList key;
        qint64 size = 0;
        bool inPieces = false;
    };
    // Found again when the file is stored anew between its row and its first part.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto work = m_server.database().read([token = request.bearerToken(), now = m_clock.now(),
                                              name = request.parameters.value(0)](
                                                 Database& db) -> std::variant<ServerResponse, Found> {
            const auto account = requestAccount(db, now, token);
            if (const auto* refusal = std::get_if<ServerResponse>(&account))
                return *refusal;
            if (!SyncNames::isDataFileName(name))
                return ServerResponse::error(400, kUnknownName);
            // A file of one part at most comes whole, in one statement.
            if (auto whole = db.bytesValue(QStringLiteral("SELECT data FROM sync_files WHERE account_id = ? "
                                                          "AND name = ? AND size <= ?"),
                                           {std::get<QString>(account), name, kStoredPieceBytes}))
                return Found{storedBytes(*whole), {}, whole->size()};
            const auto row =
                db.row(QStringLiteral(
                           "SELECT size, revision, updated_at_ms, CASE WHEN length(data) = 0 THEN 1 ELSE 0 "
                           "END FROM sync_files WHERE account_id = ? AND name = ?"),
                       {std::get<QString>(account), name});
            if (!row)
                return ServerResponse::error(404, QStringLiteral("No such file is stored"));
            return Found{
                {},
                {std::get<QString>(account), name, row->value(1).toLongLong(), row->value(2).toLongLong()},
                row->value(0).toLongLong(),
                row->value(3).toInt() != 0};
        });
        auto result = co_await std::move(work);
        if (auto* refusal = std::get_if<ServerResponse>(&result))
            co_return std::move(*refusal);
        Found& found = std::get<Found>(result);
        if (found.key.isEmpty())
            co_return bytesResponse(std::move(found.whole), QByteArrayLiteral("application/octet-stream"));
        auto opening = StoredAnswer::open(
            m_server.database(), found.size,
            [key = found.key, from = found.inPieces ? storedPiece : rowPart](
                Database& db, qint64 index, QByteArray& piece) { return from(db, key, index, piece); },
            QByteArrayLiteral("application/octet-stream"));
        if (auto answer = co_await std::move(opening))
            co_return std::move(*answer);
    }
    co_return ServerResponse::error(404, QStringLiteral("No such file is stored"));
}

QCoro::Task<ServerResponse> SyncRoutes::upload(ServerRequest request) {
    const qint64 quota = m_server.config().storage.syncBytesPerAccount;
    auto work = m_server.database().write([token = request.bearerToken(), now = m_clock.now(),
                                           name = request.parameters.value(0), body = request.body,
                                           quota](Database& db) -> ServerResponse {
        const auto account = requestAccount(db, now, token);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return *refusal;
        const QString accountID = std::get<QString>(account);
        if (!SyncNames::isDataFileName(name))
            return ServerResponse::error(400, kUnknownName);
        const qint64 size = body.size();
        const qint64 at = now.toMSecsSinceEpoch();
        lockAccount(db, accountID);
        // The account's other files, and whether this one has pieces stored now.
        const auto stored = db.row(
            QStringLiteral("SELECT COALESCE(SUM(size), 0), EXISTS (SELECT 1 FROM sync_file_pieces WHERE "
                           "account_id = ? AND name = ?) FROM sync_files WHERE account_id = ? AND name <> ?"),
            {accountID, name, accountID, name});
        if ((stored ? stored->value(0).toLongLong() : 0) + size > quota)
            return ServerResponse::error(
                413, QStringLiteral("Cloud sync storage of this account is full (%1 bytes)").arg(quota));
        db.ensureRoomFor(size);
        // PostgreSQL reads a part of a large value out of the slices it stores it in; SQLite walks
        // the value from its start for every part, so there a large file goes in pieces.
        const bool pieces = size > kStoredPieceBytes && db.engine() == Database::Engine::sqlite;
        db.run(QStringLiteral(
                   "INSERT INTO sync_files (account_id, name, size, updated_at_ms, data) "
                   "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, name) DO UPDATE SET "
                   "size = excluded.size, updated_at_ms = excluded.updated_at_ms, data = excluded.data, "
                   "revision = sync_files.revision + 1"),
               {accountID, name, size, at, storedBytes(pieces ? QByteArray() : body)});
        // Each piece written over the one stored at its place: a piece of the same size is rewritten
        // where it lies, where removing and adding it would free and take all of its pages anew.
        qint64 count = 0;
        for (qint64 from = 0; pieces && from < size; from += kStoredPieceBytes, ++count) {
            // The body outlives the statement: its bytes are bound where they are.
            db.run(QStringLiteral(
                       "INSERT INTO sync_file_pieces (account_id, name, piece, data) VALUES (?, ?, ?, ?) "
                       "ON CONFLICT (account_id, name, piece) DO UPDATE SET data = excluded.data"),
                   {accountID, name, count,
                    QByteArray::fromRawData(body.constData() + from, qMin(kStoredPieceBytes, size - from))});
        }
        // Then those past the file's end, also those left where an older instance stored the file
        // whole since (it knows no pieces).
        if (stored && stored->value(1).toBool())
            db.run(QStringLiteral(
                       "DELETE FROM sync_file_pieces WHERE account_id = ? AND name = ? AND piece >= ?"),
                   {accountID, name, count});
        return ServerResponse::json(200, entry(name, size, at));
    });
    co_return co_await std::move(work);
}

} // namespace wobblefen::server
