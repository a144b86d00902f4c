// The digest a manifest lists beside each synced file, with the server binary of the build before
// (named by WOBBLEFEN_PREVIOUS_SERVER; the test is skipped without it) and this build's on one
// database, SQLite or PostgreSQL. The build before stores first, on a database this build has not
// yet seen; this build then starts beside it and lists what it stored, and each lists what the
// other stores from then on: the last landed build lists digests as this one does, an older build
// none (and its stores are listed without one here). A store of a build that knows no digest, a store refused
// over the quota and (SQLite) one refused by a full disk each leave the listing right.
#include "ServerProcess.h"

#include "StorageHelpers.h"
#include "server/storage/Database.h"
#include "server/storage/StorageFormats.h"
#include "support/TestDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace listed_digest {

constexpr qint64 kKiB = 1024;

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A signed-in account made in the database as it is, without bringing its schema to this build's;
// its session in the columns every build reads alike (one without a shared-clock offset expires by
// each instance's own clock).
QByteArray bearerAsItIs(const server::DatabaseConfig& config) {
    const auto db = server::Database::open(config);
    const SystemClock clock;
    const QString account = server::AccountStore(*db, clock)
                                .signInAccount(QStringLiteral("google"), QStringLiteral("digests"), {});
    const QString token = server::SessionStore::newSecret();
    const qint64 now = clock.now().toSecsSinceEpoch();
    db->run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) "
                           "VALUES (?, ?, ?, ?)"),
            {server::SessionStore::digest(token), account, now, now + 3600});
    return "Bearer " + token.toUtf8();
}

// The digest each file is listed with ("" for none).
QMap<QString, QString> listedDigests(quint16 port, const QByteArray& bearer) {
    const RawReply reply = rawRequest(port, "GET", "/v1/sync/manifest", bearer);
    QMap<QString, QString> digests;
    for (const QJsonValue& entry : QJsonDocument::fromJson(reply.body).array())
        digests.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("sha256")].toString());
    return digests;
}

int store(quint16 port, const QByteArray& bearer, const QString& name, const QByteArray& bytes) {
    return rawRequest(port, "PUT", "/v1/sync/" + name.toUtf8(), bearer, bytes, 30000).status;
}

// A store as a build that knows no digest makes it: the bytes, the size and the revision change and
// the digest columns stay; here at the very moment of the store it replaces.
void storeAsDigestlessBuild(const server::DatabaseConfig& config, const QString& name,
                            const QByteArray& bytes) {
    const auto db = server::Database::open(config);
    EXPECT_EQ(db->run(QStringLiteral("UPDATE sync_files SET data = ?, size = ?, revision = revision + 1 "
                                     "WHERE CAST(name AS TEXT) = ?"),
                      {server::storedBytes(bytes), qint64(bytes.size()), name}),
              1);
}

qint64 folderBytes(const QString& folder) {
    qint64 used = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        struct stat info {};
        if (::stat(QFile::encodeName(file.filePath()).constData(), &info) == 0)
            used += qint64(info.st_blocks) * 512;
    }
    return used;
}

TEST(ListedDigestTest, EachBuildListsTheDigestsTheOtherStores) {
    const QString previous = qEnvironmentVariable("WOBBLEFEN_PREVIOUS_SERVER");
    if (previous.isEmpty())
        GTEST_SKIP() << "WOBBLEFEN_PREVIOUS_SERVER names no server binary of the build before";
    QTemporaryDir folder;
    const QString path = QFileInfo(folder.path()).canonicalFilePath() +
                         QStringLiteral("/Zoë's server (copy)/wobblefen server.sqlite");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    TestDatabase postgres;
    server::DatabaseConfig config = postgres.config();
    const bool sqlite = config.engine == server::DatabaseConfig::Engine::sqlite;
    if (sqlite)
        config.path = path;

    ServerProcess older(config, {}, {}, {}, {}, 0, {}, previous);
    ASSERT_TRUE(older.waitServing(30000)) << older.log().toStdString();
    const QByteArray bearer = bearerAsItIs(config);
    // The last landed build lists the digests of its own stores; a build before it knows none.
    const RawReply first =
        rawRequest(older.port(), "PUT", "/v1/sync/settings.json", bearer, randomBytes(300, 1), 30000);
    ASSERT_EQ(first.status, 200);
    const bool olderKnowsDigests =
        QJsonDocument::fromJson(first.body).object().contains(QStringLiteral("sha256"));
    // The digest each build lists for each file.
    QMap<QString, QString> newerView;
    QMap<QString, QString> olderView;
    const auto stored = [&](bool byOlder, const QString& name, const QByteArray& bytes) {
        newerView[name] = byOlder && !olderKnowsDigests ? QString() : sha256Of(bytes);
        olderView[name] = olderKnowsDigests ? sha256Of(bytes) : QString();
    };
    const auto storedByDigestlessBuild = [&](const QString& name, const QByteArray& bytes) {
        storeAsDigestlessBuild(config, name, bytes);
        newerView[name] = olderView[name] = QString();
    };
    // Small, whole in its row behind its bytes, and in pieces (on SQLite); one of them stored over by a
    // build that knows no digest, at the very moment of the store it replaced.
    const QList<std::pair<QString, QByteArray>> initial{
        {QStringLiteral("settings.json"), randomBytes(300, 1)},
        {QStringLiteral("memory.json"), randomBytes(200 * kKiB, 2)},
        {QStringLiteral("chat.json"), randomBytes(700 * kKiB, 3)},
        {QStringLiteral("usage.json"), randomBytes(200 * kKiB, 4)}};
    for (const auto& [name, bytes] : initial) {
        ASSERT_EQ(store(older.port(), bearer, name, bytes), 200);
        stored(true, name, bytes);
    }
    storedByDigestlessBuild(QStringLiteral("usage.json"), randomBytes(200 * kKiB, 5));
    EXPECT_EQ(listedDigests(older.port(), bearer), olderView);

    // This build brings the database to its schema while the build before goes on beside it.
    const qint64 quota = 2 * 1024 * 1024;
    ServerProcess newer(config, {}, {},
                        {{QStringLiteral("storage"), QJsonObject{{"syncBytesPerAccount", quota}}}});
    ASSERT_TRUE(newer.waitServing(30000)) << newer.log().toStdString();
    EXPECT_EQ(listedDigests(newer.port(), bearer), newerView);
    EXPECT_EQ(listedDigests(older.port(), bearer), olderView);

    // Each lists what the other stores, in every shape.
    struct Store {
        bool byOlder;
        const char* name;
        QByteArray bytes;
    };
    const Store stores[] = {
        {true, "memory.json", randomBytes(200 * kKiB, 6)},
        {false, "memory.json", randomBytes(32 * kKiB, 7)},
        {false, "chat.json", randomBytes(600 * kKiB, 8)},
        {true, "chat.json", randomBytes(300, 9)},
        {true, "usage.json", randomBytes(200 * kKiB, 10)},
        {false, "settings.json", randomBytes(700 * kKiB, 11)},
        {true, "settings.json", randomBytes(900 * kKiB, 12)},
        {false, "settings.json", randomBytes(100 * kKiB, 13)},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(std::string(s.byOlder ? "older " : "newer ") + s.name);
        ASSERT_EQ(
            store(s.byOlder ? older.port() : newer.port(), bearer, QString::fromLatin1(s.name), s.bytes),
            200);
        stored(s.byOlder, QString::fromLatin1(s.name), s.bytes);
        EXPECT_EQ(listedDigests(newer.port(), bearer), newerView);
        EXPECT_EQ(listedDigests(older.port(), bearer), olderView);
    }
    // A build that knows no digest stores over one of this build's.
    storedByDigestlessBuild(QStringLiteral("memory.json"), randomBytes(32 * kKiB, 14));
    EXPECT_EQ(listedDigests(newer.port(), bearer), newerView);
    EXPECT_EQ(listedDigests(older.port(), bearer), olderView);

    // Refused over the account's quota: as it was.
    const RawReply refused =
        rawRequest(newer.port(), "PUT", "/v1/sync/usage.json", bearer, randomBytes(quota, 13), 30000);
    EXPECT_EQ(refused.status, 413) << refused.body.toStdString();
    EXPECT_EQ(listedDigests(newer.port(), bearer), newerView);
    older.signal(SIGTERM);
    ASSERT_TRUE(older.waitEnded(30000));
    if (!sqlite)
        return;

    // Refused for a full disk: as it was.
    newer.signal(SIGTERM);
    ASSERT_TRUE(newer.waitEnded(30000));
    const QList<std::pair<QString, QString>> environment{
        {QStringLiteral("LD_PRELOAD"), QStringLiteral(WOBBLEFEN_QUOTA_SHIM)},
        {QStringLiteral("WOBBLEFEN_TEST_QUOTA_FOLDER"), QFileInfo(path).path()},
        {QStringLiteral("WOBBLEFEN_TEST_QUOTA_BYTES"),
         QString::number(folderBytes(QFileInfo(path).path()) + 256 * kKiB)}};
    ServerProcess full(config, {}, {}, {}, {}, 0, environment);
    ASSERT_TRUE(full.waitServing(30000)) << full.log().toStdString();
    const RawReply noRoom =
        rawRequest(full.port(), "PUT", "/v1/sync/memory.json", bearer, randomBytes(600 * kKiB, 14), 30000);
    EXPECT_EQ(noRoom.status, 507) << noRoom.body.toStdString();
    EXPECT_EQ(listedDigests(full.port(), bearer), newerView);
}

} // namespace listed_digest
