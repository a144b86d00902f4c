#include "memes/DownloadedFile.h"
#include "memes/MemeFolderSyncService.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeOperations.h"

#include "core/Async.h"

#include "memes/MemeTestFiles.h"
#include "support/BackendServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/PassOn.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include "server/storage/Database.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <sys/stat.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Kind = MemeSyncAction::Kind;

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QDateTime at(int seconds) {
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

std::optional<MemeSyncError> syncError(QCoro::Task<MemeSyncState> task) {
    try {
        runTask(std::move(task));
    } catch (const MemeSyncError& e) {
        return e;
    }
    return std::nullopt;
}

QJsonObject remote(const QString& folder, const QString& filename, const std::optional<QString>& digest = {},
                   bool deleted = false) {
    QJsonObject o{{"folder", folder}, {"filename", filename}, {"deleted", deleted}};
    if (digest)
        o.insert("sha256", *digest);
    return o;
}

QJsonObject manifest(const QList<QJsonObject>& files) {
    QJsonArray array;
    for (const QJsonObject& f : files)
        array.append(f);
    return QJsonObject{{"files", array}};
}

} // namespace

TEST(MemeSyncLogicTest, PlanFollowsTheThreeWayTable) {
    const QDateTime t1 = at(1);
    const QDateTime t2 = at(2);
    const auto L = [](QString digest, QDateTime mtime) {
        return std::optional(MemeSyncLocalFile{"F", "x", digest, mtime});
    };
    const auto R = [](std::optional<QString> digest, std::optional<QDateTime> updated, bool deleted = false) {
        return std::optional(MemeSyncRemoteFile{"F", "x", {}, digest, updated, deleted});
    };
    const auto M = [](QString digest, QDateTime mtime) { return std::optional(MemeSyncMark{digest, mtime}); };
    const struct {
        const char* label;
        std::optional<MemeSyncLocalFile> l;
        std::optional<MemeSyncRemoteFile> r;
        std::optional<MemeSyncMark> m;
        std::optional<Kind> expected;
    } rows[] = {
        {"remote only", {}, R("a", t1), {}, Kind::pull},
        {"remote unchanged since mark", {}, R("a", t2), M("a", t1), Kind::deleteRemote},
        {"remote newer", {}, R("b", t2), M("a", t1), Kind::pull},
        {"remote equal date", {}, R("b", t1), M("a", t1), Kind::deleteRemote},
        {"remote without digest or date", {}, R({}, {}), M("a", t1), Kind::deleteRemote},
        {"tombstone only", {}, R("a", t1, true), {}, std::nullopt},
        {"local only", L("a", t1), {}, {}, Kind::push},
        {"backend lost it", L("a", t1), {}, M("a", t1), Kind::push},
        {"equal", L("a", t1), R("a", t2), M("z", t1), std::nullopt},
        {"equal, no mark", L("a", t1), R("a", t2), {}, std::nullopt},
        {"no digest, no mark", L("a", t1), R({}, t2), {}, Kind::pull},
        {"differ, no mark", L("a", t2), R("b", t1), {}, Kind::pull},
        {"local unchanged", L("a", t2), R("b", t1), M("a", t1), Kind::pull},
        {"remote unchanged", L("b", t1), R("a", t2), M("a", t1), Kind::push},
        {"both changed, equal dates", L("b", t1), R("c", t1), M("a", t1), Kind::pull},
        {"both changed, local later", L("b", t2), R("c", t1), M("a", t1), Kind::push},
        {"tombstone, local unchanged", L("a", t2), R({}, t1, true), M("a", t1), Kind::deleteLocal},
        {"tombstone, local edited later", L("b", t2), R({}, t1, true), M("a", t1), Kind::push},
        {"tombstone, local older", L("b", t1), R({}, t2, true), {}, Kind::deleteLocal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QList<MemeSyncLocalFile> local;
        QList<MemeSyncRemoteFile> remoteFiles;
        QMap<QString, MemeSyncMark> marks;
        if (row.l)
            local.append(*row.l);
        if (row.r)
            remoteFiles.append(*row.r);
        if (row.m)
            marks.insert("F/x", *row.m);
        const auto actions = MemeSyncLogic::plan(local, remoteFiles, marks);
        if (row.expected)
            EXPECT_EQ(actions, (QList<MemeSyncAction>{{*row.expected, "F", "x"}}));
        else
            EXPECT_TRUE(actions.isEmpty());
    }

    // The first of a key listed twice counts; keys in scalar order; marks alone are not visited.
    const auto actions = MemeSyncLogic::plan(
        {{"b", "1", "a", t1},
         {"My Memes", "z", "a", t1},
         {"_meta", "folders.json", "a", t1},
         {"B", "1", "a", t1}},
        {{"b", "1", {}, "a", t1, false}, {"b", "1", {}, "other", t1, false}, {"a", "r", {}, "a", t1, false}},
        {{"gone/x", {"a", t1}}});
    EXPECT_EQ(actions, (QList<MemeSyncAction>{{Kind::push, "B", "1"},
                                              {Kind::push, "My Memes", "z"},
                                              {Kind::push, "_meta", "folders.json"},
                                              {Kind::pull, "a", "r"}}));
}

TEST(MemeSyncLogicTest, StateSurvivesItsFile) {
    const MemeSyncState state{at(0),
                              "1 file(s) failed to sync (see log)",
                              {{"My Memes/a.png", {"ab", MemeSyncLogic::distantPast()}}},
                              3,
                              true,
                              "acct"};
    EXPECT_EQ(MemeSyncState::fromJson(decodeJsonDocument(encodeJsonDocument(state.toJson()))), state);
    EXPECT_LT(MemeSyncLogic::distantPast(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    const MemeSyncState fresh = MemeSyncState::fromJson(decodeJsonDocument(R"({"marks": {}})"));
    EXPECT_EQ(fresh, MemeSyncState());
    EXPECT_FALSE(MemeSyncState().toJson().toObject().contains("accountID"));
    const auto entry = MemeSyncRemoteFile::fromJson(
        decodeJsonDocument(R"({"folder": "F", "filename": "x", "updatedAt": "not a date"})"));
    EXPECT_FALSE(entry.updatedAt);
    EXPECT_FALSE(entry.deleted);
}

TEST(MemeSyncLogicTest, InventoryTakesOneLevelAndSkipsWhatMustNotTravel) {
    QTemporaryDir dir;
    const QString m = dir.filePath("memes");
    EXPECT_TRUE(MemeFolderSyncService::enumerateLocalFiles(m).isEmpty());
    putFile(m + "/a.png", "a");
    putFile(m + "/folders.json", "{}");
    putFile(m + "/empty.gif", "");
    putFile(m + "/.hidden", "h");
    putFile(m + "/community/p.png", "p");
    putFile(m + "/COMMUNITY/p.png", "p");
    putFile(m + "/_meta/x.png", "x");
    putFile(m + "/_Meta/x.png", "x");
    putFile(m + "/Cats/folders.json", "{}");
    putFile(m + "/Cats/deep/two.png", "2");
    putFile(m + "/Cats/.dot.png", "d");
    putFile(m + "/Cats/a..b.png", "d");
    putFile(m + "/" + QString(129, 'f') + "/x.png", "x");
    putFile(m + "/Cats/" + QString(128, 'n'), "n");
    putFile(dir.filePath("outside.png"), "secret");
    QFile::link(dir.filePath("outside.png"), m + "/link.png");
    const LogCapture log;
    const auto files = MemeFolderSyncService::enumerateLocalFiles(m);
    QStringList keys;
    for (const auto& f : files)
        keys << MemeSyncLogic::key(f.folder, f.filename);
    EXPECT_EQ(keys, (QStringList{"Cats/folders.json", "Cats/" + QString(128, 'n'), "My Memes/a.png",
                                 "My Memes/empty.gif", "_Meta/x.png", "_meta/folders.json"}));
    EXPECT_EQ(files[3].sha256, sha(""));
    EXPECT_EQ(log.count("rurez: meme sync skipping user folder named \"_meta\" — reserved for folders.json"),
              1);
    EXPECT_EQ(log.count(": name not syncable"), 2);

    const struct {
        QString folder, filename;
        std::optional<QString> path;
    } paths[] = {
        {"_meta", "folders.json", m + "/folders.json"},
        {"_meta", "x.png", {}},
        {"My Memes", "folders.json", {}},
        {"My Memes", "a.png", m + "/a.png"},
        {"COMMUNITY", "x.png", {}},
        {"Cats", "..", {}},
        {"a..b", "x.png", {}},
        {"Cats", "x.png", m + "/Cats/x.png"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(MemeFolderSyncService::localFilePath(m, p.folder, p.filename), p.path)
            << p.folder.toStdString();
}

class MemeBackupLoopbackTest : public ::testing::Test {
protected:
    std::unique_ptr<MemeFolderSyncService> service() {
        MarketConfig config;
        config.backendBaseUrl = m_server.url("/v1/").toString();
        return std::make_unique<MemeFolderSyncService>(m_dir.filePath("data"), m_dir.filePath("data/memes"),
                                                       &m_network, config);
    }
    QString memes(const QString& relative) const { return m_dir.filePath("data/memes/" + relative); }

    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    LoopbackHttpServer m_server;
};

TEST_F(MemeBackupLoopbackTest, ManifestFailuresAreRecordedAndThrown) {
    const auto svc = service();
    const QString html = "<html>" + QString(300, 'x');
    m_server.enqueue(ScriptedResponse::withBody(500, html.toUtf8(), "text/html"));
    const auto e = syncError(svc->sync(at(0), {}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "Meme sync backend error 500: " + html.left(200));
    EXPECT_EQ(svc->state().lastSyncAt, at(0));
    EXPECT_FALSE(m_server.requests()[0].header("Authorization"));

    // A manifest that is none as a whole; one entry it cannot use costs that file alone (below).
    m_server.enqueue(ScriptedResponse::withJson(200, QJsonObject{{"files", QJsonObject{{"folder", "F"}}}}));
    EXPECT_EQ(syncError(svc->sync(at(1), {}))->kind(), MemeSyncError::Kind::decoding);
    m_server.enqueue(ScriptedResponse::withJson(401, QJsonObject{{"reason", "who"}}));
    EXPECT_EQ(syncError(svc->sync(at(2), {})), MemeSyncError::unauthorized());
    m_server.enqueue(ScriptedResponse::withJson(403, QJsonObject{{"reason", "Backup is off"}}));
    EXPECT_EQ(syncError(svc->sync(at(3), QString("t"))), MemeSyncError::backupOptInOff("Backup is off"));
    EXPECT_TRUE(svc->state().backupOptInOff);
    EXPECT_EQ(svc->state().lastError, "Backup is off");

    // An empty object is an empty manifest; the run gets past it and clears the flag.
    QDir().mkpath(memes(""));
    m_server.enqueue(ScriptedResponse::withJson(200, QJsonObject()));
    const MemeSyncState state = runTask(svc->sync(at(4), QString("t")));
    EXPECT_FALSE(state.backupOptInOff);
    EXPECT_FALSE(state.lastError);
    EXPECT_EQ(state.fileCount, 0);
    EXPECT_EQ(m_server.requests().last().header("Authorization"), "Bearer t");
    const auto stored = JSONFileStore(m_dir.filePath("data/memesync.json")).load<MemeSyncState>();
    EXPECT_EQ(stored->lastSyncAt, at(4));
}

TEST_F(MemeBackupLoopbackTest, StepsCountTransfersAndFailures) {
    putFile(memes("up1.png"), "1");
    putFile(memes("Reaction Pics/up2.png"), "2");
    putFile(memes("big.png"), QByteArray(8'388'609, 'b'));
    putFile(memes("exact.png"), QByteArray(8'388'608, 'e'));
    putFile(memes("gone-here.png"), "g");
    putFile(memes("failing.png"), "f");
    const auto svc = service();
    // Marks as if an earlier run had agreed on these.
    putFile(m_dir.filePath("data/memesync.json"), encodeJsonDocument(MemeSyncState{
                                                      {},
                                                      {},
                                                      {{"My Memes/gone-here.png", {sha("g"), at(0)}},
                                                       {"My Memes/del1.png", {sha("d1"), at(0)}},
                                                       {"My Memes/del2.png", {sha("d2"), at(0)}},
                                                       {"My Memes/del404.png", {sha("d4"), at(0)}},
                                                       {"My Memes/tomb.png", {sha("t"), at(0)}}},
                                                      0,
                                                      false,
                                                      {}}.toJson()));
    const auto restored = service();
    putFile(memes("tomb.png"), "t");
    m_server.setHandler([](const RecordedRequest& r) {
        if (r.path.endsWith("/manifest"))
            return ScriptedResponse::withJson(
                200, manifest({remote("My Memes", "del1.png", sha("d1")),
                               remote("My Memes", "del2.png", sha("d2")),
                               remote("My Memes", "del404.png", sha("d4")), remote("My Memes", "down.png"),
                               remote("Community", "x.png"), remote("My Memes", "huge.png"),
                               remote("My Memes", "tomb.png", {}, true)}));
        if (r.path.endsWith("/del404.png") || r.path.endsWith("/failing.png"))
            return ScriptedResponse::withBody(404, "nope");
        if (r.path.endsWith("/huge.png"))
            return ScriptedResponse::withBody(200, QByteArray(8'388'609, 'h'));
        if (r.method == "GET")
            return ScriptedResponse::withBody(200, "pulled");
        return ScriptedResponse::withBody(200, "");
    });
    const LogCapture log;
    const MemeSyncState state = runTask(restored->sync(at(10), QString("t")));
    // Uploaded: up1, up2, exact, and gone-here, which the backend lost; pulled: down. Failed: del404
    // and failing.png. Deleted: del1, del2 on the backend, tomb here.
    EXPECT_EQ(state.fileCount, 5);
    EXPECT_EQ(state.lastError, "2 file(s) failed to sync (see log)");
    EXPECT_TRUE(log.contains("rurez: meme sync skipping My Memes/big.png: 8388609 bytes exceeds 8388608"));
    EXPECT_TRUE(log.contains("rurez: meme sync skipping pulled My Memes/huge.png: "));
    EXPECT_TRUE(log.contains("rurez: meme sync skipping pull of unmappable Community/x.png"));
    EXPECT_TRUE(log.contains(
        "rurez: meme sync remote delete My Memes/del404.png failed: Meme sync backend error 404: nope"));
    EXPECT_EQ(readFile(memes("gone-here.png")), "g");
    EXPECT_FALSE(QFile::exists(memes("tomb.png")));
    EXPECT_FALSE(QFile::exists(memes("huge.png")));
    EXPECT_EQ(readFile(memes("down.png")), "pulled");
    EXPECT_EQ(state.marks.value("My Memes/down.png").sha256, sha("pulled"));
    EXPECT_TRUE(state.marks.contains("My Memes/del404.png"));
    EXPECT_FALSE(state.marks.contains("My Memes/del1.png"));
    EXPECT_FALSE(state.marks.contains("My Memes/big.png"));
    QStringList puts;
    for (const RecordedRequest& r : m_server.requests()) {
        if (r.method == "PUT")
            puts << QString::fromUtf8(r.path);
    }
    EXPECT_TRUE(puts.contains("/v1/sync/memes/Reaction%20Pics/up2.png"));
    EXPECT_TRUE(puts.contains("/v1/sync/memes/My%20Memes/exact.png"));
    EXPECT_TRUE(puts.contains("/v1/sync/memes/My%20Memes/gone-here.png"));
    EXPECT_EQ(puts.size(), 5);
}

TEST_F(MemeBackupLoopbackTest, ASecondRunWhileOneRunsIsRefused) {
    QDir().mkpath(memes(""));
    const auto svc = service();
    ScriptedResponse slow = ScriptedResponse::withJson(200, QJsonObject());
    slow.headerDelayMs = 300;
    m_server.enqueue(slow);
    auto first = svc->sync(at(0), {});
    const LogCapture log;
    const MemeSyncState second = runTask(svc->sync(at(1), {}));
    EXPECT_FALSE(second.lastSyncAt);
    EXPECT_TRUE(log.contains("rurez: meme sync already running"));
    EXPECT_EQ(runTask(std::move(first)).lastSyncAt, at(0));
    EXPECT_EQ(m_server.requestCount(), 1);
}

TEST(MemeBackupServerTest, TwoComputersShareOneAccountsMemes) {
    BackendServer backend;
    const QString accountID = backend.accounts().signInAccount("google", "s", std::nullopt);
    const QString token = backend.sessions().createSession(accountID, qint64(3650) * 86400).token;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    MarketConfig config;
    config.backendBaseUrl = backend.baseUrl() + "/";
    const auto computer = [&](const QString& name) {
        return std::make_unique<MemeFolderSyncService>(dir.filePath(name), dir.filePath(name + "/memes"),
                                                       &network, config);
    };
    const auto one = computer("one");
    const auto two = computer("two");
    const QString m1 = dir.filePath("one/memes");
    const QString m2 = dir.filePath("two/memes");
    putFile(m1 + "/cat.png", pngBytes());
    putFile(m1 + "/Dogs/dog.png", pngBytes(QSize(3, 3)));
    putFile(m1 + "/Dogs/memes.json", R"({"memes": [{"file": "dog.png", "emotions": ["sad"]}]})");
    putFile(m1 + "/folders.json", R"({"folders": {"dogs": {"enabled": false}}, "community": {}})");
    putFile(m1 + "/Community/Pack/p.png", pngBytes());
    putFile(m1 + "/exact.bin", QByteArray(8'388'608, 'e'));
    putFile(m1 + "/big.bin", QByteArray(8'388'609, 'b'));

    const MemeSyncState first = runTask(one->sync(at(0), token, accountID));
    EXPECT_EQ(first.fileCount, 5);
    EXPECT_FALSE(first.lastError);

    // The second computer runs through the coordinator's tick step, which reloads the library.
    MemeLibrary library(m2, std::nullopt);
    runTask(library.reload());
    MemeOperations ops(library, nullptr, [token]() { return readyTask(std::optional<QString>(token)); });
    ops.setBackup(two.get());
    runTask(ops.syncMemeFolders(at(1), accountID));
    EXPECT_EQ(two->state().fileCount,
              7); // five pulled, and the new library's memes.json and README.txt pushed
    EXPECT_EQ(readFile(m2 + "/Dogs/dog.png"), readFile(m1 + "/Dogs/dog.png"));
    EXPECT_FALSE(QFileInfo::exists(m2 + "/Community"));
    EXPECT_FALSE(QFileInfo::exists(m2 + "/big.bin"));
    EXPECT_FALSE(library.folderSettings().folders.value("dogs").enabled);
    EXPECT_EQ(library.folders().at(1).id, "dogs");

    // A delete on one side reaches the other through the tombstone.
    QFile::remove(m2 + "/cat.png");
    EXPECT_EQ(runTask(two->sync(at(2), token, accountID)).fileCount, 0);
    runTask(one->sync(at(3), token, accountID));
    EXPECT_FALSE(QFile::exists(m1 + "/cat.png"));

    // Another account's marks are never acted on: nothing local is deleted.
    const QString otherID = backend.accounts().signInAccount("google", "other", std::nullopt);
    const QString otherToken = backend.sessions().createSession(otherID, qint64(3650) * 86400).token;
    const LogCapture log;
    const MemeSyncState switched = runTask(one->sync(at(4), otherToken, otherID));
    EXPECT_TRUE(QFile::exists(m1 + "/Dogs/dog.png"));
    EXPECT_EQ(switched.accountID, otherID);
    EXPECT_TRUE(log.contains("rurez: meme sync: marks of another account cleared"));

    // Backup switched off for the account, then on again; no token at all.
    const auto db = server::Database::open(backend.database().config());
    db->run("UPDATE accounts SET meme_backup_off = 1 WHERE id = ?", {accountID});
    const auto off = syncError(two->sync(at(5), token, accountID));
    ASSERT_TRUE(off);
    EXPECT_EQ(off->kind(), MemeSyncError::Kind::backupOptInOff);
    EXPECT_TRUE(two->state().backupOptInOff);
    EXPECT_EQ(two->state().lastError, off->description());
    db->run("UPDATE accounts SET meme_backup_off = 0 WHERE id = ?", {accountID});
    EXPECT_FALSE(runTask(two->sync(at(6), token, accountID)).backupOptInOff);
    EXPECT_EQ(syncError(two->sync(at(7), {})), MemeSyncError::unauthorized());
    const LogCapture failed;
    runTask(ops.syncMemeFolders(at(8), accountID));
    // Switched off again: the tick logs the failure and goes on.
    db->run("UPDATE accounts SET meme_backup_off = 1 WHERE id = ?", {accountID});
    runTask(ops.syncMemeFolders(at(9), accountID));
    EXPECT_EQ(failed.count("rurez: meme folder sync failed: "), 1);
}

// ---- What could not be read is unknown, not deleted --------------------------------------------

namespace {

// Two computers of one account against the in-process backend; files are dated long ago, so no date
// comparison can save a file the plan wrongly takes for deleted.
class MemeBackupReadFailureTest : public ::testing::Test {
protected:
    MemeBackupReadFailureTest() {
        accountID = backend.accounts().signInAccount("google", "s", std::nullopt);
        token = backend.sessions().createSession(accountID, qint64(3650) * 86400).token;
        config.backendBaseUrl = backend.baseUrl() + "/";
        // As the meme library leaves them at its first start.
        QDir().mkpath(m1);
        QDir().mkpath(m2);
        one = std::make_unique<MemeFolderSyncService>(dir.filePath("one"), m1, &network, config);
        two = std::make_unique<MemeFolderSyncService>(dir.filePath("two"), m2, &network, config);
    }
    ~MemeBackupReadFailureTest() override {
        for (const QString& path : std::as_const(failing))
            MemeFolderSyncService::setReadFailureForTesting(path, 0);
    }

    void putOld(const QString& path, const QByteArray& bytes) {
        putFile(path, bytes);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC),
                         QFileDevice::FileModificationTime);
    }
    void failReading(const QString& path, int errorNumber) {
        failing << path;
        MemeFolderSyncService::setReadFailureForTesting(path, errorNumber);
    }
    MemeSyncState run(MemeFolderSyncService& computer, int seconds) {
        return runTask(computer.sync(at(seconds), token, accountID));
    }
    // The keys the backend holds live, in order.
    QStringList liveOnBackend() {
        const auto db = server::Database::open(backend.database().config());
        QStringList keys;
        for (const QSqlRecord& row :
             db->rows("SELECT folder, filename FROM meme_backup_files WHERE account_id = ? AND deleted = 0",
                      {accountID}))
            keys << row.value(0).toString() + "/" + row.value(1).toString();
        keys.sort();
        return keys;
    }
    void readFailsForOneRun(const QString& unreadable, int error, const QString& logLine);

    // The files of a memes folder, as keys, in order.
    static QStringList filesIn(const QString& memesFolder) {
        QStringList keys;
        for (const MemeSyncLocalFile& file : MemeFolderSyncService::enumerateLocalFiles(memesFolder))
            keys << MemeSyncLogic::key(file.folder, file.filename);
        keys.sort();
        return keys;
    }

    BackendServer backend;
    QString accountID;
    QString token;
    QTemporaryDir dir;
    const QString m1 = dir.filePath("one/memes");
    const QString m2 = dir.filePath("two/memes");
    QNetworkAccessManager network;
    MarketConfig config;
    std::unique_ptr<MemeFolderSyncService> one;
    std::unique_ptr<MemeFolderSyncService> two;
    QStringList failing;
};

} // namespace

// A folder that cannot be listed, or a file that cannot be read, for one run: that run leaves its
// keys alone and says so, the rest of the run goes on, and once it reads again nothing has been lost
// on either side. A folder that is really gone is still a deletion.
void MemeBackupReadFailureTest::readFailsForOneRun(const QString& unreadable, int error,
                                                   const QString& logLine) {
    const QStringList all{"Cats/a.png", "Cats/b.png", "My Memes/top.png"};
    const QStringList allAndNew{"Cats/a.png", "Cats/b.png", "My Memes/new.png", "My Memes/top.png"};
    putOld(m1 + "/Cats/a.png", "a");
    putOld(m1 + "/Cats/b.png", "b");
    putOld(m1 + "/top.png", "t");
    run(*one, 0);
    ASSERT_EQ(liveOnBackend(), all);
    const QMap<QString, MemeSyncMark> marks = one->state().marks;

    failReading(m1 + "/" + unreadable, error);
    putOld(m1 + "/new.png", "n");
    const LogCapture log;
    const MemeSyncState unread = run(*one, 1);
    EXPECT_EQ(log.count(logLine), 1);
    EXPECT_EQ(unread.fileCount, 1) << "the new file still goes up";
    EXPECT_FALSE(unread.lastError);
    EXPECT_EQ(liveOnBackend(), allAndNew);
    EXPECT_EQ(unread.marks.value("Cats/a.png"), marks.value("Cats/a.png"));
    EXPECT_EQ(unread.marks.value("Cats/b.png"), marks.value("Cats/b.png"));

    MemeFolderSyncService::setReadFailureForTesting(m1 + "/" + unreadable, 0);
    EXPECT_EQ(run(*one, 2).fileCount, 0);
    EXPECT_EQ(filesIn(m1), allAndNew);
    EXPECT_EQ(liveOnBackend(), allAndNew);
    run(*two, 3);
    EXPECT_EQ(readFile(m2 + "/Cats/a.png"), "a");

    // Removed for real: the folder's files go on the backend and on the other computer.
    QDir(m1 + "/Cats").removeRecursively();
    run(*one, 4);
    EXPECT_EQ(liveOnBackend(), (QStringList{"My Memes/new.png", "My Memes/top.png"}));
    run(*two, 5);
    EXPECT_FALSE(QFileInfo::exists(m2 + "/Cats/a.png"));
}

TEST_F(MemeBackupReadFailureTest, AFolderUnreadableForOneRunLosesNothing) {
    readFailsForOneRun("Cats", EACCES,
                       "rurez: meme sync leaving out unreadable folder Cats: Permission denied");
}

TEST_F(MemeBackupReadFailureTest, AFileUnreadableForOneRunLosesNothing) {
    readFailsForOneRun("Cats/a.png", EIO,
                       "rurez: meme sync leaving out unreadable Cats/a.png: Input/output error");
}

// Without its rows the backend has lost the files (it keeps a tombstone for every deletion): the
// marked files go up again and nothing here is deleted.
TEST_F(MemeBackupReadFailureTest, ABackendThatLostItsRowsGetsTheMarkedFilesBack) {
    putOld(m1 + "/Cats/a.png", "a");
    putOld(m1 + "/top.png", "t");
    putOld(m1 + "/folders.json", "{}");
    EXPECT_EQ(run(*one, 0).fileCount, 3);
    const auto db = server::Database::open(backend.database().config());
    db->run("DELETE FROM meme_backup_files WHERE account_id = ?", {accountID});

    const MemeSyncState state = run(*one, 1);
    EXPECT_EQ(state.fileCount, 3);
    EXPECT_EQ(filesIn(m1), (QStringList{"Cats/a.png", "My Memes/top.png", "_meta/folders.json"}));
    EXPECT_EQ(liveOnBackend(), (QStringList{"Cats/a.png", "My Memes/top.png", "_meta/folders.json"}));
    EXPECT_EQ(run(*one, 2).fileCount, 0);
}

// A memes folder that is missing (a disk not mounted yet) or cannot be listed: the run does nothing
// and reports it; the next run that reads it finds everything as it was.
TEST_F(MemeBackupReadFailureTest, AMemesFolderThatCannotBeReadStopsTheRun) {
    putOld(m1 + "/Cats/a.png", "a");
    putOld(m1 + "/top.png", "t");
    run(*one, 0);
    const QStringList all{"Cats/a.png", "My Memes/top.png"};
    const MemeSyncState before = one->state();

    const struct {
        const char* label;
        std::function<void()> make, undo;
        QString error;
    } cases[] = {
        {"unlistable", [&] { failReading(m1, EIO); },
         [&] { MemeFolderSyncService::setReadFailureForTesting(m1, 0); },
         "Meme sync could not read the memes folder: Input/output error"},
        {"missing", [&] { QDir().rename(m1, m1 + "-away"); }, [&] { QDir().rename(m1 + "-away", m1); },
         "Meme sync could not read the memes folder: No such file or directory"},
    };
    int seconds = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        try {
            run(*one, ++seconds);
            ADD_FAILURE() << "the run did not fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        EXPECT_EQ(one->state().lastError, c.error);
        EXPECT_EQ(one->state().lastSyncAt, at(seconds));
        EXPECT_EQ(one->state().marks, before.marks);
        EXPECT_EQ(liveOnBackend(), all);
        c.undo();
        const MemeSyncState next = run(*one, ++seconds);
        EXPECT_EQ(next.fileCount, 0);
        EXPECT_FALSE(next.lastError);
        EXPECT_EQ(filesIn(m1), all);
        EXPECT_EQ(liveOnBackend(), all);
    }
}

// ---- A download is held to what the manifest lists --------------------------------------------

namespace {

using Framing = ScriptedResponse::Framing;
using Drop = ScriptedResponse::Drop;

// 307,200 bytes that are not all alike, so that a byte out of place changes the digest.
QByteArray memeBytes(char seed) {
    QByteArray bytes(307'200, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + seed) % 251);
    return bytes;
}

QByteArray otherOfSameLength(QByteArray bytes) {
    bytes[1000] = char(bytes[1000] ^ 1);
    return bytes;
}

struct WrongAnswer {
    const char* what;
    QByteArray body;
    // Content-Length announces one byte more than is sent, then the connection closes.
    bool cutShort = false;
};

} // namespace

// A download that is not the file the manifest lists (fewer, more, no or other bytes, however its end
// is framed) is a failed pull: the file here stays as it was, or absent, its mark too, nothing goes up
// over the backend's copy, and the next run fetches it again.
TEST(MemeBackupDownloadTest, ADownloadOtherThanListedIsAFailedPullFetchedAgainNextRun) {
    const QByteArray good = memeBytes(7);
    const QByteArray older = memeBytes(3).left(5000);
    const WrongAnswer answers[] = {
        {"fewer bytes", good.left(153'600)},
        {"more bytes", good + QByteArray(76'801, 'x')},
        {"no bytes", QByteArray()},
        {"other bytes of the same length", otherOfSameLength(good)},
        {"cut short", good.left(good.size() - 1), true},
    };
    const std::pair<Framing, const char*> framings[] = {
        {Framing::contentLength, "Content-Length"},
        {Framing::chunked, "chunked"},
        {Framing::closeDelimited, "closed"},
    };
    const QJsonObject listing{{"files", QJsonArray{QJsonObject{{"folder", "My Memes"},
                                                               {"filename", "cat.png"},
                                                               {"bytes", good.size()},
                                                               {"sha256", sha(good)},
                                                               {"updatedAt", "2030-01-01T00:00:00Z"},
                                                               {"deleted", false}}}}};
    QNetworkAccessManager network;
    for (const bool present : {false, true}) {
        for (const WrongAnswer& answer : answers) {
            for (const auto& [framing, framed] : framings) {
                if (answer.cutShort && framing == Framing::closeDelimited)
                    continue; // a close-delimited body cut short is the "fewer bytes" row
                SCOPED_TRACE(std::string(present ? "older copy here, " : "new here, ") + answer.what + ", " +
                             framed);
                QTemporaryDir dir;
                const QString memes = dir.filePath("data/memes");
                QDir().mkpath(memes);
                std::optional<MemeSyncMark> mark;
                if (present) {
                    // Agreed with the backend once; the backend's copy has changed since.
                    putFile(memes + "/cat.png", older);
                    mark = MemeSyncMark{sha(older), at(0)};
                    MemeSyncState state;
                    state.marks.insert("My Memes/cat.png", *mark);
                    putFile(dir.filePath("data/memesync.json"), encodeJsonDocument(state.toJson()));
                }
                LoopbackHttpServer backend;
                QByteArray served = answer.body;
                bool cutShort = answer.cutShort;
                const Framing wrongFraming = framing;
                // Answered by path: a request Qt sends again on a fresh connection gets the same answer.
                backend.setHandler([&](const RecordedRequest& r) {
                    if (r.method != "GET")
                        return ScriptedResponse::withBody(500, "only downloads are expected");
                    if (r.path.endsWith("/manifest"))
                        return ScriptedResponse::withJson(200, listing);
                    ScriptedResponse file = ScriptedResponse::withBody(200, served, "image/png");
                    file.framing = wrongFraming;
                    if (cutShort)
                        file.drop = Drop::close;
                    return file;
                });
                MarketConfig config;
                config.backendBaseUrl = backend.url("/v1").toString();
                MemeFolderSyncService service(dir.filePath("data"), memes, &network, config);

                const LogCapture log;
                const MemeSyncState wrong = runTask(service.sync(at(10), QString("t")));
                EXPECT_EQ(wrong.lastError, "1 file(s) failed to sync (see log)");
                EXPECT_EQ(wrong.fileCount, 0);
                EXPECT_EQ(wrong.marks.contains("My Memes/cat.png"), present);
                if (mark)
                    EXPECT_EQ(wrong.marks.value("My Memes/cat.png"), *mark);
                EXPECT_EQ(entriesOf(memes), present ? QStringList{"cat.png"} : QStringList());
                if (present)
                    EXPECT_EQ(readFile(memes + "/cat.png"), older);
                EXPECT_EQ(log.count("rurez: meme sync pull My Memes/cat.png failed: "), 1);
                if (!answer.cutShort) {
                    const QString named =
                        answer.body.size() != good.size()
                            ? QString("received %1 bytes, the manifest gave 307200").arg(answer.body.size())
                            : "received SHA-256 " + sha(answer.body) + ", the manifest gave " + sha(good);
                    EXPECT_TRUE(log.contains("rurez: meme sync pull My Memes/cat.png failed: " + named))
                        << log.lines().join('\n').toStdString();
                }
                // Nothing else was asked for (no PUT over the backend's copy): another run would ask
                // the same.
                const MemeSyncState again = runTask(service.sync(at(20), QString("t")));
                EXPECT_EQ(again.fileCount, 0);
                EXPECT_EQ(again.marks, wrong.marks);

                // Answered honestly, the next run writes the file as listed.
                served = good;
                cutShort = false;
                const MemeSyncState honest = runTask(service.sync(at(30), QString("t")));
                EXPECT_EQ(honest.fileCount, 1);
                EXPECT_FALSE(honest.lastError);
                EXPECT_EQ(readFile(memes + "/cat.png"), good);
                EXPECT_EQ(entriesOf(memes), QStringList{"cat.png"});
                EXPECT_EQ(honest.marks.value("My Memes/cat.png").sha256, sha(good));
                EXPECT_EQ(runTask(service.sync(at(40), QString("t"))).fileCount, 0);
                for (const RecordedRequest& r : backend.requests())
                    EXPECT_EQ(r.method, "GET");
            }
        }
    }
}

// A manifest that gives only the size, or only the digest, is held to what it gives; a digest in
// upper case names the same bytes. Without a digest a download may fill an empty place, but never
// replaces what a person has there, a file or a link.
TEST(MemeBackupDownloadTest, AManifestIsHeldToWhatItGives) {
    const QByteArray good = memeBytes(9);
    enum class There { nothing, file, link, sameBytes };
    const struct {
        const char* what;
        std::optional<qint64> bytes;
        std::optional<QString> digest;
        QByteArray served;
        std::optional<QString> failure;
        There there = There::nothing;
    } rows[] = {
        {"size only, fewer bytes",
         good.size(),
         {},
         good.left(10),
         "received 10 bytes, the manifest gave 307200"},
        {"size only, other bytes", good.size(), {}, otherOfSameLength(good), {}},
        {"digest only, fewer bytes",
         {},
         sha(good),
         good.left(10),
         "received SHA-256 " + sha(good.left(10)) + ", the manifest gave " + sha(good)},
        {"digest in upper case", good.size(), sha(good).toUpper(), good, {}},
        {"neither", {}, {}, good.left(10), {}},
        {"listed within the limit, more than it", good.size(), sha(good), QByteArray(8'388'609, 'h'),
         "received more than 8388608 bytes, the manifest gave 307200"},
        {"neither, over a person's file",
         {},
         {},
         good,
         "the manifest gives no SHA-256 to check it by, and it would replace cat.png",
         There::file},
        {"size only, over a person's link",
         good.size(),
         {},
         good,
         "the manifest gives no SHA-256 to check it by, and it would replace cat.png",
         There::link},
        {"digest in upper case, over a person's file",
         good.size(),
         sha(good).toUpper(),
         good,
         {},
         There::file},
        {"neither, over a file of the same bytes", {}, {}, good, {}, There::sameBytes},
    };
    QNetworkAccessManager network;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString memes = dir.filePath("memes");
        QDir().mkpath(memes);
        if (row.there == There::file)
            putFile(memes + "/cat.png", "mine");
        if (row.there == There::sameBytes)
            putFile(memes + "/cat.png", good);
        struct stat placed {};
        ::lstat(QFile::encodeName(memes + "/cat.png").constData(), &placed);
        if (row.there == There::link) {
            putFile(dir.filePath("mine.png"), "mine");
            QFile::link(dir.filePath("mine.png"), memes + "/cat.png");
        }
        QJsonObject entry{{"folder", "My Memes"}, {"filename", "cat.png"}};
        if (row.bytes)
            entry.insert("bytes", *row.bytes);
        if (row.digest)
            entry.insert("sha256", *row.digest);
        LoopbackHttpServer backend;
        backend.setHandler([&](const RecordedRequest& r) {
            if (r.path.endsWith("/manifest"))
                return ScriptedResponse::withJson(200, manifest({entry}));
            return ScriptedResponse::withBody(200, row.served);
        });
        MarketConfig config;
        config.backendBaseUrl = backend.url("/v1").toString();
        MemeFolderSyncService service(std::nullopt, memes, &network, config);
        const LogCapture log;
        const MemeSyncState state = runTask(service.sync(at(0), {}));
        if (row.failure) {
            EXPECT_TRUE(log.contains("rurez: meme sync pull My Memes/cat.png failed: " + *row.failure))
                << log.lines().join('\n').toStdString();
            EXPECT_EQ(QFileInfo(memes + "/cat.png").isSymLink(), row.there == There::link);
            EXPECT_EQ(QFileInfo::exists(memes + "/cat.png"), row.there != There::nothing);
            if (row.there != There::nothing)
                EXPECT_EQ(readFile(memes + "/cat.png"), "mine");
            EXPECT_EQ(readFile(dir.filePath("mine.png")), row.there == There::link ? "mine" : "");
            EXPECT_TRUE(state.marks.isEmpty());
        } else {
            EXPECT_EQ(readFile(memes + "/cat.png"), row.served);
            EXPECT_EQ(state.marks.value("My Memes/cat.png").sha256, sha(row.served));
            // A file that already holds the bytes is left as it is, not written again.
            struct stat after {};
            ::lstat(QFile::encodeName(memes + "/cat.png").constData(), &after);
            EXPECT_EQ(after.st_ino == placed.st_ino, row.there == There::sameBytes);
            // Agreed now: a second run has nothing to move, whatever case the digest was listed in.
            const MemeSyncState again = runTask(service.sync(at(1), {}));
            EXPECT_FALSE(again.lastError);
            for (const RecordedRequest& r : backend.requests())
                EXPECT_EQ(r.method, "GET") << r.path.toStdString();
        }
    }
}

// Another computer stores three memes of 307,200 bytes on the project's server; this computer's
// downloads of them are answered once wrongly by a front (half the bytes to the close, an empty body
// by its Content-Length, more bytes chunked), then passed on. Nothing damaged reaches the memes
// folder or goes back up, and the next run brings every file byte for byte.
TEST(MemeBackupServerTest, DownloadsAnsweredWronglyOnceNeverReplaceTheServersCopy) {
    BackendServer backend;
    const QString accountID = backend.accounts().signInAccount("google", "s", std::nullopt);
    const QString token = backend.sessions().createSession(accountID, qint64(3650) * 86400).token;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    QNetworkAccessManager frontNetwork;
    const QString m1 = dir.filePath("one/memes");
    const QString m2 = dir.filePath("two/memes");
    const QByteArray half = memeBytes(1);
    const QByteArray empty = memeBytes(2);
    const QByteArray more = memeBytes(3);
    putFile(m1 + "/half.png", half);
    putFile(m1 + "/Cats/empty.png", empty);
    putFile(m1 + "/more.png", more);
    QDir().mkpath(m2);
    MarketConfig direct;
    direct.backendBaseUrl = backend.baseUrl();
    MemeFolderSyncService one(dir.filePath("one"), m1, &network, direct);
    ASSERT_EQ(runTask(one.sync(at(0), token, accountID)).fileCount, 3);

    QUrl origin(backend.baseUrl());
    origin.setPath(QString());
    QMap<QByteArray, ScriptedResponse> wrongOnce;
    wrongOnce["/v1/sync/memes/My%20Memes/half.png"] = [&] {
        ScriptedResponse r = ScriptedResponse::withBody(200, half.left(153'600), "image/png");
        r.framing = Framing::closeDelimited;
        return r;
    }();
    wrongOnce["/v1/sync/memes/Cats/empty.png"] = ScriptedResponse::withBody(200, {}, "image/png");
    wrongOnce["/v1/sync/memes/My%20Memes/more.png"] = [&] {
        ScriptedResponse r = ScriptedResponse::withBody(200, more + QByteArray(76'801, 'm'), "image/png");
        r.framing = Framing::chunked;
        return r;
    }();
    LoopbackHttpServer front;
    front.setLaterHandler([&](const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
        if (r.method == "GET" && wrongOnce.contains(r.path))
            answer(wrongOnce.take(r.path));
        else
            passOn(frontNetwork, origin.toString(), r, std::move(answer));
    });
    MarketConfig throughFront;
    throughFront.backendBaseUrl = front.url("/v1").toString();
    MemeFolderSyncService two(dir.filePath("two"), m2, &network, throughFront);

    const auto storedOnServer = [&] {
        const auto db = server::Database::open(backend.database().config());
        QStringList rows;
        for (const QSqlRecord& row :
             db->rows("SELECT folder, filename, bytes, sha256, updated_at_ms FROM meme_backup_files "
                      "WHERE account_id = ? AND deleted = 0 ORDER BY folder, filename",
                      {accountID}))
            rows << QStringList{row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                                row.value(3).toString(), row.value(4).toString()}
                        .join(' ');
        return rows;
    };
    const QStringList before = storedOnServer();
    ASSERT_EQ(before.size(), 3);
    EXPECT_TRUE(before.first().contains(" 307200 " + sha(empty) + " "));

    const LogCapture log;
    const MemeSyncState wrong = runTask(two.sync(at(1), token, accountID));
    EXPECT_EQ(wrong.lastError, "3 file(s) failed to sync (see log)");
    EXPECT_TRUE(wrong.marks.isEmpty());
    EXPECT_TRUE(log.contains(
        "rurez: meme sync pull My Memes/half.png failed: received 153600 bytes, the manifest gave 307200"));
    EXPECT_TRUE(log.contains(
        "rurez: meme sync pull Cats/empty.png failed: received 0 bytes, the manifest gave 307200"));
    EXPECT_TRUE(log.contains(
        "rurez: meme sync pull My Memes/more.png failed: received 384001 bytes, the manifest gave 307200"));
    EXPECT_TRUE(MemeFolderSyncService::enumerateLocalFiles(m2).isEmpty());

    const MemeSyncState honest = runTask(two.sync(at(2), token, accountID));
    EXPECT_EQ(honest.fileCount, 3);
    EXPECT_FALSE(honest.lastError);
    EXPECT_EQ(readFile(m2 + "/half.png"), half);
    EXPECT_EQ(readFile(m2 + "/Cats/empty.png"), empty);
    EXPECT_EQ(readFile(m2 + "/more.png"), more);
    EXPECT_EQ(runTask(two.sync(at(3), token, accountID)).fileCount, 0);
    EXPECT_EQ(runTask(one.sync(at(4), token, accountID)).fileCount, 0);
    EXPECT_EQ(readFile(m1 + "/half.png"), half);
    for (const RecordedRequest& r : front.requests())
        EXPECT_EQ(r.method, "GET") << r.path.toStdString();
    EXPECT_EQ(storedOnServer(), before);
}

// A download goes in whole or not at all: it never writes through a link, and a placement that fails
// leaves the old entry and nothing beside it.
TEST(MemeBackupDownloadTest, ADownloadIsPlacedWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("memes");
    putFile(folder + "/cat.png", "old");
    putFile(dir.filePath("outside.png"), "secret");
    QFile::link(dir.filePath("outside.png"), folder + "/link.png");
    QDir().mkpath(folder + "/taken.png");

    EXPECT_FALSE(DownloadedFile::place(folder + "/cat.png", "new"));
    EXPECT_EQ(readFile(folder + "/cat.png"), "new");
    EXPECT_EQ(QFile::permissions(folder + "/cat.png"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_FALSE(DownloadedFile::place(folder + "/link.png", "linked"));
    EXPECT_FALSE(QFileInfo(folder + "/link.png").isSymLink());
    EXPECT_EQ(readFile(folder + "/link.png"), "linked");
    EXPECT_EQ(readFile(dir.filePath("outside.png")), "secret");
    EXPECT_TRUE(DownloadedFile::place(folder + "/taken.png", "x"));
    EXPECT_TRUE(QFileInfo(folder + "/taken.png").isDir());
    EXPECT_EQ(entriesOf(folder), (QStringList{"cat.png", "link.png", "taken.png"}));
}

// A listed name no file here can have (a NUL in it, a way out of its folder) is skipped with a log
// line, whatever digest it comes with: it never reaches the file the system would make of it, a
// person's file at the name before a NUL, or a place outside the memes folder.
TEST(MemeBackupDownloadTest, AListedNameNoFileCanHaveIsSkippedAndReachesNoOtherFile) {
    const QByteArray good = memeBytes(9);
    const QString nul(QChar(0));
    const struct {
        const char* what;
        QString folder;
        QString filename;
    } rows[] = {
        {"a NUL in the file name", "My Memes", "cat.png" + nul + ".gif"},
        {"a NUL opening the file name", "My Memes", nul + "cat.png"},
        {"a NUL in a folder's name", "Cat" + nul + "s", "cat.png"},
        {"a NUL after a folder's name", "Cats" + nul, "cat.png"},
        {"up out of the memes folder", "My Memes", "../escaped.png"},
        {"a folder up out of the memes folder", "..", "escaped.png"},
        {"an absolute file name", "My Memes", "/tmp/escaped.png"},
        {"an absolute folder name", "/tmp", "escaped.png"},
        {"a back slash up", "My Memes", "..\\escaped.png"},
    };
    QNetworkAccessManager network;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString memes = dir.filePath("memes");
        // A person's files where the name before a NUL leads.
        putFile(memes + "/cat.png", "mine");
        putFile(memes + "/Cat", "mine");
        putFile(memes + "/Cats/cat.png", "mine");
        const auto everything = [&] {
            QStringList files;
            QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            files.sort();
            return files;
        };
        const QStringList before = everything();
        const QJsonObject entry{{"folder", row.folder},
                                {"filename", row.filename},
                                {"bytes", good.size()},
                                {"sha256", sha(good)}};
        LoopbackHttpServer backend;
        backend.setHandler([&](const RecordedRequest& r) {
            if (r.path.endsWith("/manifest"))
                return ScriptedResponse::withJson(200, manifest({entry}));
            return ScriptedResponse::withBody(200, good);
        });
        MarketConfig config;
        config.backendBaseUrl = backend.url("/v1").toString();
        MemeFolderSyncService service(std::nullopt, memes, &network, config);
        const LogCapture log;
        const MemeSyncState state = runTask(service.sync(at(0), {}));
        EXPECT_EQ(
            log.count("rurez: meme sync skipping pull of unmappable " + row.folder + '/' + row.filename), 1)
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(everything(), before);
        for (const QString& mine : QStringList{memes + "/cat.png", memes + "/Cat", memes + "/Cats/cat.png"})
            EXPECT_EQ(readFile(mine), "mine") << mine.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("escaped.png")));
        EXPECT_FALSE(QFileInfo::exists("/tmp/escaped.png"));
        EXPECT_FALSE(state.marks.contains(row.folder + '/' + row.filename));
    }
}

// A manifest that lists one file twice: where the two entries say the same, it is the one file;
// where they disagree (gone and there, other bytes), nothing tells which holds, and the file is left
// as it is on both sides, with a log line, whichever entry comes first.
TEST(MemeBackupDownloadTest, AFileListedTwiceDifferentlyIsLeftAsItIs) {
    const QByteArray mine = memeBytes(3);
    const QByteArray other = memeBytes(4);
    const QJsonObject live{{"folder", "My Memes"},
                           {"filename", "cat.png"},
                           {"bytes", mine.size()},
                           {"sha256", sha(mine)},
                           {"updatedAt", "2026-01-01T00:00:00Z"}};
    QJsonObject gone = live;
    gone.insert("deleted", true);
    gone.insert("updatedAt", "2026-06-01T00:00:00Z");
    QJsonObject changed = live;
    changed.insert("bytes", other.size());
    changed.insert("sha256", sha(other));
    changed.insert("updatedAt", "2026-06-01T00:00:00Z");
    const struct {
        const char* what;
        QList<QJsonObject> listed;
        bool agree;
    } rows[] = {
        {"gone, then there", {gone, live}, false},     {"there, then gone", {live, gone}, false},
        {"other bytes first", {changed, live}, false}, {"other bytes last", {live, changed}, false},
        {"the same twice", {live, live}, true},
    };
    QNetworkAccessManager network;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString memes = dir.filePath("memes");
        putFile(memes + "/cat.png", mine);
        QList<QJsonObject> listing{live};
        LoopbackHttpServer backend;
        backend.setHandler([&](const RecordedRequest& r) {
            if (r.path.endsWith("/manifest"))
                return ScriptedResponse::withJson(200, manifest(listing));
            return ScriptedResponse::withBody(200, other);
        });
        MarketConfig config;
        config.backendBaseUrl = backend.url("/v1").toString();
        MemeFolderSyncService service(std::nullopt, memes, &network, config);
        // Both sides agree first, and the file is marked as synced.
        ASSERT_FALSE(runTask(service.sync(at(0), {})).lastError);
        listing = row.listed;
        const auto requestsBefore = backend.requests().size();
        const LogCapture log;
        runTask(service.sync(at(1), {}));
        EXPECT_EQ(readFile(memes + "/cat.png"), mine);
        EXPECT_EQ(log.count("rurez: meme sync skipping listed My Memes/cat.png: listed twice, differently"),
                  row.agree ? 0 : 1)
            << log.lines().join('\n').toStdString();
        for (qsizetype i = requestsBefore; i < backend.requests().size(); ++i)
            EXPECT_EQ(backend.requests()[i].method, "GET") << backend.requests()[i].path.toStdString();
    }
}

// A manifest near its 64 MiB bound takes seconds to read: that happens beside the event loop, which
// keeps turning while the run goes on. Its longest pause is measured against the run's own length.
TEST(MemeBackupDownloadTest, AHugeManifestIsReadWithoutStoppingTheEventLoop) {
    // Few files, each with details the app has no use for: the reading alone is what costs.
    constexpr int kEntries = 5000;
    QByteArray details = "[";
    for (int k = 0; k < 200; ++k)
        details += QByteArray(k ? "," : "") + "{\"w\":" + QByteArray::number(k) +
                   ",\"h\":" + QByteArray::number(k) + ",\"t\":\"" + QByteArray(20, 'x') + "\"}";
    details += "]";
    QByteArray body = "{\"files\":[";
    for (int i = 0; i < kEntries; ++i) {
        body +=
            QStringLiteral("%1{\"folder\":\"F%2\",\"filename\":\"m%3.png\",\"bytes\":12345,\"sha256\":\"%4\","
                           "\"updatedAt\":\"2026-01-01T00:00:00Z\",\"deleted\":true,\"thumbnails\":")
                .arg(i ? QStringLiteral(",") : QString())
                .arg(i % 500)
                .arg(i)
                .arg(QString(64, u'a'))
                .toUtf8() +
            details + "}";
    }
    body += "]}";
    ASSERT_LT(body.size(), qint64(64) * 1024 * 1024);
    QTemporaryDir dir;
    const QString memes = dir.filePath("memes");
    putFile(memes + "/cat.png", memeBytes(1));
    LoopbackHttpServer backend;
    backend.setHandler([&](const RecordedRequest& r) {
        if (r.path.endsWith("/manifest"))
            return ScriptedResponse::withBody(200, body);
        return ScriptedResponse::withBody(204, {});
    });
    MarketConfig config;
    config.backendBaseUrl = backend.url("/v1").toString();
    QNetworkAccessManager network;
    MemeFolderSyncService service(std::nullopt, memes, &network, config);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    ticks.start();
    const MemeSyncState state = runTask(service.sync(at(0), {}));
    const qint64 whole = clock.elapsed();
    ticks.stop();
    EXPECT_FALSE(state.lastError);
    EXPECT_LT(longest * 4, whole) << "the longest pause " << longest << " ms of " << whole << " ms";
}

// ---- One manifest entry the app cannot use costs that file alone --------------------------------

namespace {

// 2,048 bytes of their own for each meme.
QByteArray smallMeme(int seed) {
    QByteArray bytes(2048, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + seed * 13) % 251);
    return bytes;
}

// What a front does to the manifest entry of one file.
enum class Spoilt {
    // The entry names its file; a value in it is not what it must be.
    named,
    // Nothing in it tells which file it stands for.
    unnamed,
    // A file of the backup listed without a digest, which the app reads but cannot check.
    noDigest,
};

struct SpoiltEntry {
    const char* what;
    Spoilt kind;
    std::function<void(QJsonValue&)> spoil;
    // The field named in the log line, for a named entry.
    const char* field = "";
};

void setField(QJsonValue& entry, const char* key, const QJsonValue& value) {
    QJsonObject object = entry.toObject();
    if (value.isUndefined())
        object.remove(QString::fromLatin1(key));
    else
        object.insert(QString::fromLatin1(key), value);
    entry = object;
}

} // namespace

// Another computer backs up 22 memes on the project's server; this computer's run takes the manifest
// through a front that spoils the entry of one, in each way a value can be wrong. The entry is named
// in the log and its file is left as it is on both sides (this computer's own copy is neither
// replaced nor sent up), the other 21 come down byte for byte, and a file of this computer's own
// still goes up, unless the entry names no file (it could be that one). An entry without a digest
// is read, but never replaces a file here. The next honest run brings the last meme.
TEST(MemeBackupServerTest, AManifestEntryTheAppCannotUseCostsTheRunThatFileAlone) {
    BackendServer backend;
    const QString accountID = backend.accounts().signInAccount("google", "s", std::nullopt);
    const QString token = backend.sessions().createSession(accountID, qint64(3650) * 86400).token;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    QNetworkAccessManager frontNetwork;
    const QString m1 = dir.filePath("one/memes");
    QMap<QString, QByteArray> memes;
    for (int i = 0; i < 11; ++i) {
        memes.insert(QString("My Memes/m%1.png").arg(i, 2, 10, QChar('0')), smallMeme(i));
        memes.insert(QString("Cats/c%1.png").arg(i, 2, 10, QChar('0')), smallMeme(100 + i));
    }
    const auto placeOf = [](const QString& memesFolder, const QString& key) -> QString {
        return memesFolder + '/' + (key.startsWith("My Memes/") ? key.mid(9) : key);
    };
    for (auto it = memes.cbegin(); it != memes.cend(); ++it)
        putFile(placeOf(m1, it.key()), it.value());
    MarketConfig direct;
    direct.backendBaseUrl = backend.baseUrl();
    MemeFolderSyncService one(dir.filePath("one"), m1, &network, direct);
    ASSERT_EQ(runTask(one.sync(at(0), token, accountID)).fileCount, 22);
    const auto db = server::Database::open(backend.database().config());
    const auto storedOnServer = [&] {
        QStringList rows;
        for (const QSqlRecord& row :
             db->rows("SELECT folder, filename, bytes, sha256, updated_at_ms, deleted FROM meme_backup_files "
                      "WHERE account_id = ? ORDER BY folder, filename",
                      {accountID}))
            rows << QStringList{row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                                row.value(3).toString(), row.value(4).toString(), row.value(5).toString()}
                        .join(' ');
        return rows;
    };
    const QStringList before = storedOnServer();
    ASSERT_EQ(before.size(), 22);

    const QString spoiltKey = "Cats/c05.png";
    std::function<void(QJsonValue&)> spoil;
    QUrl origin(backend.baseUrl());
    origin.setPath(QString());
    LoopbackHttpServer front;
    front.setLaterHandler([&](const RecordedRequest& r, std::function<void(ScriptedResponse)> answer) {
        if (!spoil || !r.path.endsWith("/manifest"))
            return passOn(frontNetwork, origin.toString(), r, std::move(answer));
        passOn(frontNetwork, origin.toString(), r, [answer, spoilNow = spoil](ScriptedResponse passed) {
            QByteArray body;
            for (const ScriptedResponse::Step& step : std::as_const(passed.steps))
                body += step.bytes;
            QJsonObject listing = QJsonDocument::fromJson(body).object();
            QJsonArray files = listing.value("files").toArray();
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QJsonObject entry = files.at(i).toObject();
                if (entry.value("folder").toString() == "Cats" &&
                    entry.value("filename").toString() == "c05.png") {
                    QJsonValue spoilt = entry;
                    spoilNow(spoilt);
                    files.replace(i, spoilt);
                }
            }
            listing.insert("files", files);
            answer(ScriptedResponse::withJson(passed.status, listing));
        });
    });
    MarketConfig throughFront;
    throughFront.backendBaseUrl = front.url("/v1").toString();

    const QJsonValue none = QJsonValue::Undefined;
    const SpoiltEntry entries[] = {
        {"digest a number", Spoilt::named, [](QJsonValue& e) { setField(e, "sha256", 12345); }, "sha256"},
        {"digest a boolean", Spoilt::named, [](QJsonValue& e) { setField(e, "sha256", true); }, "sha256"},
        {"digest an object", Spoilt::named,
         [](QJsonValue& e) {
             setField(e, "sha256", QJsonObject{{"hex", sha("x")}});
         },
         "sha256"},
        {"digest an array", Spoilt::named, [](QJsonValue& e) { setField(e, "sha256", QJsonArray{sha("x")}); },
         "sha256"},
        {"digest a text that is none", Spoilt::named,
         [](QJsonValue& e) { setField(e, "sha256", "not-a-digest"); }, "sha256"},
        {"digest cut short", Spoilt::named,
         [](QJsonValue& e) { setField(e, "sha256", e.toObject().value("sha256").toString().left(63)); },
         "sha256"},
        {"size a text", Spoilt::named, [](QJsonValue& e) { setField(e, "bytes", "2048"); }, "bytes"},
        {"size a fraction", Spoilt::named, [](QJsonValue& e) { setField(e, "bytes", 2048.5); }, "bytes"},
        {"deleted a text", Spoilt::named, [](QJsonValue& e) { setField(e, "deleted", "false"); }, "deleted"},
        {"date a number", Spoilt::named, [](QJsonValue& e) { setField(e, "updatedAt", 1700000000); },
         "updatedAt"},
        {"file name missing", Spoilt::unnamed, [&](QJsonValue& e) { setField(e, "filename", none); }},
        {"folder a number", Spoilt::unnamed, [](QJsonValue& e) { setField(e, "folder", 7); }},
        {"entry a text", Spoilt::unnamed, [](QJsonValue& e) { e = QString("Cats/c05.png"); }},
        {"entry null", Spoilt::unnamed, [](QJsonValue& e) { e = QJsonValue::Null; }},
        {"digest missing", Spoilt::noDigest, [&](QJsonValue& e) { setField(e, "sha256", none); }},
        {"digest null", Spoilt::noDigest, [](QJsonValue& e) { setField(e, "sha256", QJsonValue::Null); }},
        {"digest empty", Spoilt::noDigest, [](QJsonValue& e) { setField(e, "sha256", ""); }},
    };
    int seconds = 0;
    for (const SpoiltEntry& entry : entries) {
        SCOPED_TRACE(entry.what);
        QTemporaryDir twoDir;
        const QString m2 = twoDir.filePath("memes");
        // This computer's own copy of the spoilt entry's file, and a meme only it has.
        const QByteArray own = smallMeme(200);
        putFile(placeOf(m2, spoiltKey), own);
        putFile(m2 + "/Dogs/new.png", smallMeme(201));
        MemeFolderSyncService two(twoDir.path(), m2, &network, throughFront);
        const auto requestsBefore = front.requests().size();

        spoil = entry.spoil;
        const LogCapture log;
        const MemeSyncState spoilt = runTask(two.sync(at(++seconds), token, accountID));
        spoil = nullptr;
        switch (entry.kind) {
        case Spoilt::named:
            EXPECT_EQ(log.count(QString("rurez: meme sync skipping listed %1: MemeSyncRemoteFile.%2: ")
                                    .arg(spoiltKey, entry.field)),
                      1)
                << log.lines().join('\n').toStdString();
            break;
        case Spoilt::unnamed:
            EXPECT_EQ(log.count("rurez: meme sync skipping listed entry 6 of 22: "), 1)
                << log.lines().join('\n').toStdString();
            break;
        case Spoilt::noDigest:
            EXPECT_EQ(log.count(QString("rurez: meme sync pull %1 failed: the manifest gives no SHA-256 to "
                                        "check it by, and it would replace c05.png")
                                    .arg(spoiltKey)),
                      1)
                << log.lines().join('\n').toStdString();
            break;
        }
        EXPECT_EQ(spoilt.lastError, "1 file(s) failed to sync (see log)");
        const bool ownGoesUp = entry.kind != Spoilt::unnamed;
        EXPECT_EQ(spoilt.fileCount, 21 + (ownGoesUp ? 1 : 0));
        for (auto it = memes.cbegin(); it != memes.cend(); ++it) {
            if (it.key() != spoiltKey)
                EXPECT_EQ(readFile(placeOf(m2, it.key())), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(readFile(placeOf(m2, spoiltKey)), own);
        EXPECT_FALSE(spoilt.marks.contains(spoiltKey));
        EXPECT_EQ(spoilt.marks.contains("Dogs/new.png"), ownGoesUp);
        QStringList sent;
        const QList<RecordedRequest> requests = front.requests();
        for (qsizetype i = requestsBefore; i < requests.size(); ++i) {
            if (requests.at(i).method != "GET")
                sent << QString::fromLatin1(requests.at(i).method + ' ' + requests.at(i).path);
        }
        EXPECT_EQ(sent, ownGoesUp ? QStringList{"PUT /v1/sync/memes/Dogs/new.png"} : QStringList());
        QStringList stored = storedOnServer();
        EXPECT_EQ(stored.filter(QRegularExpression("^Dogs ")).size(), ownGoesUp ? 1 : 0);
        EXPECT_EQ(stored.filter(QRegularExpression("^(?!Dogs )")), before);

        // Honestly listed, the spoilt entry's file comes down over this computer's copy (which no
        // earlier run had agreed on), and then nothing is left to do.
        const MemeSyncState honest = runTask(two.sync(at(++seconds), token, accountID));
        EXPECT_FALSE(honest.lastError);
        EXPECT_EQ(honest.fileCount, ownGoesUp ? 1 : 2);
        for (auto it = memes.cbegin(); it != memes.cend(); ++it)
            EXPECT_EQ(readFile(placeOf(m2, it.key())), it.value()) << it.key().toStdString();
        EXPECT_EQ(runTask(two.sync(at(++seconds), token, accountID)).fileCount, 0);
        stored = storedOnServer();
        EXPECT_EQ(stored.filter(QRegularExpression("^(?!Dogs )")), before);
        db->run("DELETE FROM meme_backup_files WHERE account_id = ? AND folder = 'Dogs'", {accountID});
    }
}
