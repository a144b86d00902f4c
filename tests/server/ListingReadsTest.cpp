// Listings read none of the bytes they list, whatever the files' sizes and however many there are:
// the server binary, its files stored through its own routes (the catalogue's memes as an approval
// leaves them), started afresh so that its page cache holds nothing, then asked for each listing
// twice over. On SQLite what the process reads through read calls meanwhile (/proc/<pid>/io, files
// and sockets alike) is counted per listing: a build whose listing reads a column behind a stored
// value walks the value's whole chain of pages for it, a read a page, and with more listed bytes
// than its page cache holds, it does so at every listing. On PostgreSQL the blocks of values kept
// out of their rows that its connections touched are counted, from its statistics.
#include "ServerProcess.h"

#include "StorageHelpers.h"
#include "server/storage/Database.h"
#include "support/TestDatabase.h"
#include "wire/SyncNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <iostream>

using namespace wobblefen;
using namespace wobblefen::test;

namespace listing_reads {

constexpr qint64 kKiB = 1024;
constexpr int kFilesEach = 5;

// What a process has read so far through read calls: how many and how many bytes.
struct Reads {
    qint64 calls = 0;
    qint64 bytes = 0;
};

Reads readsOf(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    Reads reads;
    if (!io.open(QIODevice::ReadOnly))
        return reads;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscr:"))
            reads.calls = line.mid(6).trimmed().toLongLong();
        else if (line.startsWith("rchar:"))
            reads.bytes = line.mid(6).trimmed().toLongLong();
    }
    return reads;
}

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

enum class Listing { syncManifest, communityCatalogue };

struct Case {
    const char* what;
    Listing listing;
    qint64 fileBytes;
    // Accounts of five files each (sync), or memes in the catalogue: together past the 2 MiB that
    // SQLite's page cache holds by default.
    int count;
};

// Files of every account stored through the server, `kFilesEach` each; false on a refusal.
bool storeSyncFiles(quint16 port, const QList<QByteArray>& bearers, qint64 size) {
    for (qsizetype a = 0; a < bearers.size(); ++a) {
        for (int f = 0; f < kFilesEach; ++f) {
            const QByteArray target = "/v1/sync/" + SyncNames::dataFileNames()[f].toUtf8();
            if (rawRequest(port, "PUT", target, bearers[a], randomBytes(size, quint32(a * 10 + f))).status !=
                200)
                return false;
        }
    }
    return true;
}

// Memes in the catalogue, in one folder, as an approval leaves them.
void addToCatalogue(const server::DatabaseConfig& config, int count, qint64 size) {
    const auto db = server::Database::open(config);
    db->run(
        QStringLiteral("INSERT INTO community_folders (id, name, created_at_ms) VALUES ('f', 'Cats', 0)"));
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = randomBytes(size, quint32(i));
        db->run(
            QStringLiteral("INSERT INTO community_memes (id, folder_id, filename, content_type, emotions, "
                           "bytes, sha256, data, added_at_ms, position, submission_id) "
                           "VALUES (?, 'f', ?, 'image/png', '[\"amused\"]', ?, ?, ?, 0, ?, NULL)"),
            {QStringLiteral("m%1").arg(i), QStringLiteral("cat %1.png").arg(i), size, sha256Of(bytes), bytes,
             i});
    }
}

// PostgreSQL keeps a large value out of its row, in its table's TOAST table: the blocks of the
// listed table's rows and of its values kept out of line that the database's connections have
// touched (read or found in its buffers), as its statistics tell.
struct Blocks {
    qint64 rows = 0;
    qint64 outOfLine = 0;
};

Blocks blocksOf(const server::DatabaseConfig& config, const QString& table) {
    const auto db = server::Database::open(config);
    // A connection reports what it touched when it ends at the latest: wait for the server's.
    QTest::qWaitFor(
        [&] {
            return db->row(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                          "current_database() AND pid <> pg_backend_pid()"))
                       ->value(0)
                       .toLongLong() == 0;
        },
        30000);
    const auto row =
        db->row(QStringLiteral("SELECT COALESCE(heap_blks_read, 0) + COALESCE(heap_blks_hit, 0) + "
                               "COALESCE(idx_blks_read, 0) + COALESCE(idx_blks_hit, 0), "
                               "COALESCE(toast_blks_read, 0) + COALESCE(toast_blks_hit, 0) "
                               "FROM pg_statio_user_tables WHERE relname = ?"),
                {table});
    return row ? Blocks{row->value(0).toLongLong(), row->value(1).toLongLong()} : Blocks{};
}

TEST(ListingReadsTest, AListingReadsNoneOfTheBytesItLists) {
    const Case cases[] = {
        {"sync manifest, files of 32 KiB", Listing::syncManifest, 32 * kKiB, 24},
        {"sync manifest, files of 200 KiB", Listing::syncManifest, 200 * kKiB, 8},
        {"community catalogue, memes of 200 KiB", Listing::communityCatalogue, 200 * kKiB, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const TestDatabase database;
        server::DatabaseConfig config = database.config();
        const bool sqlite = config.engine == server::DatabaseConfig::Engine::sqlite;
        if (sqlite)
            config.path = folder.filePath(QStringLiteral("Zoë's server data (copy).sqlite"));
        const QString table = c.listing == Listing::syncManifest ? QStringLiteral("sync_files")
                                                                 : QStringLiteral("community_memes");
        const QList<QByteArray> bearers =
            bearersOfAccounts(config, c.listing == Listing::syncManifest ? c.count : 1);
        // PostgreSQL's own upkeep of the table reads its values too; not while it is counted.
        if (!sqlite)
            server::Database::open(config)->run(
                QStringLiteral(
                    "ALTER TABLE %1 SET (autovacuum_enabled = false, toast.autovacuum_enabled = false)")
                    .arg(table));
        {
            ServerProcess seeding(config, {});
            ASSERT_TRUE(seeding.waitServing(30000)) << seeding.log().toStdString();
            if (c.listing == Listing::syncManifest)
                ASSERT_TRUE(storeSyncFiles(seeding.port(), bearers, c.fileBytes));
            else
                addToCatalogue(config, c.count, c.fileBytes);
            seeding.signal(SIGTERM);
            ASSERT_TRUE(seeding.waitEnded(30000));
        }
        const Blocks blocksBefore = sqlite ? Blocks{} : blocksOf(config, table);
        // Afresh: nothing of the database in the server's memory.
        ServerProcess server(config, {});
        ASSERT_TRUE(server.waitServing(30000)) << server.log().toStdString();
        const qint64 pid = server.process().processId();
        const auto list = [&](int i) {
            const RawReply reply =
                c.listing == Listing::syncManifest
                    ? rawRequest(server.port(), "GET", "/v1/sync/manifest", bearers[i % bearers.size()])
                    : rawRequest(server.port(), "GET", "/v1/memes/community", {});
            const QJsonDocument listed = QJsonDocument::fromJson(reply.body);
            const qsizetype entries = c.listing == Listing::syncManifest
                                          ? listed.array().size()
                                          : listed.object()
                                                .value(QStringLiteral("folders"))
                                                .toArray()
                                                .at(0)
                                                .toObject()
                                                .value(QStringLiteral("memes"))
                                                .toArray()
                                                .size();
            return reply.status == 200 &&
                   entries == (c.listing == Listing::syncManifest ? kFilesEach : c.count);
        };
        const int listings = c.listing == Listing::syncManifest ? c.count : 4;
        for (const char* pass : {"cold", "again"}) {
            const Reads before = readsOf(pid);
            for (int i = 0; i < listings; ++i)
                ASSERT_TRUE(list(i)) << pass << " " << i;
            const Reads after = readsOf(pid);
            if (!sqlite)
                continue;
            const double calls = double(after.calls - before.calls) / listings;
            const double bytes = double(after.bytes - before.bytes) / listings;
            std::cout << "[ figures  ] " << c.what << ", " << pass << ": " << calls << " reads, " << bytes
                      << " bytes a listing\n";
            // The server's own wake-ups (some reads of eight bytes) and a few pages of rows a
            // listing on a connection that has not read them yet, where the values listed are five
            // pages at least, every one a read.
            EXPECT_LT(bytes, 48 * kKiB) << pass;
            EXPECT_LT(calls, 24) << pass;
        }
        if (sqlite)
            continue;
        server.signal(SIGTERM);
        ASSERT_TRUE(server.waitEnded(30000));
        const Blocks blocksAfter = blocksOf(config, table);
        std::cout << "[ figures  ] " << c.what << ": " << blocksAfter.rows - blocksBefore.rows
                  << " blocks of rows and " << blocksAfter.outOfLine - blocksBefore.outOfLine
                  << " of values kept out of line touched by " << 2 * listings << " listings\n";
        // Every listing touched its rows (so the statistics have come in), none of the values.
        EXPECT_GE(blocksAfter.rows - blocksBefore.rows, 2 * listings);
        EXPECT_EQ(blocksAfter.outOfLine, blocksBefore.outOfLine);
    }
}

} // namespace listing_reads
