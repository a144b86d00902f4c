#include "server/routes/SyncRoutes.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "server/base/WorkThreads.h"
#include "server/routes/Answers.h"
#include "server/routes/Router.h"
#include "server/routes/StoredAnswer.h"
#include "server/storage/AccountAccess.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/PiecedFiles.h"
#include "server/storage/StorageFormats.h"
#include "wire/SyncNames.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QCoroFuture>

#include <algorithm>
#include <atomic>
#include <memory>
#include <variant>

namespace wobblefen::server {

namespace {

const QString kUnknownName = QStringLiteral("Not a data file that cloud sync keeps");

// A file stored this recently may well be stored again while it is sent (another device keeps
// storing it): it is read whole in one statement, so that its answer is one version of it whole
// instead of one cut where the next store changed it. A file at rest is sent piece by piece. How
// long ago a file was stored is told on the database's shared clock, since the instance that stored
// it and the one that reads it may disagree on the time by far more than this.
constexpr qint64 kSettlingMs = 2000;
// A file read whole is held until its client has taken nearly all of it: only so many at once (at
// most 16 MiB), so that many clients fetching a file just stored cost no more than pieces would.
// Past them a file goes piece by piece, as one at rest.
constexpr int kMostHeldWhole = 8;
// The largest file hashed on the thread that took its request (some tens of microseconds).
constexpr qsizetype kHashedInPlaceBytes = 64 * 1024;

std::atomic<int>& heldWhole() {
    static std::atomic<int> held{0};
    return held;
}

// One of the places for a file read whole, given back when the last holder lets it go.
struct WholePlace {
    WholePlace() = default;
    WholePlace(const WholePlace&) = delete;
    WholePlace& operator=(const WholePlace&) = delete;
    ~WholePlace() { heldWhole().fetch_sub(1); }

    static std::shared_ptr<WholePlace> take() {
        int held = heldWhole().load();
        while (held < kMostHeldWhole)
            if (heldWhole().compare_exchange_weak(held, held + 1))
                return std::make_shared<WholePlace>();
        return nullptr;
    }
};

// A file read whole, sent as a stream of one piece so that its place is held while it goes out.
class HeldWhole final : public StreamedBody {
public:
    HeldWhole(QByteArray bytes, std::shared_ptr<WholePlace> place)
        : m_bytes(std::move(bytes)), m_place(std::move(place)) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (m_sent)
            m_place.reset();
        if (std::exchange(m_sent, true))
            co_return std::nullopt;
        co_return std::exchange(m_bytes, QByteArray());
    }
    void cancel() override {
        m_bytes = QByteArray();
        m_place.reset();
    }

private:
    QByteArray m_bytes;
    std::shared_ptr<WholePlace> m_place;
    bool m_sent = false;
};

// On SQLite a file larger than one piece is kept in rows of pieces; its own row keeps an empty value
// and its name as bytes rather than text. An older instance asks for a file by its name as text and
// so finds no such row: it answers 404 where it would send the empty value as the file, and lists
// the file in its manifest. Its store of that name adds a row under the name as text, which is then
// the newer file; the row in pieces is left over until swept. Every other file, and every file an
// older instance stored, lies whole in its row under its name as text. (PostgreSQL reads a part of a
// large value out of the slices it stores it in: no pieces there.)
const PiecedFiles& syncPieces() {
    static const PiecedFiles pieces(QStringLiteral("sync_files"), QStringLiteral("sync_file_pieces"),
                                    {QStringLiteral("account_id"), QStringLiteral("name")},
                                    QStringLiteral("length(f.data) = 0"));
    return pieces;
}

bool inPiecesOn(const Database& db) {
    return db.engine() == Database::Engine::sqlite;
}

// The name of a file kept in pieces, as it is stored.
QVariant piecedName(const QString& name) {
    return name.toUtf8();
}

// Whether a file's row was stored in the last kSettlingMs, or ahead of now, as SQL with one value
// (the reading instance's time of day in milliseconds; see DatabaseClock).
QString storedAMomentAgo(const Database& db) {
    return QStringLiteral("(%1 < %2)")
        .arg(db.clock().sinceSql(QStringLiteral("updated_at_ms")))
        .arg(kSettlingMs);
}

// The statement that reads a file whole when it is of one part at most, or whole in its row and
// stored a moment ago (`recentCounts`; else its value is unused): made once per engine and kind, as
// nearly every download of a small file runs it.
QString wholeFileSql(const Database& db, bool recentCounts) {
    const auto make = [&](bool recent) {
        return QStringLiteral("SELECT data FROM sync_files WHERE account_id = ? AND name = ? "
                              "AND length(data) = size AND (size <= ? OR %1)")
            .arg(recent ? storedAMomentAgo(db) : QStringLiteral("(? IS NULL)"));
    };
    if (db.engine() == Database::Engine::sqlite) {
        static const QString sqlite[2] = {make(false), make(true)};
        return sqlite[recentCounts];
    }
    static const QString postgres[2] = {make(false), make(true)};
    return postgres[recentCounts];
}

// A piece is read while the file is the revision (and the moment of its store) its sending began with.
const QString kSameRevision = QStringLiteral("f.revision = ? AND f.updated_at_ms = ? AND length(f.data) = 0");

// Rows in pieces whose name an older instance stored since as text, with their pieces (SQLite):
// all of them, or those of one account.
void sweepShadowed(Database& db, const QString& accountID = QString()) {
    const QString shadowed = QStringLiteral(
        "DELETE FROM sync_files WHERE typeof(name) = 'blob' AND EXISTS (SELECT 1 FROM sync_files t "
        "WHERE t.account_id = sync_files.account_id AND t.name = CAST(sync_files.name AS TEXT))");
    if (accountID.isEmpty())
        db.run(shadowed);
    else
        db.run(shadowed + QStringLiteral(" AND account_id = ?"), {accountID});
}

// Files kept in pieces under their names as text (by a build of this round before its rows took
// their names as bytes) move to their names as bytes, with their pieces (SQLite). Pieces of a
// file stored whole since are swept before.
void renamePieced(Database& db) {
    db.run(QStringLiteral(
        "INSERT INTO sync_files (account_id, name, size, updated_at_ms, data, revision, "
        "shared_clock_offset_ms) SELECT account_id, CAST(name AS BLOB), size, updated_at_ms, data, "
        "revision + 1, shared_clock_offset_ms FROM sync_files "
        "WHERE typeof(name) = 'text' AND length(data) = 0 AND size > 0 ON CONFLICT DO NOTHING"));
    db.run(QStringLiteral(
        "UPDATE sync_file_pieces SET name = CAST(name AS BLOB) WHERE typeof(name) = 'text' AND EXISTS "
        "(SELECT 1 FROM sync_files f WHERE f.account_id = sync_file_pieces.account_id "
        "AND f.name = CAST(sync_file_pieces.name AS BLOB))"));
    db.run(QStringLiteral(
        "DELETE FROM sync_files WHERE typeof(name) = 'text' AND length(data) = 0 AND size > 0"));
}

// Fills `into` with part `index` of a file stored whole in its row while it is the revision `key`
// names: false when it is not.
bool rowPart(Database& db, const QVariantList& key, qint64 index, QByteArray& into) {
    return db.readPart(QStringLiteral("sync_files"), QStringLiteral("data"),
                       QStringLiteral("account_id = ? AND name = ? AND revision = ? AND updated_at_ms = ?"),
                       key, index * kStoredPieceBytes, into);
}

// A file as the manifest lists it; its SHA-256 where one is known for these bytes.
QJsonObject entry(const QString& name, qint64 size, qint64 updatedAtMs, const QString& sha256) {
    QJsonObject entry{{QStringLiteral("name"), name},
                      {QStringLiteral("size"), size},
                      {QStringLiteral("updatedAt"), isoMillisText(updatedAtMs)}};
    if (!sha256.isEmpty())
        entry.insert(QStringLiteral("sha256"), sha256);
    return entry;
}

// The row's digest while the row is still the store it was taken at (an older instance's store
// changes the revision and the moment, and keeps the digest of the bytes it replaced), else NULL.
// On SQLite these columns lie behind the file's bytes in its row, so the listing reads the digest
// the database keeps beside the row from them instead (see the migrations).
const QString kCurrentDigest = QStringLiteral(
    "CASE WHEN sha256_revision = revision AND sha256_updated_at_ms = updated_at_ms THEN sha256 END");

} // namespace

void SyncRoutes::addTo(Router& router) {
    const auto add = [&](const char* method, const char* pattern,
                         QCoro::Task<ServerResponse> (SyncRoutes::*handler)(ServerRequest), qint64 maxBody) {
        router.add(
            Route{QByteArray(method), QString::fromLatin1(pattern),
                  [this, handler](ServerRequest request) { return (this->*handler)(std::move(request)); },
                  maxBody, false, true});
    };
    const qint64 small = m_context.maxBodyBytes;
    add("GET", "/sync/manifest", &SyncRoutes::manifest, small);
    add("GET", "/sync/<name>", &SyncRoutes::download, small);
    add("PUT", "/sync/<name>", &SyncRoutes::upload, SyncNames::kMaxDataFileBytes);
}

QCoro::Task<void> SyncRoutes::sweep() {
    return PiecedFiles::sweepAtStart(m_context.database, syncPieces(),
                                     QStringLiteral("left-over synced file pieces not removed"),
                                     [](Database& db) {
                                         if (!inPiecesOn(db))
                                             return;
                                         sweepShadowed(db);
                                         renamePieced(db);
                                     });
}

QCoro::Task<ServerResponse> SyncRoutes::manifest(ServerRequest request) {
    auto work = m_context.database.read([token = request.bearerToken(),
                                         now = m_context.clock.now()](Database& db) -> ServerResponse {
        const auto account = requestAccount(db, now, token);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return *refusal;
        // A name an older instance stored as text over a file in pieces lists the text row (the
        // newer), not both.
        const QString rows =
            inPiecesOn(db)
                ? QStringLiteral("SELECT CAST(f.name AS TEXT), f.size, f.updated_at_ms, d.sha256 "
                                 "FROM sync_files f LEFT JOIN sync_file_digests d "
                                 "ON d.account_id = f.account_id AND d.name = f.name WHERE f.account_id = ? "
                                 "ORDER BY CAST(f.name AS TEXT), typeof(f.name) = 'blob'")
                : QStringLiteral("SELECT name, size, updated_at_ms, %1 FROM sync_files "
                                 "WHERE account_id = ? ORDER BY name")
                      .arg(kCurrentDigest);
        QJsonArray files;
        QString last;
        for (const QVariantList& row : db.preparedRows(rows, {std::get<QString>(account)})) {
            const QString name = row.value(0).toString();
            if (!files.isEmpty() && name == last)
                continue;
            last = name;
            files.append(
                entry(name, row.value(1).toLongLong(), row.value(2).toLongLong(), row.value(3).toString()));
        }
        return jsonArrayResponse(200, files);
    });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> SyncRoutes::download(ServerRequest request) {
    // The file as it was found: whole, or its key (account and name as stored), revision, the moment
    // of its store, its size, and whether it is in pieces.
    struct Found {
        std::optional<QByteArray> whole;
        // Held while a file larger than one piece, read whole, goes out.
        std::shared_ptr<WholePlace> place;
        QVariantList key;
        QVariantList revision;
        qint64 size = 0;
        bool inPieces = false;
    };
    // Found again when the file is stored anew between its row and its first part.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto work = m_context.database.read(
            [token = request.bearerToken(), now = m_context.clock.now(),
             name = request.parameters.value(0)](Database& db) -> std::variant<ServerResponse, Found> {
                const auto account = requestAccount(db, now, token);
                if (const auto* refusal = std::get_if<ServerResponse>(&account))
                    return *refusal;
                if (!SyncNames::isDataFileName(name))
                    return ServerResponse::error(400, kUnknownName);
                const QString accountID = std::get<QString>(account);
                // With no place for another file read whole, none counts as stored a moment ago.
                std::shared_ptr<WholePlace> place = WholePlace::take();
                const qint64 nowMs = now.toMSecsSinceEpoch();
                // A file of one part at most, or one whole in its row and stored a moment ago, comes whole
                // in one statement.
                if (auto whole = db.bytesValue(wholeFileSql(db, place != nullptr),
                                               {accountID, name, kStoredPieceBytes, nowMs})) {
                    QByteArray bytes = storedBytes(*whole);
                    const bool large = bytes.size() > kStoredPieceBytes;
                    return Found{std::move(bytes), large ? std::move(place) : nullptr};
                }
                // (Never, its value unused, without a place.)
                const QString recent = place ? storedAMomentAgo(db) : QStringLiteral("(? IS NULL)");
                // The row under the name as text first: an older instance stored it after the one in pieces.
                const auto row =
                    inPiecesOn(db)
                        ? db.row(QStringLiteral(
                                     "SELECT name, size, revision, updated_at_ms, CASE WHEN length(data) = 0 "
                                     "AND size > 0 THEN 1 ELSE 0 END, CASE WHEN %1 THEN 1 ELSE 0 END "
                                     "FROM sync_files WHERE account_id = ? AND name IN (?, ?) "
                                     "ORDER BY typeof(name) = 'blob' LIMIT 1")
                                     .arg(recent),
                                 {nowMs, accountID, name, piecedName(name)})
                        : db.row(QStringLiteral(
                                     "SELECT name, size, revision, updated_at_ms, 0, 0 FROM sync_files "
                                     "WHERE account_id = ? AND name = ?"),
                                 {accountID, name});
                if (!row)
                    return ServerResponse::error(404, QStringLiteral("No such file is stored"));
                Found found{std::nullopt,
                            nullptr,
                            {accountID, row->value(0)},
                            {row->value(2).toLongLong(), row->value(3).toLongLong()},
                            row->value(1).toLongLong(),
                            row->value(4).toInt() != 0};
                if (found.inPieces && row->value(5).toInt() != 0) {
                    found.whole =
                        syncPieces().readWhole(db, found.key, found.size, kSameRevision, found.revision);
                    if (found.whole)
                        found.place = std::move(place);
                }
                return found;
            });
        auto result = co_await std::move(work);
        if (auto* refusal = std::get_if<ServerResponse>(&result))
            co_return std::move(*refusal);
        Found& found = std::get<Found>(result);
        if (found.whole && found.place) {
            ServerResponse response =
                bytesResponse(QByteArray(), QByteArrayLiteral("application/octet-stream"));
            response.streamLength = found.whole->size();
            response.stream = std::make_shared<HeldWhole>(std::move(*found.whole), std::move(found.place));
            co_return response;
        }
        if (found.whole)
            co_return bytesResponse(std::move(*found.whole), QByteArrayLiteral("application/octet-stream"));
        auto opening =
            found.inPieces
                ? StoredAnswer::openPieces(m_context.database, syncPieces(), found.key, found.size,
                                           kSameRevision, found.revision,
                                           QByteArrayLiteral("application/octet-stream"))
                : StoredAnswer::open(
                      m_context.database, found.size,
                      [key = found.key + found.revision](Database& db, qint64 index, QByteArray& piece) {
                          return rowPart(db, key, index, piece);
                      },
                      QByteArrayLiteral("application/octet-stream"));
        // Stored anew before any byte went out: the new version is found again, whole as it was
        // stored a moment ago.
        if (auto answer = co_await std::move(opening))
            co_return std::move(*answer);
    }
    co_return ServerResponse::error(404, QStringLiteral("No such file is stored"));
}

QCoro::Task<ServerResponse> SyncRoutes::upload(ServerRequest request) {
    const qint64 quota = m_context.bytesPerAccount;
    const QDateTime now = m_context.clock.now();
    // Hashed before the write begins, so the transaction stays short; a small file here, where that
    // costs less than the hand-over to another thread.
    QString sha256;
    if (request.body.size() <= kHashedInPlaceBytes) {
        sha256 = sha256Hex(request.body);
    } else {
        const Lifetime lifetime = m_context.lifetime;
        auto hashing = m_context.work.run(sha256Hex, request.body);
        sha256 = co_await std::move(hashing);
        if (!lifetime.alive())
            throw ServerStopping();
    }
    auto work = m_context.database.write([token = request.bearerToken(), now,
                                          name = request.parameters.value(0), body = request.body, sha256,
                                          quota](Database& db) -> ServerResponse {
        const auto account = requestAccount(db, now, token);
        if (const auto* refusal = std::get_if<ServerResponse>(&account))
            return *refusal;
        const QString accountID = std::get<QString>(account);
        if (!SyncNames::isDataFileName(name))
            return ServerResponse::error(400, kUnknownName);
        const qint64 size = body.size();
        lockAccount(db, accountID);
        const bool inPieces = inPiecesOn(db);
        // One look at the account's files: the others' sizes, the newest revision of this one in
        // either shape and the latest date it was stored at, and (SQLite) whether this one lies under
        // its name as text and as bytes, and how many names lie in both shapes (an older instance
        // stored over a file in pieces).
        const QString look =
            QStringLiteral("SELECT COALESCE(SUM(CASE WHEN CAST(name AS TEXT) = ? THEN 0 ELSE size END), 0), "
                           "COALESCE(MAX(CASE WHEN CAST(name AS TEXT) = ? THEN revision END), -1), "
                           "MAX(CASE WHEN CAST(name AS TEXT) = ? THEN updated_at_ms END)") +
            (inPieces ? QStringLiteral(", COALESCE(MAX(name = ?), 0), COALESCE(MAX(name = ?), 0), "
                                       "COUNT(*) - COUNT(DISTINCT CAST(name AS TEXT))")
                      : QString()) +
            QStringLiteral(" FROM sync_files WHERE account_id = ?");
        const QVariantList values = inPieces
                                        ? QVariantList{name, name, name, name, piecedName(name), accountID}
                                        : QVariantList{name, name, name, accountID};
        auto stored = db.row(look, values);
        // Files in pieces that an older instance stored over go before the quota is reckoned, so that
        // their pieces never lie outside it; only when there are any, which the look tells.
        if (inPieces && stored && stored->value(5).toLongLong() > 0) {
            sweepShadowed(db, accountID);
            stored = db.row(look, values);
        }
        if ((stored ? stored->value(0).toLongLong() : 0) + size > quota)
            return ServerResponse::error(
                413, QStringLiteral("Cloud sync storage of this account is full (%1 bytes)").arg(quota));
        db.ensureRoomFor(size);
        const qint64 revision = (stored ? stored->value(1).toLongLong() : -1) + 1;
        // A store's date never goes back from the one it replaces, nor equals it, whatever this
        // instance's clock says: a computer takes a file whose date is another than the one it
        // holds, so a store dated alike would never reach it.
        qint64 at = now.toMSecsSinceEpoch();
        if (stored && !stored->value(2).isNull())
            at = std::max(at, stored->value(2).toLongLong() + 1);
        const bool pieces = size > kStoredPieceBytes && inPieces;
        // The row of the other shape goes, with its pieces, where there is one.
        if (inPieces && stored && stored->value(pieces ? 3 : 4).toBool())
            db.run(QStringLiteral("DELETE FROM sync_files WHERE account_id = ? AND name = ?"),
                   {accountID, pieces ? QVariant(name) : piecedName(name)});
        const QVariant storedName = pieces ? piecedName(name) : QVariant(name);
        db.run(QStringLiteral(
                   "INSERT INTO sync_files (account_id, name, size, updated_at_ms, data, revision, "
                   "shared_clock_offset_ms, sha256, sha256_revision, sha256_updated_at_ms) "
                   "VALUES (?, ?, ?, ?, ?, ?, %1 - ?, ?, ?, ?) ON CONFLICT (account_id, name) "
                   "DO UPDATE SET size = excluded.size, updated_at_ms = excluded.updated_at_ms, "
                   "data = excluded.data, revision = excluded.revision, "
                   "shared_clock_offset_ms = excluded.shared_clock_offset_ms, sha256 = excluded.sha256, "
                   "sha256_revision = excluded.sha256_revision, "
                   "sha256_updated_at_ms = excluded.sha256_updated_at_ms")
                   .arg(db.clock().olderBuildMsSql()),
               {accountID, storedName, size, at, storedBytes(pieces ? QByteArray() : body), revision, at,
                sha256, revision, at});
        if (pieces)
            syncPieces().write(db, {accountID, storedName}, body);
        return ServerResponse::json(200, entry(name, size, at, sha256));
    });
    co_return co_await std::move(work);
}

} // namespace wobblefen::server
