// Backed-up memes larger than a piece are stored as rows of pieces and sent
// piece by piece. Over real sockets on 127.0.0.1: every size around the pieces'
// edges comes whole, a download whose file is replaced or deleted under it is
// cut and never mixes two files, downloads stay whole while many uploads grow
// the database and it is checkpointed, memes stored whole in their rows by the
// build before are cut into pieces when the schema is brought up to date, and
// those an instance of the build before still stores whole in their rows after
// that come whole too. Every layout a large file is sent from in parts (a meme
// in pieces, a meme an older instance stored whole in its row, a synced file)
// cuts a download whose file is replaced or deleted under it.
#include "PlainClient.h"
#include "StorageHelpers.h"

#include "server/storage/Migrations.h"
#include "server/storage/PiecedFiles.h"
#include "server/storage/StorageFormats.h"
#include "wire/SyncNames.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr qint64 kPiece = server::kStoredPieceBytes;
constexpr qint64 kLargest = SyncNames::kMaxMemeFileBytes;
// A whole meme goes through the server in a second or two, and in up to ten on
// a busy machine.
constexpr int kWaitMs = 60000;

// Bytes that do not compress, as a picture's, different for each seed.
QByteArray picture(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : bytes)
        c = char(random.generate());
    return bytes;
}

// The rows of pieces a file of `size` bytes is stored as (none when its row
// holds it whole).
qint64 piecesFor(qint64 size) {
    return size > kPiece ? (size + kPiece - 1) / kPiece : 0;
}

// What came after the head of an answer, and its status.
struct Received {
    int status = 0;
    QByteArray body;
};

Received split(const QByteArray& bytes) {
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.1 ") || headEnd < 0)
        return {};
    return {bytes.mid(9, 3).toInt(), bytes.mid(headEnd + 4)};
}

// The older build's store of a synced file, statement for statement: the account's lock, the look
// at its other files for the quota, and the file whole in its row whatever its size, dated `atMs` by
// its clock. It knows nothing of revisions and leaves the row's as it was.
void storeSyncAsAnOlderInstance(server::Database& db, const QString& account, const QString& name,
                                const QByteArray& bytes, qint64 atMs = 2000) {
    db.run(QStringLiteral("UPDATE accounts SET meme_backup_off = meme_backup_off WHERE id = ?"), {account});
    db.row(QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM sync_files WHERE account_id = ? AND name <> ?"),
           {account, name});
    db.run(QStringLiteral("INSERT INTO sync_files (account_id, name, size, updated_at_ms, data) "
                          "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, name) DO UPDATE SET "
                          "size = excluded.size, updated_at_ms = excluded.updated_at_ms, data = excluded.data"),
           {account, name, bytes.size(), atMs, server::storedBytes(bytes)});
}

class StoredPiecesTest : public ::testing::Test {
protected:
    explicit StoredPiecesTest(std::function<void(server::ServerConfig&)> adjust = {})
        : backend(BackendServer::Options{std::move(adjust)}) {}

    quint16 port() { return backend.server().port(); }
    QByteArray path(const QString& name) const { return "/v1/sync/memes/Cats/" + name.toUtf8(); }
    QByteArray getRequest(const QString& name) const {
        return "GET " + path(name) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
               "\r\nConnection: close\r\n\r\n";
    }
    QByteArray putRequest(const QString& name, const QByteArray& bytes) const {
        return "PUT " + path(name) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
               "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
    }
    int put(const QString& name, const QByteArray& bytes) {
        return rawRequest(port(), "PUT", path(name), account.bearer(), bytes, kWaitMs).status;
    }
    RawReply get(const QString& name) {
        return rawRequest(port(), "GET", path(name), account.bearer(), {}, kWaitMs);
    }
    int del(const QString& name) {
        return rawRequest(port(), "DELETE", path(name), account.bearer(), {}, kWaitMs).status;
    }
    QByteArray syncPath(const QString& name) const { return "/v1/sync/" + name.toUtf8(); }
    // A synced file's rows of pieces, and the length of the values in its rows (under its name as
    // text or as bytes).
    std::pair<qint64, qint64> syncStored(const QString& name) {
        const auto row = backend.connection().row(
            QStringLiteral(
                "SELECT (SELECT COUNT(*) FROM sync_file_pieces WHERE account_id = ? AND CAST(name AS TEXT) = "
                "?), "
                "(SELECT SUM(length(data)) FROM sync_files WHERE account_id = ? AND CAST(name AS TEXT) = ?)"),
            {account.id, name, account.id, name});
        return {row->value(0).toLongLong(), row->value(1).toLongLong()};
    }
    qint64 storedPieces(const QString& name) {
        return backend.connection()
            .row(QStringLiteral("SELECT COUNT(*) FROM meme_backup_pieces WHERE "
                                "account_id = ? AND "
                                "folder = 'Cats' AND filename = ?"),
                 {account.id, name})
            ->value(0)
            .toLongLong();
    }

    // Synced files stored so far count as long at rest, by the server's clock and the database's.
    void settleSyncedFiles() {
        backend.clock().advance(5);
        backend.connection().run(
            QStringLiteral("UPDATE sync_files SET shared_clock_offset_ms = shared_clock_offset_ms - 60000"));
    }

    BackendServer backend;
    TestAccount account = makeAccount(backend, QStringLiteral("subject-pieces"));
};

TEST_F(StoredPiecesTest, AMemeComesWholeAtEverySizeAroundItsPieces) {
    const QList<qint64> sizes{0,
                              1,
                              kPiece - 1,
                              kPiece,
                              kPiece + 1,
                              2 * kPiece,
                              2 * kPiece + 1,
                              5 * kPiece - 3,
                              8 * kPiece + 1,
                              kLargest};
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const QString name = QStringLiteral("s%1.png").arg(i);
        const QByteArray meme = picture(sizes[i], quint32(i + 1));
        ASSERT_EQ(put(name, meme), 200);
        const RawReply got = get(name);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == meme) << got.body.size() << " bytes";
        EXPECT_EQ(storedPieces(name), piecesFor(sizes[i]));
    }
    // Replaced by a smaller file, then a larger one, then deleted: nothing of the one before is left.
    const QString name = QStringLiteral("s%1.png").arg(sizes.size() - 1);
    for (const qint64 size : {kPiece + 1, 3 * kPiece}) {
        SCOPED_TRACE(size);
        const QByteArray meme = picture(size, quint32(size));
        ASSERT_EQ(put(name, meme), 200);
        EXPECT_TRUE(get(name).body == meme);
        EXPECT_EQ(storedPieces(name), piecesFor(size));
    }
    ASSERT_EQ(del(name), 200);
    EXPECT_EQ(storedPieces(name), 0);
    EXPECT_EQ(get(name).status, 404);
}

TEST_F(StoredPiecesTest, ADownloadWhoseFileIsReplacedOrDeletedIsCutAndNeverMixesTwoFiles) {
    struct Case {
        const char* what;
        QByteArray replacement;
        bool deleted = false;
    };
    const QList<Case> cases{
        {"replaced by another of the same size", picture(kLargest, 2)},
        {"replaced by a smaller one", picture(3 * kPiece + 5, 3)},
        {"deleted", QByteArray(), true},
    };
    const QByteArray first = picture(kLargest, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(put(QStringLiteral("big.png"), first), 200);
        // A small receive buffer keeps most of the file in the server until it is
        // read.
        PlainClient reader(port(), "127.0.0.1", 16 * 1024);
        reader.sendAll(getRequest(QStringLiteral("big.png")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                reader.receive(16 * 1024);
                return split(reader.received).body.size() > kPiece;
            },
            kWaitMs));
        if (c.deleted)
            ASSERT_EQ(del(QStringLiteral("big.png")), 200);
        else
            ASSERT_EQ(put(QStringLiteral("big.png"), c.replacement), 200);
        EXPECT_TRUE(reader.receiveToEnd(kWaitMs));
        const Received got = split(reader.received);
        EXPECT_EQ(got.status, 200);
        EXPECT_LT(got.body.size(), first.size());
        EXPECT_TRUE(got.body == first.left(got.body.size())) << "mixed after " << got.body.size() << " bytes";
        // Asked again, the file as it is now.
        const RawReply again = get(QStringLiteral("big.png"));
        if (c.deleted) {
            EXPECT_EQ(again.status, 404);
        } else {
            EXPECT_EQ(again.status, 200);
            EXPECT_TRUE(again.body == c.replacement);
        }
    }
}

TEST_F(StoredPiecesTest, DownloadsStayWholeWhileManyUploadsGrowTheDatabaseAndItIsCheckpointed) {
    const QByteArray kept = picture(kLargest, 7);
    ASSERT_EQ(put(QStringLiteral("kept.png"), kept), 200);
    constexpr int kWriters = 12;
    constexpr int kReaders = 6;
    constexpr int kDownloadsEach = 3;
    struct Writer {
        QByteArray request;
        QByteArray meme;
        std::unique_ptr<PlainClient> client;
        qint64 sent = 0;
    };
    std::vector<Writer> writers;
    for (int i = 0; i < kWriters; ++i) {
        Writer writer;
        writer.meme = picture(3 * 1024 * 1024 + i * 64 * 1024 + 17, quint32(100 + i));
        writer.request = putRequest(QStringLiteral("w%1.png").arg(i), writer.meme);
        writer.client = std::make_unique<PlainClient>(port());
        writers.push_back(std::move(writer));
    }
    struct Reader {
        std::unique_ptr<PlainClient> client;
        int whole = 0;
        int broken = 0;
    };
    std::vector<Reader> readers(kReaders);
    const bool sqlite = !TestDatabase::usesPostgres();
    int checkpoints = 0;
    QElapsedTimer sinceCheckpoint;
    sinceCheckpoint.start();
    // The writers' sockets are the test's own: they are fed at least every few milliseconds.
    const bool done = runEventsUntil(
        [&] {
            bool writing = false;
            for (Writer& writer : writers) {
                if (writer.sent < writer.request.size())
                    writer.sent += writer.client->send(QByteArrayView(writer.request).sliced(writer.sent));
                writer.client->receive();
                writing = writing || split(writer.client->received).status == 0;
            }
            bool reading = false;
            for (Reader& reader : readers) {
                if (!reader.client) {
                    reader.client = std::make_unique<PlainClient>(port());
                    reader.client->sendAll(getRequest(QStringLiteral("kept.png")));
                }
                if (!reader.client->receive()) {
                    const Received got = split(reader.client->received);
                    ++(got.status == 200 && got.body == kept ? reader.whole : reader.broken);
                    reader.client.reset();
                }
                reading = reading || reader.whole + reader.broken < kDownloadsEach;
            }
            // Pages of the log are copied into the file as far as no reader still
            // needs them.
            if (sqlite && writing && sinceCheckpoint.elapsed() >= 10) {
                backend.connection().rows(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                ++checkpoints;
                sinceCheckpoint.start();
            }
            return !writing && !reading;
        },
        // Short of CTest's limit, so that a slow run still says what it got.
        100000, 5);
    ASSERT_TRUE(done);
    for (const Reader& reader : readers) {
        EXPECT_GE(reader.whole, kDownloadsEach);
        EXPECT_EQ(reader.broken, 0);
    }
    for (int i = 0; i < kWriters; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(split(writers[size_t(i)].client->received).status, 200);
        EXPECT_TRUE(get(QStringLiteral("w%1.png").arg(i)).body == writers[size_t(i)].meme);
    }
    if (sqlite)
        EXPECT_GT(checkpoints, 0);
}

// On SQLite a synced file larger than a piece is stored in pieces, its row's
// value left empty (on PostgreSQL whole in its row); one an older instance
// stores lies whole in its row whatever its size, also over a file in pieces.
// Each comes whole, and the next store in today's layout leaves nothing of the
// one before.
TEST_F(StoredPiecesTest, ASyncedFileComesWholeInEitherLayoutAndAStoreLeavesNothingOfTheOneBefore) {
    const qint64 largest = SyncNames::kMaxDataFileBytes;
    struct Case {
        qint64 size;
        bool byAnOlderInstance;
    };
    // One name through all of them, so that each store replaces the one before in the other layout too;
    // this build's own stores also replace its own with as many pieces, fewer and more.
    const QList<Case> cases{{1, false},
                            {kPiece - 1, false},
                            {kPiece, false},
                            {kPiece + 1, false},
                            {largest, false},
                            {largest, false},
                            {3 * kPiece - 5, false},
                            {5 * kPiece, false},
                            {kPiece + 1, true},
                            {2 * kPiece - 1, false},
                            {largest, true},
                            {largest - 3, true},
                            {kPiece, false},
                            {largest, false},
                            {1, true},
                            {3 * kPiece, false}};
    const QString name = QStringLiteral("memory.json");
    const bool sqlite = backend.connection().engine() == server::Database::Engine::sqlite;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message()
                     << c.size << (c.byAnOlderInstance ? " bytes by an older instance" : " bytes"));
        const QByteArray bytes = picture(c.size, quint32(60 + i));
        if (c.byAnOlderInstance)
            storeSyncAsAnOlderInstance(backend.connection(), account.id, name, bytes);
        else
            ASSERT_EQ(rawRequest(port(), "PUT", syncPath(name), account.bearer(), bytes, kWaitMs).status,
                      200);
        // Just stored it comes in one read, later piece by piece.
        for (const bool settled : {false, true}) {
            SCOPED_TRACE(settled ? "settled" : "just stored");
            if (settled)
                settleSyncedFiles();
            const RawReply got = rawRequest(port(), "GET", syncPath(name), account.bearer(), {}, kWaitMs);
            EXPECT_EQ(got.status, 200);
            EXPECT_TRUE(got.body == bytes) << got.body.size() << " bytes";
        }
        const auto [pieces, inRow] = syncStored(name);
        const bool inPieces = !c.byAnOlderInstance && sqlite && c.size > kPiece;
        EXPECT_EQ(inRow, inPieces ? 0 : c.size);
        // An older instance leaves the pieces it does not know of; they are not read.
        if (!c.byAnOlderInstance)
            EXPECT_EQ(pieces, inPieces ? piecesFor(c.size) : 0);
    }
    // They go with their account.
    backend.connection().run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {account.id});
    EXPECT_EQ(syncStored(name).first, 0);
}

// ---- memes stored whole by the build before
// ---------------------------------------------------

const QString kOldAccount = QStringLiteral("old-account");

// The sizes of the memes stored whole in their rows; 0 stands for a deleted
// file (its tombstone).
const QList<qint64> kOldSizes{1, 5, kPiece, kPiece + 1, 3 * kPiece + 7, kLargest, 0};

QString oldName(qsizetype i) {
    return QStringLiteral("old%1.png").arg(i);
}

// The synced files stored whole in their rows, by name.
const QList<std::pair<QString, qint64>> kOldSyncFiles{
    {QStringLiteral("settings.json"), 1},
    {QStringLiteral("memory.json"), kPiece},
    {QStringLiteral("context.json"), kPiece + 1},
    {QStringLiteral("rules.json"), SyncNames::kMaxDataFileBytes}};

// A database at the schema of the build before (version 3), holding an
// account's memes whole in their rows, as that build stored them.
void storeAsTheBuildBefore(const server::DatabaseConfig& config) {
    const std::unique_ptr<server::Database> db = server::Database::open(config);
    db->run(QStringLiteral("CREATE TABLE schema_migrations (version INTEGER "
                           "PRIMARY KEY, applied_at BIGINT "
                           "NOT NULL)"));
    for (const server::Migration& step : server::migrations()) {
        if (step.version > 3)
            break;
        for (const QString& statement : step.statements)
            db->run(statement);
        db->run(QStringLiteral("INSERT INTO schema_migrations (version, "
                               "applied_at) VALUES (?, 0)"),
                {step.version});
    }
    db->run(QStringLiteral("INSERT INTO accounts (id, created_at) VALUES (?, 0)"), {kOldAccount});
    for (qsizetype i = 0; i < kOldSizes.size(); ++i) {
        const bool deleted = kOldSizes[i] == 0;
        const QByteArray meme = picture(kOldSizes[i], quint32(500 + i));
        const QVariant hash = deleted ? QVariant() : QVariant(server::sha256Hex(meme));
        db->run(QStringLiteral("INSERT INTO meme_backup_files (account_id, folder, "
                               "filename, bytes, sha256, "
                               "updated_at_ms, deleted, data) VALUES (?, 'Cats', "
                               "?, ?, ?, 1000, ?, ?)"),
                {kOldAccount, oldName(i), kOldSizes[i], hash, deleted ? 1 : 0,
                 deleted ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(meme)});
    }
    for (qsizetype i = 0; i < kOldSyncFiles.size(); ++i) {
        db->run(QStringLiteral("INSERT INTO sync_files (account_id, name, size, updated_at_ms, data) "
                               "VALUES (?, ?, ?, 1000, ?)"),
                {kOldAccount, kOldSyncFiles[i].first, kOldSyncFiles[i].second,
                 picture(kOldSyncFiles[i].second, quint32(800 + i))});
    }
}

class MigratedPiecesTest : public StoredPiecesTest {
protected:
    MigratedPiecesTest()
        : StoredPiecesTest([](server::ServerConfig& config) { storeAsTheBuildBefore(config.database); }) {
        account.id = kOldAccount;
        account.token = backend.sessions().createSession(kOldAccount, 3600).token;
    }
};

TEST_F(MigratedPiecesTest, MemesStoredWholeInTheirRowsAreCutIntoPiecesAndComeWhole) {
    EXPECT_EQ(backend.connection().schemaVersion(), server::Database::latestSchemaVersion());
    for (qsizetype i = 0; i < kOldSizes.size(); ++i) {
        SCOPED_TRACE(kOldSizes[i]);
        const RawReply got = get(oldName(i));
        EXPECT_EQ(storedPieces(oldName(i)), piecesFor(kOldSizes[i]));
        if (kOldSizes[i] == 0) {
            EXPECT_EQ(got.status, 404);
            continue;
        }
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == picture(kOldSizes[i], quint32(500 + i))) << got.body.size() << " bytes";
    }
    // The manifest is unchanged, tombstone and all, and the files go on being
    // replaced and deleted.
    const QJsonArray files =
        QJsonDocument::fromJson(rawRequest(port(), "GET", "/v1/sync/memes/manifest", account.bearer()).body)
            .object()
            .value(QStringLiteral("files"))
            .toArray();
    EXPECT_EQ(files.size(), kOldSizes.size());
    EXPECT_EQ(put(oldName(5), "new"), 200);
    EXPECT_EQ(get(oldName(5)).body, "new");
    EXPECT_EQ(del(oldName(4)), 200);
    EXPECT_EQ(storedPieces(oldName(4)), 0);
}

// Synced files the build before stored whole in their rows stay there and come
// whole; each goes to today's layout when it is next stored.
TEST_F(MigratedPiecesTest, SyncedFilesStoredWholeInTheirRowsComeWholeUntilTheyAreStoredAgain) {
    const bool sqlite = backend.connection().engine() == server::Database::Engine::sqlite;
    for (qsizetype i = 0; i < kOldSyncFiles.size(); ++i) {
        const auto& [name, size] = kOldSyncFiles[i];
        SCOPED_TRACE(size);
        EXPECT_EQ(syncStored(name), std::make_pair(qint64(0), size));
        const RawReply got = rawRequest(port(), "GET", syncPath(name), account.bearer(), {}, kWaitMs);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == picture(size, quint32(800 + i))) << got.body.size() << " bytes";
        const QByteArray again = picture(size, quint32(900 + i));
        ASSERT_EQ(rawRequest(port(), "PUT", syncPath(name), account.bearer(), again, kWaitMs).status, 200);
        EXPECT_TRUE(rawRequest(port(), "GET", syncPath(name), account.bearer(), {}, kWaitMs).body == again);
        const bool inPieces = sqlite && size > kPiece;
        EXPECT_EQ(syncStored(name), std::make_pair(inPieces ? piecesFor(size) : 0, inPieces ? 0 : size));
    }
}

// ---- memes an instance of the build before stores after the upgrade
// -----------------------------

// During a rolling upgrade an instance of the build before serves beside the
// new one on the same, migrated database. It stores every file whole in its row
// and knows nothing of pieces: a file it stores is served from its row whatever
// its size, also where it replaced or deleted a file kept in pieces, and the
// new build's next replace stores it in today's layout without leftovers.
class OlderInstanceTest : public StoredPiecesTest {
protected:
    // The older build's upload and delete, statement for statement.
    void storeAsAnOlderInstance(const QString& name, const QByteArray& bytes) {
        backend.connection().run(
            QStringLiteral("INSERT INTO meme_backup_files "
                           "(account_id, folder, filename, bytes, sha256, updated_at_ms, "
                           "deleted, data) "
                           "VALUES (?, 'Cats', ?, ?, ?, 2000, 0, ?) "
                           "ON CONFLICT (account_id, folder, filename) DO UPDATE SET "
                           "bytes = excluded.bytes, sha256 = excluded.sha256, "
                           "updated_at_ms = excluded.updated_at_ms, deleted = 0, data = "
                           "excluded.data"),
            {account.id, name, bytes.size(), server::sha256Hex(bytes), server::storedBytes(bytes)});
    }
    void deleteAsAnOlderInstance(const QString& name) {
        backend.connection().run(QStringLiteral("UPDATE meme_backup_files SET deleted = 1, bytes = 0, "
                                                "sha256 = NULL, data = NULL, updated_at_ms = 3000 "
                                                "WHERE account_id = ? AND folder = 'Cats' AND filename = ?"),
                                 {account.id, name});
    }
    // The manifest's entry for a file.
    QJsonObject listed(const QString& name) {
        const QJsonArray files =
            QJsonDocument::fromJson(
                rawRequest(port(), "GET", "/v1/sync/memes/manifest", account.bearer(), {}, kWaitMs).body)
                .object()
                .value(QStringLiteral("files"))
                .toArray();
        for (const QJsonValue& file : files) {
            if (file.toObject().value(QStringLiteral("filename")).toString() == name)
                return file.toObject();
        }
        return {};
    }
    // The status and Content-Length of a HEAD, and what came after its head.
    struct Head {
        int status = 0;
        qint64 length = -1;
        QByteArray after;
    };
    Head head(const QString& name) {
        PlainClient client(port());
        client.sendAll("HEAD " + path(name) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                       account.bearer() + "\r\nConnection: close\r\n\r\n");
        client.receiveToEnd(kWaitMs);
        const qsizetype end = client.received.indexOf("\r\n\r\n");
        const QByteArray text = client.received.left(end).toLower();
        const qsizetype at = text.indexOf("content-length: ");
        return {split(client.received).status,
                at < 0 ? -1 : text.mid(at + 16, text.indexOf('\r', at) - at - 16).toLongLong(),
                client.received.mid(end + 4)};
    }
};

TEST_F(OlderInstanceTest, AFileItStoresInItsRowComesWholeAtEverySizeAndIsReplacedInTodaysLayout) {
    enum class Before { nothing, pieces, deletedPieces };
    struct Case {
        qint64 size;
        // What the new build stored under the name before the older instance stored
        // its file.
        Before before;
        // The size the new build then replaces it with.
        qint64 replacement;
    };
    const QList<Case> cases{
        {1, Before::nothing, kPiece + 1},
        {kPiece - 1, Before::pieces, kPiece},
        {kPiece, Before::deletedPieces, 2 * kPiece},
        {kPiece + 1, Before::nothing, 1},
        {300 * 1024, Before::pieces, 1024 * 1024},
        {1024 * 1024, Before::deletedPieces, kPiece - 1},
        {2 * kPiece, Before::pieces, 2 * kPiece},
        {kLargest, Before::nothing, 3 * kPiece + 7},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(QStringLiteral("%1 bytes over %2").arg(c.size).arg(int(c.before)).toStdString());
        const QString name = QStringLiteral("older%1.png").arg(i);
        if (c.before != Before::nothing) {
            ASSERT_EQ(put(name, picture(5 * kPiece + 3, quint32(900 + i))), 200);
            if (c.before == Before::deletedPieces)
                deleteAsAnOlderInstance(name);
        }
        const QByteArray meme = picture(c.size, quint32(700 + i));
        storeAsAnOlderInstance(name, meme);

        const RawReply got = get(name);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == meme) << got.body.size() << " of " << meme.size() << " bytes";
        const Head answered = head(name);
        EXPECT_EQ(answered.status, 200);
        EXPECT_EQ(answered.length, c.size);
        EXPECT_TRUE(answered.after.isEmpty());
        const QJsonObject entry = listed(name);
        EXPECT_EQ(entry.value(QStringLiteral("bytes")).toInteger(), c.size);
        EXPECT_EQ(entry.value(QStringLiteral("sha256")).toString(), server::sha256Hex(meme));
        EXPECT_FALSE(entry.value(QStringLiteral("deleted")).toBool());

        // Replaced through the new build: today's layout, nothing left of the files
        // before.
        const QByteArray replacement = picture(c.replacement, quint32(800 + i));
        EXPECT_EQ(put(name, replacement), 200);
        EXPECT_TRUE(get(name).body == replacement);
        EXPECT_EQ(storedPieces(name), piecesFor(c.replacement));
        EXPECT_EQ(listed(name).value(QStringLiteral("sha256")).toString(), server::sha256Hex(replacement));
        EXPECT_EQ(del(name), 200);
        EXPECT_EQ(storedPieces(name), 0);
        EXPECT_EQ(get(name).status, 404);
    }
}

TEST_F(OlderInstanceTest, PiecesAFileLeftWhenTheOlderInstanceReplacedOrDeletedItGoWithTheNextChange) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> byTheOlderInstance;
        std::function<int(const QString&)> byTheNewBuild;
    };
    const QList<Case> cases{
        {"replaced by a small file, then replaced by a small one",
         [&](const QString& name) { storeAsAnOlderInstance(name, "small"); },
         [&](const QString& name) { return put(name, "smaller"); }},
        {"replaced by a small file, then deleted",
         [&](const QString& name) { storeAsAnOlderInstance(name, "small"); },
         [&](const QString& name) { return del(name); }},
        {"deleted, then stored again in pieces", [&](const QString& name) { deleteAsAnOlderInstance(name); },
         [&](const QString& name) { return put(name, picture(2 * kPiece + 1, 41)); }},
        {"deleted, then deleted again", [&](const QString& name) { deleteAsAnOlderInstance(name); },
         [&](const QString& name) { return del(name); }},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString name = QStringLiteral("left%1.png").arg(i);
        ASSERT_EQ(put(name, picture(4 * kPiece, quint32(i))), 200);
        cases[i].byTheOlderInstance(name);
        EXPECT_EQ(cases[i].byTheNewBuild(name), 200);
        const RawReply got = get(name);
        const qint64 size = got.status == 200 ? got.body.size() : 0;
        EXPECT_EQ(storedPieces(name), piecesFor(size));
    }
}

// Whatever a large file is sent from in parts, a download whose file is stored
// anew (at the same moment by the server's clock, with as many bytes) or deleted
// under it is cut and never mixes two files.
TEST_F(OlderInstanceTest, EveryLayoutSentInPartsCutsADownloadWhoseFileIsReplacedOrDeleted) {
    const QByteArray syncPath = "/v1/sync/memory.json";
    const qint64 syncSize = SyncNames::kMaxDataFileBytes;
    struct Case {
        const char* what;
        QByteArray path;
        qint64 size;
        // Stores the file, as the case's layout has it.
        std::function<void(const QByteArray& bytes)> store;
        // Changes it under the download.
        std::function<void()> change;
        // The status a download then gets, and its body.
        int status;
        QByteArray after;
        // Too large for the kernel's socket buffers: the download is under way at the change. (A
        // sync file at its largest may lie whole in them already; the parts it is read in are
        // checked below, on the database.)
        bool underWay = true;
    };
    const QByteArray replacement = picture(kLargest, 8);
    const QByteArray syncReplacement = picture(syncSize, 9);
    const QByteArray smaller = picture(syncSize - 5, 10);
    const auto meme = [&](const QByteArray& bytes) { ASSERT_EQ(put(QStringLiteral("big.png"), bytes), 200); };
    const auto olderMeme = [&](const QByteArray& bytes) {
        storeAsAnOlderInstance(QStringLiteral("big.png"), bytes);
    };
    // Settled, so that it is sent in parts.
    const auto sync = [&](const QByteArray& bytes) {
        ASSERT_EQ(rawRequest(port(), "PUT", syncPath, account.bearer(), bytes, kWaitMs).status, 200);
        settleSyncedFiles();
    };
    const QList<Case> cases{
        {"meme in pieces, stored anew", path(QStringLiteral("big.png")), kLargest, meme,
         [&] { meme(replacement); }, 200, replacement},
        {"meme in its row, stored anew", path(QStringLiteral("big.png")), kLargest, olderMeme,
         [&] { olderMeme(replacement); }, 200, replacement},
        {"meme in its row, deleted",
         path(QStringLiteral("big.png")),
         kLargest,
         olderMeme,
         [&] { deleteAsAnOlderInstance(QStringLiteral("big.png")); },
         404,
         {}},
        {"sync file, stored anew", syncPath, syncSize, sync, [&] { sync(syncReplacement); }, 200,
         syncReplacement, false},
        {"sync file, stored anew smaller", syncPath, syncSize, sync, [&] { sync(smaller); }, 200, smaller,
         false},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QByteArray first = picture(c.size, quint32(20 + i));
        c.store(first);
        // A small receive buffer keeps most of the file in the server until it is
        // read.
        PlainClient reader(port(), "127.0.0.1", 16 * 1024);
        reader.sendAll("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                       account.bearer() + "\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                reader.receive(16 * 1024);
                return split(reader.received).body.size() > kPiece;
            },
            kWaitMs));
        c.change();
        EXPECT_TRUE(reader.receiveToEnd(kWaitMs));
        const Received got = split(reader.received);
        EXPECT_EQ(got.status, 200);
        if (c.underWay)
            EXPECT_LT(got.body.size(), first.size());
        EXPECT_TRUE(got.body == first.left(got.body.size())) << "mixed after " << got.body.size() << " bytes";
        // Asked again, the file as it is now.
        const RawReply again = rawRequest(port(), "GET", c.path, account.bearer(), {}, kWaitMs);
        EXPECT_EQ(again.status, c.status);
        if (c.status == 200)
            EXPECT_TRUE(again.body == c.after);
    }
}

// A stored file whose parts hold other than the size its row gives (a piece cut
// short or grown, a row whose size says more than its bytes) is refused or cut
// where the parts stop matching: what comes is always the start of what is
// stored, never a byte the database did not give.
TEST_F(OlderInstanceTest, AFileWhosePartsDisagreeWithItsSizeIsRefusedOrCutNeverFilledIn) {
    const QByteArray syncPath = "/v1/sync/memory.json";
    const QString name = QStringLiteral("odd.png");
    const QByteArray meme = picture(4 * kPiece + 9, 41);
    const QByteArray synced = picture(SyncNames::kMaxDataFileBytes, 42);
    server::Database& db = backend.connection();
    const auto setPiece = [&](qint64 piece, const QByteArray& bytes) {
        db.run(
            QStringLiteral("UPDATE meme_backup_pieces SET data = ? WHERE account_id = ? AND folder = 'Cats' "
                           "AND filename = ? AND piece = ?"),
            {bytes, account.id, name, piece});
    };
    struct Case {
        const char* what;
        QByteArray path;
        const QByteArray& stored;
        std::function<void()> store;
        std::function<void()> spoil;
        int status;
        // At most this much comes before the cut.
        qint64 atMost;
    };
    const QList<Case> cases{
        {"first piece short", path(name), meme, [&] { ASSERT_EQ(put(name, meme), 200); },
         [&] { setPiece(0, meme.left(kPiece - 1)); }, 404, 0},
        {"middle piece short", path(name), meme, [&] { ASSERT_EQ(put(name, meme), 200); },
         [&] { setPiece(2, meme.mid(2 * kPiece, 100)); }, 200, 2 * kPiece},
        {"middle piece empty", path(name), meme, [&] { ASSERT_EQ(put(name, meme), 200); },
         [&] { setPiece(1, QByteArray("")); }, 200, kPiece},
        {"last piece grown", path(name), meme, [&] { ASSERT_EQ(put(name, meme), 200); },
         [&] { setPiece(4, meme.mid(4 * kPiece) + picture(kPiece - 9, 43)); }, 200, 4 * kPiece},
        {"row larger than its bytes", path(name), meme, [&] { storeAsAnOlderInstance(name, meme); },
         [&] {
             db.run(QStringLiteral("UPDATE meme_backup_files SET bytes = bytes + 10 WHERE account_id = ? "
                                   "AND filename = ?"),
                    {account.id, name});
         },
         200, 4 * kPiece},
        {"sync file larger than its bytes", syncPath, synced,
         [&] {
             ASSERT_EQ(rawRequest(port(), "PUT", syncPath, account.bearer(), synced, kWaitMs).status, 200);
             settleSyncedFiles();
         },
         [&] {
             db.run(QStringLiteral("UPDATE sync_files SET size = size + 10 WHERE account_id = ?"),
                    {account.id});
         },
         200, synced.size() / kPiece * kPiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.store();
        c.spoil();
        PlainClient reader(port());
        reader.sendAll("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                       account.bearer() + "\r\nConnection: close\r\n\r\n");
        reader.receiveToEnd(kWaitMs);
        const Received got = split(reader.received);
        EXPECT_EQ(got.status, c.status);
        if (c.status != 200)
            continue;
        EXPECT_LE(got.body.size(), c.atMost);
        EXPECT_TRUE(got.body == c.stored.left(got.body.size()))
            << "not the stored bytes within " << got.body.size();
    }
}

// A part of a stored value is read only while the row that the condition finds
// is the one it was: stored anew (at the same moment by the server's clock, and
// as large), deleted, or its name taken by another row, it gives nothing.
TEST_F(StoredPiecesTest, APartOfAStoredFileIsReadOnlyWhileItIsTheRevisionAskedFor) {
    server::Database& db = backend.connection();
    const QByteArray first = picture(3 * kPiece + 7, 31);
    // Whole in its row, as an older instance stores it (today's layout keeps no bytes there).
    storeSyncAsAnOlderInstance(db, account.id, QStringLiteral("memory.json"), first);
    const auto revision = [&] {
        return db.row(QStringLiteral("SELECT revision, updated_at_ms FROM sync_files WHERE account_id = ?"),
                      {account.id});
    };
    const auto row = revision();
    ASSERT_TRUE(row);
    const QVariantList key{account.id, QStringLiteral("memory.json"), row->value(0), row->value(1)};
    const auto partOf = [&](const QVariantList& asked, qint64 offset,
                            qint64 length) -> std::optional<QByteArray> {
        QByteArray into(length, Qt::Uninitialized);
        if (!db.readPart(QStringLiteral("sync_files"), QStringLiteral("data"),
                         QStringLiteral("account_id = ? AND name = ? AND revision = ? AND updated_at_ms = ?"),
                         asked, offset, into))
            return std::nullopt;
        return into;
    };
    const auto part = [&](qint64 offset, qint64 length) { return partOf(key, offset, length); };
    // Every edge of the value; a part running past its end is no part of it.
    struct Range {
        qint64 offset;
        qint64 length;
        bool within;
    };
    const QList<Range> ranges{{0, 1, true},
                              {0, kPiece, true},
                              {kPiece - 1, 2, true},
                              {3 * kPiece, 7, true},
                              {first.size() - 1, 1, true},
                              {first.size(), 0, true},
                              {3 * kPiece, kPiece, false},
                              {first.size() - 1, 2, false},
                              {first.size(), 5, false},
                              {-1, 2, false}};
    for (const auto& [offset, length, within] : ranges) {
        SCOPED_TRACE(offset);
        SCOPED_TRACE(length);
        const auto got = part(offset, length);
        ASSERT_EQ(got.has_value(), within);
        if (within)
            EXPECT_TRUE(*got == first.mid(offset, length)) << got->size() << " bytes";
    }
    // Stored anew with as many bytes at the same moment, as this build stores a file whole in its
    // row: the revision counts up.
    db.run(QStringLiteral("UPDATE sync_files SET data = ?, revision = revision + 1 WHERE account_id = ?"),
           {server::storedBytes(picture(first.size(), 32)), account.id});
    EXPECT_EQ(revision()->value(1), row->value(1));
    EXPECT_FALSE(part(0, kPiece));
    EXPECT_FALSE(part(kPiece, kPiece));
    // By the older instance, with as many bytes a moment later by its clock: it leaves the revision
    // as it was, and the moment tells.
    const auto now = revision();
    const QVariantList keyNow{account.id, QStringLiteral("memory.json"), now->value(0), now->value(1)};
    ASSERT_TRUE(partOf(keyNow, 0, kPiece));
    storeSyncAsAnOlderInstance(db, account.id, QStringLiteral("memory.json"), picture(first.size(), 33),
                               now->value(1).toLongLong() + 1);
    EXPECT_EQ(revision()->value(0), now->value(0));
    EXPECT_FALSE(partOf(keyNow, 0, kPiece));
    // Its account gone, and the row's place (SQLite's rowid) taken by another's file of the same name.
    db.run(QStringLiteral("DELETE FROM sync_files WHERE account_id = ?"), {account.id});
    EXPECT_FALSE(part(0, kPiece));
    const TestAccount other = makeAccount(backend, QStringLiteral("subject-other"));
    storeSyncAsAnOlderInstance(db, other.id, QStringLiteral("memory.json"), first);
    EXPECT_FALSE(part(0, kPiece));
}

// Pieces the older instance left when it replaced or deleted a file are removed
// as soon as a download meets them, and by the next instance that starts, on
// the whole database; a file whose pieces an upload is writing meanwhile keeps
// them.
TEST_F(OlderInstanceTest, OrphanPiecesAreRemovedWhenMetAndAtStartButNotThoseOfAFileBeingWritten) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> byTheOlderInstance;
        // The status a download then gets.
        int status;
    };
    const QList<Case> cases{
        {"replaced by a small file", [&](const QString& name) { storeAsAnOlderInstance(name, "small"); },
         200},
        {"replaced by a large file",
         [&](const QString& name) { storeAsAnOlderInstance(name, picture(3 * kPiece + 5, 77)); }, 200},
        {"deleted", [&](const QString& name) { deleteAsAnOlderInstance(name); }, 404},
    };
    const auto orphaned = [&](const QString& name, qsizetype i) {
        EXPECT_EQ(put(name, picture(4 * kPiece, quint32(60 + i))), 200);
        cases[i].byTheOlderInstance(name);
        EXPECT_EQ(storedPieces(name), 4);
    };
    const auto goneWithin = [&](const QString& name) {
        return QTest::qWaitFor([&] { return storedPieces(name) == 0; }, kWaitMs);
    };

    // Met by a download.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const QString name = QStringLiteral("met%1.png").arg(i);
        orphaned(name, i);
        EXPECT_EQ(get(name).status, cases[i].status);
        EXPECT_TRUE(goneWithin(name));
        EXPECT_EQ(get(name).status, cases[i].status);
    }

    // Met by nobody, until another instance starts: meanwhile an upload (the new
    // build's statements, in one transaction) is writing the pieces of a file
    // that the older instance stored whole in its row.
    const QByteArray live = picture(3 * kPiece, 90);
    ASSERT_EQ(put(QStringLiteral("live.png"), live), 200);
    for (qsizetype i = 0; i < cases.size(); ++i)
        orphaned(QStringLiteral("left%1.png").arg(i), i);
    storeAsAnOlderInstance(QStringLiteral("writing.png"), "small");
    const QByteArray written = picture(2 * kPiece + 9, 91);
    std::promise<void> wrote;
    std::promise<void> commit;
    std::future<void> wroteNow = wrote.get_future();
    QString failure;
    std::thread upload([&, commitNow = commit.get_future()]() mutable {
        try {
            const auto db = server::Database::open(backend.database().config());
            db->transaction([&] {
                db->run(
                    QStringLiteral("UPDATE meme_backup_files SET bytes = ?, sha256 = ?, data = NULL "
                                   "WHERE account_id = ? AND folder = 'Cats' AND filename = 'writing.png'"),
                    {written.size(), server::sha256Hex(written), account.id});
                for (qint64 piece = 0; piece * kPiece < written.size(); ++piece)
                    db->run(
                        QStringLiteral("INSERT INTO meme_backup_pieces (account_id, folder, filename, piece, "
                                       "data) VALUES (?, 'Cats', 'writing.png', ?, ?)"),
                        {account.id, piece, written.mid(piece * kPiece, kPiece)});
                wrote.set_value();
                commitNow.wait();
            });
        } catch (const Error& e) {
            failure = e.description();
            wrote.set_value();
        }
    });
    wroteNow.wait();
    // On PostgreSQL the other instance starts and removes the orphans while the
    // upload is under way. SQLite has one writer at a time: the upload is over
    // before another instance can start.
    const bool postgres = backend.database().config().engine == server::DatabaseConfig::Engine::postgres;
    const auto finishUpload = [&] {
        commit.set_value();
        upload.join();
        EXPECT_EQ(failure, QString());
    };
    if (!postgres)
        finishUpload();
    const std::unique_ptr<server::WobblefenServer> another = backend.startAnother();
    if (postgres) {
        EXPECT_TRUE(goneWithin(QStringLiteral("left0.png")));
        finishUpload();
    }
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(goneWithin(QStringLiteral("left%1.png").arg(i)));
    }
    EXPECT_EQ(storedPieces(QStringLiteral("writing.png")), piecesFor(written.size()));
    EXPECT_TRUE(get(QStringLiteral("writing.png")).body == written);
    EXPECT_EQ(storedPieces(QStringLiteral("live.png")), piecesFor(live.size()));
    EXPECT_TRUE(get(QStringLiteral("live.png")).body == live);
}

// ---- synced files beside an instance of the build operators upgrade from
// ---------------------------------------

// That build's statements for synced files, as it runs them: its download, its manifest, and its
// store with the quota's sum before it.
const QString kOlderSyncDownload =
    QStringLiteral("SELECT data FROM sync_files WHERE account_id = ? AND name = ?");
const QString kOlderSyncManifest =
    QStringLiteral("SELECT name, size, updated_at_ms FROM sync_files WHERE account_id = ? ORDER BY name");
const QString kOlderSyncOthers =
    QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM sync_files WHERE account_id = ? AND name <> ?");
const QString kOlderSyncStore =
    QStringLiteral("INSERT INTO sync_files (account_id, name, size, updated_at_ms, data) "
                   "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, name) DO UPDATE SET "
                   "size = excluded.size, updated_at_ms = excluded.updated_at_ms, data = excluded.data");

// Such an instance left running on the same database finds no file where this build keeps one in
// pieces, or the very file, never other bytes; its manifest lists each file once at its size. Where
// it stores over a file in pieces, this build and it both send its file from then on, and what is
// left of the file before counts in the quota until this build's next store or start sweeps it.
TEST_F(OlderInstanceTest, TheBuildBeforeFindsNoSyncedFileOrTheFileAndWhatItLeavesIsSweptInsideTheQuota) {
    server::Database& db = backend.connection();
    const QString name = QStringLiteral("memory.json");
    const qint64 largest = SyncNames::kMaxDataFileBytes;
    const auto olderDownload = [&] { return db.bytesValue(kOlderSyncDownload, {account.id, name}); };
    // The files of its manifest under the name, and their sizes.
    const auto olderListed = [&] {
        QList<qint64> sizes;
        for (const QSqlRecord& row : db.rows(kOlderSyncManifest, {account.id})) {
            if (row.value(0).toString() == name)
                sizes.append(row.value(1).toLongLong());
        }
        return sizes;
    };
    // The bytes the account's files take in the database, and those its quota counts.
    const auto storedAndCounted = [&] {
        const auto row = db.row(
            QStringLiteral(
                "SELECT (SELECT COALESCE(SUM(length(data)), 0) FROM sync_files WHERE account_id = ?) + "
                "(SELECT COALESCE(SUM(length(data)), 0) FROM sync_file_pieces WHERE account_id = ?), "
                "(SELECT COALESCE(SUM(size), 0) FROM sync_files WHERE account_id = ?)"),
            {account.id, account.id, account.id});
        return std::make_pair(row->value(0).toLongLong(), row->value(1).toLongLong());
    };
    const auto get = [&] { return rawRequest(port(), "GET", syncPath(name), account.bearer(), {}, kWaitMs); };
    enum class Sweep { nextStore, start };
    struct Case {
        qint64 size;
        qint64 olderSize;
        Sweep sweep;
    };
    const QList<Case> cases{{0, kPiece + 1, Sweep::nextStore},        {1, 5, Sweep::start},
                            {kPiece, largest, Sweep::nextStore},      {kPiece + 1, 7, Sweep::nextStore},
                            {kPiece + 1, kPiece + 1, Sweep::start},   {2 * kPiece + 7, largest, Sweep::start},
                            {largest, largest - 1, Sweep::nextStore}, {largest, 3, Sweep::start}};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message()
                     << c.size << " bytes, then " << c.olderSize << " by the build before");
        const QByteArray bytes = picture(c.size, quint32(1000 + i));
        ASSERT_EQ(rawRequest(port(), "PUT", syncPath(name), account.bearer(), bytes, kWaitMs).status, 200);
        const auto found = olderDownload();
        if (found)
            EXPECT_TRUE(*found == bytes)
                << "the build before takes " << found->size() << " bytes for the file";
        EXPECT_EQ(olderListed(), QList<qint64>{c.size});

        // It stores over the file.
        const QByteArray older = picture(c.olderSize, quint32(1100 + i));
        const auto others = db.row(kOlderSyncOthers, {account.id, name});
        ASSERT_TRUE(others);
        db.run(kOlderSyncStore, {account.id, name, older.size(), 5000, server::storedBytes(older)});
        const auto [stored, counted] = storedAndCounted();
        EXPECT_LE(stored, counted);
        const auto foundOlder = olderDownload();
        ASSERT_TRUE(foundOlder);
        EXPECT_TRUE(*foundOlder == older) << foundOlder->size() << " bytes";
        const RawReply got = get();
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == older) << got.body.size() << " bytes";
        const QJsonArray manifest =
            QJsonDocument::fromJson(rawRequest(port(), "GET", "/v1/sync/manifest", account.bearer()).body)
                .array();
        ASSERT_EQ(manifest.size(), 1);
        EXPECT_EQ(manifest.at(0).toObject().value(QStringLiteral("size")).toInteger(), c.olderSize);

        // Then nothing is left of the file before.
        std::unique_ptr<server::WobblefenServer> another;
        if (c.sweep == Sweep::nextStore)
            ASSERT_EQ(
                rawRequest(port(), "PUT", "/v1/sync/settings.json", account.bearer(), "{}", kWaitMs).status,
                200);
        else
            another = backend.startAnother();
        const qint64 left = older.size() + (c.sweep == Sweep::nextStore ? 2 : 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return storedAndCounted().first == left; }, kWaitMs))
            << storedAndCounted().first << " bytes stored";
        EXPECT_EQ(syncStored(name).first, 0);
        EXPECT_EQ(olderListed(), QList<qint64>{c.olderSize});
        EXPECT_TRUE(get().body == older);
        db.run(QStringLiteral("DELETE FROM sync_files WHERE account_id = ?"), {account.id});
    }
}

// A synced file another device keeps storing, one version after another: every download that
// begins a moment after a store comes whole as one of its versions, never cut, and none is ever
// mixed. (A store counts as a moment ago by the database's clock, not the test's: a download that
// begins once the file has rested a while, as it may on a busy machine, is sent in parts and may be
// cut by the next store.)
TEST_F(StoredPiecesTest, ASyncedFileStoredBackToBackComesWholeAsOneOfItsVersions) {
    const QByteArray target = "/v1/sync/memory.json";
    const QList<QByteArray> versions{picture(3 * 512 * 1024, 51), picture(SyncNames::kMaxDataFileBytes, 52),
                                     picture(7 * 256 * 1024 + 13, 53)};
    ASSERT_EQ(rawRequest(port(), "PUT", target, account.bearer(), versions[0], kWaitMs).status, 200);
    constexpr int kStores = 40;
    constexpr int kReaders = 4;
    const auto request = [&](const QByteArray& method, const QByteArray& body) -> QByteArray {
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + account.bearer() +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
               body;
    };
    // Well inside the time a store counts as a moment ago, with room for a store's own work after it
    // read the database's clock.
    constexpr qint64 kMomentAfterMs = 1000;
    struct Client {
        std::unique_ptr<PlainClient> client;
        QByteArray request;
        qint64 sent = 0;
        // A reader's request went out within kMomentAfterMs of a store's answer.
        bool momentAfter = false;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 lastStoredAt = 0;
    Client writer;
    int stores = 0;
    std::vector<Client> readers(kReaders);
    int whole = 0;
    int restedCut = 0;
    QStringList broken;
    const bool done = runEventsUntil(
        [&] {
            if (!writer.client && stores < kStores) {
                writer = Client{std::make_unique<PlainClient>(port()),
                                request("PUT", versions[(stores + 1) % versions.size()]), 0};
            }
            if (writer.client) {
                if (writer.sent < writer.request.size())
                    writer.sent += writer.client->send(QByteArrayView(writer.request).sliced(writer.sent));
                if (!writer.client->receive()) {
                    EXPECT_EQ(split(writer.client->received).status, 200);
                    writer.client.reset();
                    ++stores;
                    lastStoredAt = clock.elapsed();
                }
            }
            for (Client& reader : readers) {
                if (!reader.client) {
                    if (stores >= kStores)
                        continue;
                    reader.client = std::make_unique<PlainClient>(port());
                    reader.momentAfter = clock.elapsed() - lastStoredAt < kMomentAfterMs;
                    reader.client->sendAll(request("GET", {}));
                }
                if (reader.client->receive())
                    continue;
                const Received got = split(reader.client->received);
                const bool startOfAVersion =
                    std::any_of(versions.begin(), versions.end(),
                                [&](const QByteArray& version) { return version.startsWith(got.body); });
                if (got.status == 200 && versions.contains(got.body))
                    ++whole;
                else if (got.status == 200 && !reader.momentAfter && startOfAVersion)
                    ++restedCut;
                else
                    broken.append(QStringLiteral("%1 with %2 bytes").arg(got.status).arg(got.body.size()));
                reader.client.reset();
            }
            return stores >= kStores &&
                   std::none_of(readers.begin(), readers.end(),
                                [](const Client& reader) { return bool(reader.client); });
        },
        100000, 5);
    ASSERT_TRUE(done);
    EXPECT_EQ(broken, QStringList()) << broken.size() << " broken, " << whole << " whole, " << restedCut
                                     << " cut after the file rested";
    EXPECT_GE(whole, kReaders);
}

} // namespace

namespace {

// A synced file's text: compresses as notes and chats do.
QByteArray notes(qint64 size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray text = "[";
    while (text.size() < size - 80)
        text += "{\"id\":\"" + QByteArray::number(random.generate(), 16) + "\",\"text\":\"note " +
                QByteArray::number(random.bounded(100000)) + "\"},";
    text.chop(1);
    text += "]";
    return text + QByteArray(size - text.size(), ' ');
}

// On PostgreSQL synced files are read in parts, and a part of a value compressed the database's
// own way costs decompressing all before it: their values are compressed with LZ4 from the first
// start on, values stored before (by this build or an older instance) keep the method they have,
// and every shape comes whole at every size around the parts.
TEST_F(StoredPiecesTest, OnPostgresSyncedFilesAreCompressedSoThatTheirPartsAreCheapAndOlderValuesComeWhole) {
    server::Database& db = backend.connection();
    if (db.engine() != server::Database::Engine::postgres)
        GTEST_SKIP() << "SQLite keeps large synced files in rows of pieces";
    const QString method = QStringLiteral("SELECT pg_column_compression(data) FROM sync_files "
                                          "WHERE account_id = ? AND name = ?");
    struct Case {
        const char* name;
        qint64 size;
        // Stored by an older instance while the column still had the database's own method.
        bool before;
    };
    const QList<Case> cases{{"context.json", kPiece + 1, false},
                            {"memory.json", 5 * kPiece - 3, false},
                            {"chat.json", SyncNames::kMaxDataFileBytes, false},
                            {"rules.json", 3 * kPiece, true},
                            {"activity.json", SyncNames::kMaxDataFileBytes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = notes(c.size, quint32(c.size));
        if (c.before) {
            db.run(QStringLiteral("ALTER TABLE sync_files ALTER COLUMN data SET COMPRESSION pglz"));
            storeSyncAsAnOlderInstance(db, account.id, QString::fromLatin1(c.name), bytes);
            db.run(QStringLiteral("ALTER TABLE sync_files ALTER COLUMN data SET COMPRESSION lz4"));
        } else {
            ASSERT_EQ(rawRequest(port(), "PUT", syncPath(QString::fromLatin1(c.name)), account.bearer(),
                                 bytes, kWaitMs)
                          .status,
                      200);
        }
        EXPECT_EQ(db.row(method, {account.id, QString::fromLatin1(c.name)})->value(0).toString(),
                  c.before ? QStringLiteral("pglz") : QStringLiteral("lz4"));
        // Long settled, so that it is read in parts.
        db.run(QStringLiteral("UPDATE sync_files SET updated_at_ms = 1000 WHERE account_id = ? AND name = ?"),
               {account.id, QString::fromLatin1(c.name)});
        const RawReply got =
            rawRequest(port(), "GET", syncPath(QString::fromLatin1(c.name)), account.bearer(), {}, kWaitMs);
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == bytes) << got.body.size() << " bytes of " << bytes.size();
    }
    // A start while another instance's write holds the table goes on after a moment's wait for it,
    // keeping the method; the next start sets it.
    const QString column = QStringLiteral("SELECT attcompression::text FROM pg_attribute WHERE attrelid = "
                                          "'sync_files'::regclass AND attname = 'data'");
    db.run(QStringLiteral("ALTER TABLE sync_files ALTER COLUMN data SET COMPRESSION pglz"));
    const std::unique_ptr<server::Database> starting = server::Database::open(backend.database().config());
    db.run(QStringLiteral("BEGIN"));
    db.run(QStringLiteral("LOCK TABLE sync_files IN ROW EXCLUSIVE MODE"));
    auto started = std::async(std::launch::async, [&] { starting->migrate(); });
    const bool wentOn = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    db.run(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(wentOn) << "the start waited for the other instance's write";
    EXPECT_NO_THROW(started.get());
    EXPECT_EQ(db.row(column)->value(0).toString(), QStringLiteral("p"));
    starting->migrate();
    EXPECT_EQ(db.row(column)->value(0).toString(), QStringLiteral("l"));
}

} // namespace
