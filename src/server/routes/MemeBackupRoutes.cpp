#include "server/routes/MemeBackupRoutes.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Log.h"
#include "server/base/WorkThreads.h"
#include "server/routes/Answers.h"
#include "server/routes/Router.h"
#include "server/routes/StoredAnswer.h"
#include "server/storage/AccountAccess.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/NameRules.h"
#include "server/storage/PiecedFiles.h"
#include "server/storage/StorageFormats.h"
#include "wire/SyncNames.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QCoroFuture>

#include <algorithm>

namespace wobblefen::server {

namespace {

const QString kMetaFolder = QStringLiteral("_meta");
const QString kMetaFilename = QStringLiteral("folders.json");

struct Listed {
    QString folder;
    QString filename;
    QJsonObject object;
};

QJsonObject fileEntry(const QString& folder, const QString& filename, qint64 bytes, const QString& sha256,
                      qint64 updatedAtMs, bool deleted) {
    QJsonObject entry{{QStringLiteral("folder"), folder},
                      {QStringLiteral("filename"), filename},
                      {QStringLiteral("bytes"), bytes},
                      {QStringLiteral("updatedAt"), isoMillisText(updatedAtMs)},
                      {QStringLiteral("deleted"), deleted}};
    if (!deleted)
        entry.insert(QStringLiteral("sha256"), sha256);
    return entry;
}

// The key of one backed-up file in a statement: account, folder and file name.
const QString kFileKey = QStringLiteral("account_id = ? AND folder = ? AND filename = ?");

// A file larger than one piece is kept in pieces and its row holds no bytes. An older instance may
// store a file whole in its row or, deleting one, leave a tombstone; no row is removed while its
// pieces stay (they go with it).
const PiecedFiles& memePieces() {
    static const PiecedFiles pieces(
        QStringLiteral("meme_backup_files"), QStringLiteral("meme_backup_pieces"),
        {QStringLiteral("account_id"), QStringLiteral("folder"), QStringLiteral("filename")},
        QStringLiteral("f.deleted = 0 AND f.data IS NULL"));
    return pieces;
}

// A piece is read while the file is the one of the hash its sending began with.
const QString kSameFile = QStringLiteral("f.deleted = 0 AND f.sha256 = ?");

// Fills `into` with part `index` of a file stored whole in its row (by an instance of an older
// build): false when the file is no longer the one of that hash.
bool rowPart(Database& db, const QStringList& key, qint64 index, QByteArray& into) {
    return db.readPart(QStringLiteral("meme_backup_files"), QStringLiteral("data"),
                       kFileKey + QStringLiteral(" AND deleted = 0 AND sha256 = ? AND data IS NOT NULL"),
                       {key.value(0), key.value(1), key.value(2), key.value(3)}, index * kStoredPieceBytes,
                       into);
}

} // namespace

QCoro::Task<void> MemeBackupRoutes::dropOrphanPieces() {
    return PiecedFiles::sweepAtStart(m_context.database, memePieces(),
                                     QStringLiteral("orphan meme pieces not removed"));
}

void MemeBackupRoutes::dropOrphanPiecesOf(QVariantList key) {
    m_context.database.post(QStringLiteral("orphan meme pieces not removed"),
                            [key](Database& db) { memePieces().sweep(db, key); });
}

std::optional<QString> MemeBackupRoutes::nameProblem(const QString& folder, const QString& filename) {
    if (!isPlainName(folder))
        return QStringLiteral("This folder name can't be backed up");
    if (!isPlainName(filename))
        return QStringLiteral("This file name can't be backed up");
    if (folder.compare(QStringLiteral("Community"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Community memes are not backed up");
    if (folder == kMetaFolder && filename != kMetaFilename)
        return QStringLiteral("The _meta folder holds only folders.json");
    return std::nullopt;
}

void MemeBackupRoutes::addTo(Router& router) {
    const auto add = [&](const char* method, const char* pattern,
                         QCoro::Task<ServerResponse> (MemeBackupRoutes::*handler)(ServerRequest),
                         qint64 maxBody) {
        router.add(
            Route{QByteArray(method), QString::fromLatin1(pattern),
                  [this, handler](ServerRequest request) { return (this->*handler)(std::move(request)); },
                  maxBody, false, true});
    };
    const qint64 small = m_context.maxBodyBytes;
    add("GET", "/sync/memes/manifest", &MemeBackupRoutes::manifest, small);
    add("GET", "/sync/memes/<folder>/<filename>", &MemeBackupRoutes::download, small);
    add("PUT", "/sync/memes/<folder>/<filename>", &MemeBackupRoutes::upload, SyncNames::kMaxMemeFileBytes);
    add("DELETE", "/sync/memes/<folder>/<filename>", &MemeBackupRoutes::remove, small);
}

std::variant<QString, ServerResponse> MemeBackupRoutes::allowedAccount(Database& db, const QDateTime& now,
                                                                       const std::optional<QString>& token,
                                                                       const QStringList& names) {
    auto account = requestAccount(db, now, token);
    if (std::holds_alternative<ServerResponse>(account))
        return account;
    const auto row = db.row(QStringLiteral("SELECT meme_backup_off FROM accounts WHERE id = ?"),
                            {std::get<QString>(account)});
    if (row && row->value(0).toInt() != 0)
        return ServerResponse::error(403, QStringLiteral("Meme backup is switched off for this account"));
    if (!names.isEmpty()) {
        if (const auto problem = nameProblem(names.value(0), names.value(1)))
            return ServerResponse::error(400, *problem);
    }
    return account;
}

QCoro::Task<ServerResponse> MemeBackupRoutes::manifest(ServerRequest request) {
    auto work = m_context.database.read(
        [token = request.bearerToken(), now = m_context.clock.now()](Database& db) -> ServerResponse {
            const auto account = allowedAccount(db, now, token, {});
            if (const auto* refusal = std::get_if<ServerResponse>(&account))
                return *refusal;
            QList<Listed> listed;
            for (const QSqlRecord& row :
                 db.rows(QStringLiteral("SELECT folder, filename, bytes, sha256, updated_at_ms, deleted "
                                        "FROM meme_backup_files WHERE account_id = ?"),
                         {std::get<QString>(account)})) {
                const QString folder = row.value(0).toString();
                const QString filename = row.value(1).toString();
                listed.append({folder, filename,
                               fileEntry(folder, filename, row.value(2).toLongLong(), row.value(3).toString(),
                                         row.value(4).toLongLong(), row.value(5).toInt() != 0)});
            }
            // In key order whatever the database's collation.
            std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
                return a.folder != b.folder ? a.folder < b.folder : a.filename < b.filename;
            });
            QJsonArray files;
            for (const Listed& entry : std::as_const(listed))
                files.append(entry.object);
            return ServerResponse::json(200, QJsonObject{{QStringLiteral("files"), files}});
        });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> MemeBackupRoutes::download(ServerRequest request) {
    // A live file: its key (account, folder, name, hash), size, its bytes when they came with its row,
    // and else where they are.
    struct Live {
        QStringList key;
        qint64 size = 0;
        std::optional<QByteArray> whole;
        bool inPieces = false;
    };
    // What was found, and the file's key when it has pieces that belong to no live file in pieces.
    struct Found {
        std::variant<ServerResponse, Live> answer;
        QVariantList orphansOf;
    };
    auto work = m_context.database.read([token = request.bearerToken(), now = m_context.clock.now(),
                                         names = request.parameters](Database& db) -> Found {
        const auto account = allowedAccount(db, now, token, names);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return {*refusal};
        const QVariantList key{std::get<QString>(account), names.value(0), names.value(1)};
        // A file larger than one piece is stored in pieces and has no bytes in its row. One whose
        // bytes are in its row is sent from there whatever its size: an instance of an older build
        // that shares the database stores every file whole in its row.
        // The bytes of a file of one piece at most come with its row.
        const auto row = db.row(QStringLiteral("SELECT bytes, sha256, data IS NULL, deleted, ") +
                                    memePieces().hasPieces() +
                                    QStringLiteral(", CASE WHEN length(data) <= %1 THEN data END FROM "
                                                   "meme_backup_files WHERE ")
                                        .arg(kStoredPieceBytes) +
                                    kFileKey,
                                key + key);
        const bool live = row && row->value(3).toInt() == 0;
        const bool inPieces = live && row->value(2).toBool() && row->value(0).toLongLong() > 0;
        const QVariantList orphansOf = row && !inPieces && row->value(4).toBool() ? key : QVariantList();
        if (!live)
            return {ServerResponse::error(404, QStringLiteral("No such file is backed up")), orphansOf};
        Live file{{std::get<QString>(account), names.value(0), names.value(1), row->value(1).toString()},
                  row->value(0).toLongLong(),
                  std::nullopt,
                  inPieces};
        if (!inPieces && !row->value(5).isNull())
            file.whole = storedBytes(row->value(5).toByteArray());
        return {std::move(file), orphansOf};
    });
    Found result = co_await std::move(work);
    // Found by a read, removed by a write of its own that checks again.
    if (!result.orphansOf.isEmpty())
        dropOrphanPiecesOf(std::move(result.orphansOf));
    if (auto* refusal = std::get_if<ServerResponse>(&result.answer))
        co_return std::move(*refusal);
    Live& file = std::get<Live>(result.answer);
    if (file.size == 0 || file.whole)
        co_return bytesResponse(file.whole.value_or(QByteArray()),
                                QByteArrayLiteral("application/octet-stream"));
    auto opening = file.inPieces
                       ? StoredAnswer::openPieces(m_context.database, memePieces(),
                                                  {file.key.value(0), file.key.value(1), file.key.value(2)},
                                                  file.size, kSameFile, {file.key.value(3)},
                                                  QByteArrayLiteral("application/octet-stream"))
                       : StoredAnswer::open(
                             m_context.database, file.size,
                             [key = file.key](Database& db, qint64 index, QByteArray& piece) {
                                 return rowPart(db, key, index, piece);
                             },
                             QByteArrayLiteral("application/octet-stream"));
    // Replaced or deleted between its row and its first part.
    co_return (co_await std::move(opening))
        .value_or(ServerResponse::error(404, QStringLiteral("No such file is backed up")));
}

QCoro::Task<ServerResponse> MemeBackupRoutes::upload(ServerRequest request) {
    const QDateTime now = m_context.clock.now();
    const qint64 filesQuota = m_context.filesPerAccount;
    const qint64 bytesQuota = m_context.bytesPerAccount;
    // Hashed before the write begins, so the transaction stays short.
    const Lifetime lifetime = m_context.lifetime;
    auto hashing = m_context.work.run(sha256Hex, request.body);
    const QString sha256 = co_await std::move(hashing);
    if (!lifetime.alive())
        throw ServerStopping();
    auto work = m_context.database.write([token = request.bearerToken(), now, names = request.parameters,
                                          body = request.body, sha256, filesQuota,
                                          bytesQuota](Database& db) -> ServerResponse {
        const auto account = allowedAccount(db, now, token, names);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return *refusal;
        const QString accountID = std::get<QString>(account);
        const QString folder = names.value(0);
        const QString filename = names.value(1);
        const qint64 bytes = body.size();
        const qint64 at = now.toMSecsSinceEpoch();
        lockAccount(db, accountID);
        // The account's other live files, and whether this one has pieces stored now.
        const auto stored =
            db.row(QStringLiteral(
                       "SELECT COALESCE(SUM(CASE WHEN folder = ? AND filename = ? THEN 0 ELSE 1 END), 0), "
                       "COALESCE(SUM(CASE WHEN folder = ? AND filename = ? THEN 0 ELSE bytes END), 0), ") +
                       memePieces().hasPieces() +
                       QStringLiteral(" FROM meme_backup_files WHERE account_id = ? AND deleted = 0"),
                   {folder, filename, folder, filename, accountID, folder, filename, accountID});
        const qint64 files = stored ? stored->value(0).toLongLong() : 0;
        const qint64 total = stored ? stored->value(1).toLongLong() : 0;
        const bool hadPieces = stored && stored->value(2).toBool();
        if (files + 1 > filesQuota)
            return ServerResponse::error(
                413, QStringLiteral("Meme backup of this account is full (%1 files)").arg(filesQuota));
        if (total + bytes > bytesQuota)
            return ServerResponse::error(
                413, QStringLiteral("Meme backup of this account is full (%1 bytes)").arg(bytesQuota));
        db.ensureRoomFor(bytes);
        const bool pieces = bytes > kStoredPieceBytes;
        db.run(QStringLiteral("INSERT INTO meme_backup_files "
                              "(account_id, folder, filename, bytes, sha256, updated_at_ms, deleted, data) "
                              "VALUES (?, ?, ?, ?, ?, ?, 0, ?) "
                              "ON CONFLICT (account_id, folder, filename) DO UPDATE SET "
                              "bytes = excluded.bytes, sha256 = excluded.sha256, "
                              "updated_at_ms = excluded.updated_at_ms, deleted = 0, data = excluded.data"),
               {accountID, folder, filename, bytes, sha256, at,
                pieces ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(storedBytes(body))});
        const QVariantList key{accountID, folder, filename};
        if (pieces)
            memePieces().write(db, key, body);
        // Also those of a file an older instance replaced or deleted since (it knows no pieces).
        else if (hadPieces)
            memePieces().drop(db, key);
        return ServerResponse::json(200, fileEntry(folder, filename, bytes, sha256, at, false));
    });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> MemeBackupRoutes::remove(ServerRequest request) {
    // Frees room: on a full disk it may have what is held for that.
    auto work =
        m_context.database.writeFreeingRoom([token = request.bearerToken(), now = m_context.clock.now(),
                                             names = request.parameters](Database& db) -> ServerResponse {
            const auto account = allowedAccount(db, now, token, names);
            if (const auto* refusal = std::get_if<ServerResponse>(&account))
                return *refusal;
            const QVariantList key{std::get<QString>(account), names.value(0), names.value(1)};
            // A tombstone stays a tombstone (its time unchanged); a live file becomes one.
            const auto row = db.row(QStringLiteral("SELECT deleted, ") + memePieces().hasPieces() +
                                        QStringLiteral(" FROM meme_backup_files WHERE ") + kFileKey,
                                    key + key);
            if (!row)
                return ServerResponse::error(404, QStringLiteral("No such file is backed up"));
            if (row->value(0).toInt() == 0) {
                db.run(QStringLiteral("UPDATE meme_backup_files SET deleted = 1, bytes = 0, sha256 = NULL, "
                                      "data = NULL, updated_at_ms = ? WHERE ") +
                           kFileKey,
                       QVariantList{now.toMSecsSinceEpoch()} + key);
            }
            // Also those an older instance left when it replaced or deleted the file (it knows no pieces).
            if (row->value(1).toBool())
                memePieces().drop(db, key);
            return ServerResponse::json(200, QJsonObject{{QStringLiteral("deleted"), true}});
        });
    co_return co_await std::move(work);
}

} // namespace wobblefen::server
