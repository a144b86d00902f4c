#include "StorageHelpers.h"

#include "server/storage/StorageFormats.h"
#include "wire/SyncNames.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <iostream>
#include <limits>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class StorageTest : public ::testing::Test {
protected:
    explicit StorageTest(BackendServer::Options options = {}) : backend(std::move(options)) {}

    TestBrowser::Page send(const QByteArray& method, const QString& path, const TestAccount* account,
                           const QByteArray& body = QByteArray()) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (account)
            headers.append({"Authorization", account->bearer()});
        return browser.send(method, backend.url(path), body, headers);
    }
    TestBrowser::Page get(const QString& path, const TestAccount& account) {
        return send("GET", path, &account);
    }
    TestBrowser::Page put(const QString& path, const TestAccount& account, const QByteArray& body) {
        return send("PUT", path, &account, body);
    }
    TestBrowser::Page del(const QString& path, const TestAccount& account) {
        return send("DELETE", path, &account);
    }

    QJsonArray dataManifest(const TestAccount& account) {
        return QJsonDocument::fromJson(get(QStringLiteral("/sync/manifest"), account).body).array();
    }
    QJsonArray memeManifest(const TestAccount& account) {
        return get(QStringLiteral("/sync/memes/manifest"), account)
            .json()
            .value(QStringLiteral("files"))
            .toArray();
    }
    int admin(const QStringList& arguments) { return runAdmin(backend, arguments).code; }

    BackendServer backend;
    TestBrowser browser;
    TestAccount a = makeAccount(backend, QStringLiteral("subject-a"));
    TestAccount b = makeAccount(backend, QStringLiteral("subject-b"));
};

TEST_F(StorageTest, DataFilesAreStoredByNameWithTheServersTime) {
    backend.clock().set(at("2026-03-01T10:15:30Z"));
    const QByteArray settings = R"({"mode":"coach"})";
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), a, settings).status, 200);
    backend.clock().set(at("2026-03-01T10:15:30Z").addMSecs(250));
    EXPECT_EQ(put(QStringLiteral("/sync/chat.json"), a, QByteArray()).status, 200);

    const QJsonArray manifest = dataManifest(a);
    ASSERT_EQ(manifest.size(), 2);
    EXPECT_EQ(manifest[0].toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("chat.json")},
                           {QStringLiteral("size"), 0},
                           {QStringLiteral("updatedAt"), QStringLiteral("2026-03-01T10:15:30.250Z")},
                           {QStringLiteral("sha256"), sha256Of(QByteArray())}}));
    EXPECT_EQ(manifest[1].toObject().value(QStringLiteral("sha256")).toString(), sha256Of(settings));
    EXPECT_EQ(manifest[1].toObject().value(QStringLiteral("updatedAt")).toString(),
              QStringLiteral("2026-03-01T10:15:30.000Z"));
    EXPECT_EQ(manifest[1].toObject().value(QStringLiteral("size")).toInt(), settings.size());

    EXPECT_EQ(get(QStringLiteral("/sync/settings.json"), a).body, settings);
    const TestBrowser::Page empty = get(QStringLiteral("/sync/chat.json"), a);
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty());
    EXPECT_EQ(get(QStringLiteral("/sync/memory.json"), a).status, 404);
    // Only the data files cloud sync mirrors.
    for (const char* name : {"cloudsync.json", "Settings.json", "notes.txt", "memes"})
        EXPECT_EQ(put(QStringLiteral("/sync/") + QLatin1String(name), a, "{}").status, 400) << name;
    EXPECT_EQ(SyncNames::dataFileNames().size(), 17);
    for (const QString& name : SyncNames::dataFileNames())
        EXPECT_EQ(put(QStringLiteral("/sync/") + name, a, "{}").status, 200) << name.toStdString();

    // Without a session nothing is listed, read or written.
    EXPECT_EQ(send("GET", QStringLiteral("/sync/manifest"), nullptr).status, 401);
    EXPECT_EQ(send("GET", QStringLiteral("/sync/settings.json"), nullptr).status, 401);
    const TestBrowser::Page anonymous = send("PUT", QStringLiteral("/sync/settings.json"), nullptr, "{}");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.reason(), QStringLiteral("Not signed in"));
    backend.sessions().endSession(a.token);
    EXPECT_EQ(get(QStringLiteral("/sync/settings.json"), a).status, 401);
}

// The date a file is listed at never goes back from, nor equals, the one of the store it replaces,
// whatever the server's time of day does between them: the apps take a file whose date is another
// than the one they hold.
TEST_F(StorageTest, AStoresDateNeverGoesBackWhereTheClockDoes) {
    const QDateTime start = at("2026-03-01T18:01:00Z");
    struct Step {
        const char* what;
        qint64 clockMs; // the clock, from the start
        qint64 listedMs;
    };
    const Step steps[] = {
        {"first store", 0, 0},
        {"the clock standing", 0, 1},
        {"a millisecond back", -1, 2},
        {"two hours back", -2 * 3600 * 1000, 3},
        {"still behind, a minute on", -2 * 3600 * 1000 + 60 * 1000, 4},
        {"ahead of the last date", 10 * 1000, 10 * 1000},
    };
    for (const Step& step : steps) {
        backend.clock().set(start.addMSecs(step.clockMs));
        const TestBrowser::Page stored = put(QStringLiteral("/sync/canvas.json"), a, step.what);
        ASSERT_EQ(stored.status, 200) << step.what;
        const QString listed = server::isoMillisText(start.toMSecsSinceEpoch() + step.listedMs);
        EXPECT_EQ(stored.json().value(QStringLiteral("updatedAt")).toString(), listed) << step.what;
        EXPECT_EQ(dataManifest(a)[0].toObject().value(QStringLiteral("updatedAt")).toString(), listed)
            << step.what;
    }
    // Another file keeps its own dates.
    backend.clock().set(start);
    EXPECT_EQ(put(QStringLiteral("/sync/rules.json"), a, "{}").json().value(QStringLiteral("updatedAt")),
              server::isoMillisText(start.toMSecsSinceEpoch()));
}

// A synced file's digest is listed only while the row is the store it was taken of. An instance of
// the build before, running beside on the same database, stores over the row without it (played by
// its own statement): its bytes, of the same length, are listed without a digest, also when it stores
// them at the very moment and size of the digest's store, until this build stores the file again.
// Rows stored before the upgrade have none.
TEST_F(StorageTest, ADigestIsListedOnlyForTheStoreItWasTakenOf) {
    const auto olderBuildStores = [&](const QString& name, const QByteArray& bytes, qint64 atMs) {
        server::Database& db = backend.connection();
        const auto row = db.row(QStringLiteral("SELECT COALESCE(MAX(revision), -1) FROM sync_files "
                                               "WHERE account_id = ? AND CAST(name AS TEXT) = ?"),
                                {a.id, name});
        db.run(QStringLiteral(
                   "INSERT INTO sync_files (account_id, name, size, updated_at_ms, data, revision, "
                   "shared_clock_offset_ms) VALUES (?, ?, ?, ?, ?, ?, %1 - ?) ON CONFLICT (account_id, name) "
                   "DO UPDATE SET size = excluded.size, updated_at_ms = excluded.updated_at_ms, "
                   "data = excluded.data, revision = excluded.revision, "
                   "shared_clock_offset_ms = excluded.shared_clock_offset_ms")
                   .arg(db.clock().olderBuildMsSql()),
               {a.id, name, qint64(bytes.size()), atMs, server::storedBytes(bytes),
                row->value(0).toLongLong() + 1, atMs});
    };
    const auto listedDigest = [&](const QString& name) -> std::optional<QString> {
        for (const QJsonValue& entry : dataManifest(a)) {
            const QJsonObject file = entry.toObject();
            if (file.value(QStringLiteral("name")).toString() == name)
                return file.contains(QStringLiteral("sha256"))
                           ? std::optional(file.value(QStringLiteral("sha256")).toString())
                           : std::nullopt;
        }
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return std::nullopt;
    };
    const QDateTime start = at("2026-03-01T10:00:00Z");
    struct Case {
        const char* what;
        qint64 olderAtMs; // when the older instance stores, from the digest's store
    };
    const Case cases[] = {{"later", 60 * 1000}, {"at the same moment", 0}, {"earlier", -3600 * 1000}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = SyncNames::dataFileNames()[n++];
        const QByteArray mine(300, 'm');
        QByteArray theirs = mine;
        theirs[150] = 't';
        backend.clock().set(start);
        const TestBrowser::Page stored = put(QStringLiteral("/sync/") + name, a, mine);
        EXPECT_EQ(stored.json().value(QStringLiteral("sha256")).toString(), sha256Of(mine));
        EXPECT_EQ(listedDigest(name), sha256Of(mine));

        olderBuildStores(name, theirs, start.toMSecsSinceEpoch() + c.olderAtMs);
        EXPECT_EQ(get(QStringLiteral("/sync/") + name, a).body, theirs);
        EXPECT_EQ(listedDigest(name), std::nullopt);

        backend.clock().set(start.addSecs(3600));
        EXPECT_EQ(put(QStringLiteral("/sync/") + name, a, mine).status, 200);
        EXPECT_EQ(listedDigest(name), sha256Of(mine));
    }
    // A row from before the upgrade.
    backend.connection().run(
        QStringLiteral(
            "UPDATE sync_files SET sha256 = NULL, sha256_revision = NULL, sha256_updated_at_ms = NULL "
            "WHERE account_id = ?"),
        {a.id});
    EXPECT_EQ(listedDigest(SyncNames::dataFileNames()[0]), std::nullopt);
}

TEST_F(StorageTest, SizesUpToTheLimitAreStoredAndOneMoreIsRefused) {
    const QByteArray largest(SyncNames::kMaxDataFileBytes, 'd');
    EXPECT_EQ(put(QStringLiteral("/sync/memory.json"), a, largest).status, 200);
    const TestBrowser::Page tooLarge =
        put(QStringLiteral("/sync/memory.json"), a, QByteArray(SyncNames::kMaxDataFileBytes + 1, 'x'));
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_FALSE(tooLarge.reason().isEmpty());
    EXPECT_EQ(sha256Of(get(QStringLiteral("/sync/memory.json"), a).body), sha256Of(largest));

    const QString meme = QStringLiteral("/sync/memes/Cats/big.png");
    const QByteArray largestMeme(SyncNames::kMaxMemeFileBytes, 'm');
    EXPECT_EQ(put(meme, a, largestMeme).status, 200);
    EXPECT_EQ(put(meme, a, QByteArray(SyncNames::kMaxMemeFileBytes + 1, 'x')).status, 413);
    EXPECT_EQ(sha256Of(get(meme, a).body), sha256Of(largestMeme));
    EXPECT_EQ(memeManifest(a)[0].toObject().value(QStringLiteral("bytes")).toInteger(),
              SyncNames::kMaxMemeFileBytes);
}

TEST_F(StorageTest, MemeBackupKeepsTombstones) {
    backend.clock().set(at("2026-03-01T10:00:00Z"));
    EXPECT_EQ(memeManifest(a), QJsonArray());
    const QByteArray cat = pictureBytes("png");
    const TestBrowser::Page stored = put(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a, cat);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/_meta/folders.json"), a, "{}").status, 200);

    QJsonArray files = memeManifest(a);
    ASSERT_EQ(files.size(), 2);
    const QJsonObject live = files[0].toObject();
    EXPECT_EQ(live.value(QStringLiteral("folder")).toString(), QStringLiteral("My Memes"));
    EXPECT_EQ(live.value(QStringLiteral("filename")).toString(), QStringLiteral("cat.png"));
    EXPECT_EQ(live.value(QStringLiteral("sha256")).toString(), sha256Of(cat));
    EXPECT_EQ(live.value(QStringLiteral("bytes")).toInt(), cat.size());
    EXPECT_EQ(live.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2026-03-01T10:00:00.000Z"));
    EXPECT_FALSE(live.value(QStringLiteral("deleted")).toBool(true));
    EXPECT_EQ(files[1].toObject().value(QStringLiteral("folder")).toString(), QStringLiteral("_meta"));
    EXPECT_EQ(get(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a).body, cat);

    backend.clock().advance(60);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a).status, 200);
    const QJsonObject tombstone = memeManifest(a)[0].toObject();
    EXPECT_TRUE(tombstone.value(QStringLiteral("deleted")).toBool());
    EXPECT_EQ(tombstone.value(QStringLiteral("bytes")).toInt(), 0);
    EXPECT_FALSE(tombstone.contains(QStringLiteral("sha256")));
    EXPECT_EQ(tombstone.value(QStringLiteral("updatedAt")).toString(),
              QStringLiteral("2026-03-01T10:01:00.000Z"));
    EXPECT_EQ(get(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a).status, 404);
    // Deleting the tombstone again is done already; deleting what never was is not found.
    backend.clock().advance(60);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a).status, 200);
    EXPECT_EQ(memeManifest(a)[0].toObject().value(QStringLiteral("updatedAt")).toString(),
              QStringLiteral("2026-03-01T10:01:00.000Z"));
    EXPECT_EQ(del(QStringLiteral("/sync/memes/My%20Memes/dog.png"), a).status, 404);

    // Uploading again brings the file back.
    const QByteArray newer = pictureBytes("png", 0, Qt::blue);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a, newer).status, 200);
    files = memeManifest(a);
    EXPECT_FALSE(files[0].toObject().value(QStringLiteral("deleted")).toBool(true));
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("sha256")).toString(), sha256Of(newer));
    EXPECT_EQ(get(QStringLiteral("/sync/memes/My%20Memes/cat.png"), a).body, newer);
}

TEST_F(StorageTest, OneAccountNeverReachesAnothersFiles) {
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), a, "a-settings").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/a.png"), a, "a-meme").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/gone.png"), a, "a-gone").status, 200);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/Cats/gone.png"), a).status, 200);

    EXPECT_EQ(dataManifest(b), QJsonArray());
    EXPECT_EQ(memeManifest(b), QJsonArray());
    EXPECT_EQ(get(QStringLiteral("/sync/settings.json"), b).status, 404);
    EXPECT_EQ(get(QStringLiteral("/sync/memes/Cats/a.png"), b).status, 404);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/Cats/a.png"), b).status, 404);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/Cats/gone.png"), b).status, 404);
    // B's writes under the same names are B's own.
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), b, "b-settings").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/a.png"), b, "b-meme").status, 200);
    EXPECT_EQ(del(QStringLiteral("/sync/memes/Cats/a.png"), b).status, 200);

    EXPECT_EQ(get(QStringLiteral("/sync/settings.json"), a).body, QByteArray("a-settings"));
    EXPECT_EQ(get(QStringLiteral("/sync/memes/Cats/a.png"), a).body, QByteArray("a-meme"));
    EXPECT_EQ(get(QStringLiteral("/sync/settings.json"), b).body, QByteArray("b-settings"));
    EXPECT_EQ(dataManifest(a).size(), 1);
    EXPECT_EQ(memeManifest(a).size(), 2);
    EXPECT_FALSE(memeManifest(a)[0].toObject().value(QStringLiteral("deleted")).toBool(true));
}

TEST_F(StorageTest, HostileNamesAreRefusedAndNothingIsStored) {
    const quint16 port = backend.server().port();
    const QByteArray longName(129, 'n');
    struct Case {
        QByteArray folder;
        QByteArray filename;
    };
    const QList<Case> cases{
        {"%2E%2E", "x.png"},    {"Cats", "%2E%2E"},     {"..", "x.png"},       {".", "x.png"},
        {"Cats", "."},          {"a%5Cb", "x.png"},     {"Cats", "a%5Cb.png"}, {"Cats", "a%00.png"},
        {"a%00b", "x.png"},     {"Cats", "a%0A.png"},   {"a%0Ab", "x.png"},    {longName, "x.png"},
        {"Cats", longName},     {".hidden", "x.png"},   {"Cats", ".x.png"},    {"Community", "x.png"},
        {"community", "x.png"}, {"COMMUNITY", "x.png"}, {"_meta", "x.json"},   {"Cats", "a%2Fb.png"},
        {"Cats", "a..b.png"},
    };
    for (const Case& c : cases) {
        const QByteArray target = "/v1/sync/memes/" + c.folder + '/' + c.filename;
        SCOPED_TRACE(target.toStdString());
        const RawReply put = rawRequest(port, "PUT", target, a.bearer(), "bytes");
        EXPECT_EQ(put.status, 400) << put.body.toStdString();
        EXPECT_FALSE(
            QJsonDocument::fromJson(put.body).object().value(QStringLiteral("reason")).toString().isEmpty());
        EXPECT_EQ(rawRequest(port, "GET", target, a.bearer()).status, 400);
        EXPECT_EQ(rawRequest(port, "DELETE", target, a.bearer()).status, 400);
    }
    for (const QByteArray name : {QByteArray("%2E%2E"), QByteArray("."), QByteArray("a%5Cb"),
                                  QByteArray("settings.json%00"), QByteArray("settings.json%0A"), longName,
                                  QByteArray(".settings.json"), QByteArray("..%2Fsettings.json")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(rawRequest(port, "PUT", "/v1/sync/" + name, a.bearer(), "{}").status, 400);
    }
    EXPECT_EQ(storedRows(backend, QStringLiteral("meme_backup_files")), 0);
    EXPECT_EQ(storedRows(backend, QStringLiteral("sync_files")), 0);
    // The one name _meta holds, and names that only look odd, are fine.
    EXPECT_EQ(rawRequest(port, "PUT", "/v1/sync/memes/_meta/folders.json", a.bearer(), "{}").status, 200);
    EXPECT_EQ(rawRequest(port, "PUT", "/v1/sync/memes/_Meta/x.json", a.bearer(), "{}").status, 200);
    EXPECT_EQ(rawRequest(port, "PUT", "/v1/sync/memes/Caf%C3%A9%20%F0%9F%90%88/" + QByteArray(128, 'n'),
                         a.bearer(), "{}")
                  .status,
              200);
}

TEST_F(StorageTest, TheOperatorCanSwitchAnAccountsMemeBackupOff) {
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/a.png"), a, "bytes").status, 200);
    EXPECT_EQ(admin({QStringLiteral("meme-backup"), a.id, QStringLiteral("off")}), 0);
    for (const auto& [method, path] :
         {std::pair{"GET", "/sync/memes/manifest"}, std::pair{"GET", "/sync/memes/Cats/a.png"},
          std::pair{"PUT", "/sync/memes/Cats/b.png"}, std::pair{"DELETE", "/sync/memes/Cats/a.png"}}) {
        const TestBrowser::Page page = send(method, QString::fromLatin1(path), &a, "bytes");
        EXPECT_EQ(page.status, 403) << method << ' ' << path;
        EXPECT_EQ(page.reason(), QStringLiteral("Meme backup is switched off for this account"));
    }
    // Data files and other accounts go on as before.
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), a, "{}").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/a.png"), b, "bytes").status, 200);
    EXPECT_EQ(admin({QStringLiteral("meme-backup"), a.id, QStringLiteral("on")}), 0);
    EXPECT_EQ(get(QStringLiteral("/sync/memes/Cats/a.png"), a).body, QByteArray("bytes"));
    EXPECT_EQ(
        admin({QStringLiteral("meme-backup"), QStringLiteral("no-such-account"), QStringLiteral("off")}), 1);
    EXPECT_EQ(admin({QStringLiteral("meme-backup"), a.id, QStringLiteral("maybe")}), 2);
}

class StorageQuotaTest : public StorageTest {
protected:
    StorageQuotaTest()
        : StorageTest({[](server::ServerConfig& config) {
              config.storage.syncBytesPerAccount = 10;
              config.storage.memeBackupFilesPerAccount = 2;
              config.storage.memeBackupBytesPerAccount = 100;
          }}) {}
};

TEST_F(StorageQuotaTest, AnAccountPastItsQuotaIsRefusedWithTheReason) {
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), a, "123456").status, 200);
    const TestBrowser::Page full = put(QStringLiteral("/sync/memory.json"), a, "12345");
    EXPECT_EQ(full.status, 413);
    EXPECT_EQ(full.reason(), QStringLiteral("Cloud sync storage of this account is full (10 bytes)"));
    // Replacing a file counts its new size only.
    EXPECT_EQ(put(QStringLiteral("/sync/settings.json"), a, "1234567890").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memory.json"), b, "12345").status, 200);

    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/1.png"), a, "1").status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/2.png"), a, "2").status, 200);
    const TestBrowser::Page tooMany = put(QStringLiteral("/sync/memes/Cats/3.png"), a, "3");
    EXPECT_EQ(tooMany.status, 413);
    EXPECT_EQ(tooMany.reason(), QStringLiteral("Meme backup of this account is full (2 files)"));
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/2.png"), a, "22").status, 200);
    // A deleted file makes room; its tombstone takes none.
    EXPECT_EQ(del(QStringLiteral("/sync/memes/Cats/2.png"), a).status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/3.png"), a, QByteArray(99, 'x')).status, 200);
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/3.png"), a, QByteArray(100, 'x')).status, 413);
    EXPECT_EQ(memeManifest(a).size(), 3);
}

// The peak resident memory of this process since the last reset, in bytes.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Streams up to `total` bytes after `head` to the server on 127.0.0.1, a bounded block at a time,
// until the server refuses it (a 4xx status line) or the time runs out. Gives all the server
// answered and how much was sent.
std::pair<QByteArray, qint64> streamUpload(quint16 port, const QByteArray& head, qint64 total) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(head);
    const QByteArray block(256 * 1024, 'z');
    QByteArray answer;
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && socket.state() != QAbstractSocket::UnconnectedState) {
        answer += socket.readAll();
        if (answer.contains("HTTP/1.1 4") && answer.endsWith('}'))
            break;
        if (sent < total && socket.bytesToWrite() < 2 * block.size()) {
            socket.write(block);
            sent += block.size();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        socket.waitForBytesWritten(5);
    }
    // The server closes its side right after a refusal: what came before it is still to read.
    answer += socket.readAll();
    return {answer, sent};
}

// Nanoseconds the database work has taken on a CPU so far: the server's database threads (which
// run SQLite) in this process, and on PostgreSQL the database server's processes for this database.
class DatabaseCpuMeter {
public:
    explicit DatabaseCpuMeter(BackendServer& backend) : m_backend(backend) {}
    qint64 now() {
        QStringList tasks;
        for (const QString& thread : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
            QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
            if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("database "))
                tasks.append(QStringLiteral("/proc/self/task/%1/schedstat").arg(thread));
        }
        if (TestDatabase::usesPostgres()) {
            for (const QSqlRecord& backend : m_backend.connection().rows(
                     QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                    "AND pid <> pg_backend_pid()")))
                tasks.append(QStringLiteral("/proc/%1/schedstat").arg(backend.value(0).toLongLong()));
        }
        qint64 total = 0;
        for (const QString& task : std::as_const(tasks)) {
            // The first figure is the time on a CPU.
            QFile schedstat(task);
            if (schedstat.open(QIODevice::ReadOnly))
                total += schedstat.readAll().split(' ').value(0).toLongLong();
        }
        return total;
    }

private:
    BackendServer& m_backend;
};

TEST_F(StorageTest, ALargeMemeIsReadPieceByPieceAndComesWhole) {
    // Bytes that do not compress, as a picture's.
    const auto picture = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator(size).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    };
    // A last piece shorter than the others too.
    const qsizetype small = 1024 * 1024 + 1236;
    const qsizetype large = SyncNames::kMaxMemeFileBytes;
    const QByteArray smallMeme = picture(small);
    const QByteArray largeMeme = picture(large);
    ASSERT_EQ(put(QStringLiteral("/sync/memes/Cats/small.png"), a, smallMeme).status, 200);
    ASSERT_EQ(put(QStringLiteral("/sync/memes/Cats/large.png"), a, largeMeme).status, 200);
    // The least of a few downloads (the first ones find less in the caches), each whole.
    DatabaseCpuMeter meter(backend);
    const auto cost = [&](const QString& path, const QByteArray& stored) {
        qint64 least = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 6; ++i) {
            const qint64 before = meter.now();
            const TestBrowser::Page page = get(path, a);
            least = qMin(least, meter.now() - before);
            EXPECT_EQ(page.status, 200);
            EXPECT_TRUE(page.body == stored) << page.body.size() << " bytes";
        }
        return least;
    };
    const qint64 smallCost = cost(QStringLiteral("/sync/memes/Cats/small.png"), smallMeme);
    const qint64 largeCost = cost(QStringLiteral("/sync/memes/Cats/large.png"), largeMeme);
    // Eight times the bytes (and pieces) cost about eight times as much; reading the whole stored
    // file for each piece costs 64 times as much (each of eight times the pieces reads eight times the
    // bytes), more than 100 times as measured.
    const double ratio = double(largeCost) / double(qMax<qint64>(1, smallCost));
    EXPECT_LT(ratio, 32) << "1 MiB: " << smallCost / 1000 << " us, 8 MiB: " << largeCost / 1000 << " us";
    std::cout << "[ figures  ] meme downloads: 1 MiB costs " << smallCost / 1000 << " us of CPU, 8 MiB "
              << largeCost / 1000 << " us (" << ratio << " times)\n";
}

TEST_F(StorageTest, AHugeUploadIsRefusedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory means nothing under the address sanitizer";
#endif
    // Warm up the route once, so the measure sees only the upload.
    EXPECT_EQ(put(QStringLiteral("/sync/memes/Cats/warm.png"), a, "w").status, 200);
    const qint64 huge = qint64(200) * 1024 * 1024;
    struct Case {
        const char* what;
        QByteArray framing;
        QByteArray refusal;
    };
    const QList<Case> cases{
        {"declared", "Content-Length: " + QByteArray::number(huge), "HTTP/1.1 413"},
        // A body in chunks cannot be judged by its length before it arrives.
        {"chunked", "Transfer-Encoding: chunked", "HTTP/1.1 411"},
        // What follows the declared body is read as the next request, whose head never ends.
        {"more than declared", "Content-Length: 1000", "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 before = residentBytes();
        ASSERT_TRUE(resetPeakResident());
        const QByteArray head =
            "PUT /v1/sync/memes/Cats/huge.png HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + a.bearer() +
            "\r\n" + c.framing + "\r\n\r\n";
        const auto [answer, sent] = streamUpload(backend.server().port(), head, huge);
        EXPECT_TRUE(answer.contains(c.refusal)) << answer.left(300).toStdString();
        EXPECT_LT(sent, huge);
        const qint64 growth = peakResidentBytes() - before;
        EXPECT_LT(growth, 2 * SyncNames::kMaxMemeFileBytes)
            << "grew by " << growth << " bytes, " << sent << " sent";
    }
}

} // namespace
