#include "memes/MemeCommunityService.h"
#include "memes/MemeManifest.h"
#include "memes/MemeOperations.h"

#include "core/Async.h"

#include "memes/MemeTestFiles.h"
#include "support/BackendServer.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include "server/admin/AdminCommands.h"
#include "server/storage/Database.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

template <typename T> std::optional<MemeCommunityError> communityError(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const MemeCommunityError& e) {
        return e;
    }
    return std::nullopt;
}

QJsonObject meme(const QString& id, const QString& filename, const QStringList& emotions = {"amused"},
                 const std::optional<QString>& digest = std::nullopt) {
    QJsonObject o{{"id", id}, {"filename", filename}, {"emotions", QJsonArray::fromStringList(emotions)}};
    if (digest)
        o.insert("sha256", *digest);
    return o;
}

QJsonObject catalogue(const QList<QPair<QString, QList<QJsonObject>>>& folders) {
    QJsonArray array;
    for (const auto& [name, memes] : folders) {
        QJsonArray list;
        for (const QJsonObject& m : memes)
            list.append(m);
        array.append(QJsonObject{{"name", name}, {"memes", list}});
    }
    return QJsonObject{{"folders", array}};
}

// A data folder with its memes folder, a community service on a base URL and the network.
class CommunityTest : public ::testing::Test {
protected:
    QString data(const QString& relative = {}) const { return m_dir.filePath("data/" + relative); }
    QString memes(const QString& relative = {}) const {
        return relative.isEmpty() ? data("memes") : data("memes/" + relative);
    }

    std::unique_ptr<MemeCommunityService> service(const QString& base,
                                                  std::optional<QString> directory = {}) {
        MarketConfig config;
        config.backendBaseUrl = base;
        QDir().mkpath(memes());
        return std::make_unique<MemeCommunityService>(directory ? directory : std::optional(data()), memes(),
                                                      &m_network, config);
    }
    MemeCommunityState stored() const {
        return JSONFileStore(data("community.json"))
            .load<MemeCommunityState>()
            .value_or(MemeCommunityState());
    }

    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    LoopbackHttpServer m_server;
};

} // namespace

TEST_F(CommunityTest, RecordsDecodeLenientlyWhereAllowed) {
    EXPECT_TRUE(decodeCommunityCatalogue(QJsonObject()).isEmpty());
    const auto folders =
        decodeCommunityCatalogue(QJsonObject{{"folders", QJsonArray{QJsonObject{{"name", "Cats"}}}}});
    EXPECT_EQ(folders, (QList<CommunityFolder>{{"Cats", {}}}));
    const auto withMeme = CommunityFolder::fromJson(QJsonObject{
        {"name", "C"},
        {"memes", QJsonArray{QJsonObject{{"id", "1"}, {"filename", "a.png"}, {"sha256", "AB"}}}}});
    EXPECT_EQ(withMeme.memes.first(), (CommunityMeme{"1", "a.png", {}, {}, {}, "AB"}));
    EXPECT_THROW(decodeCommunityCatalogue(QJsonObject{
                     {"folders", QJsonArray{QJsonObject{{"name", "C"},
                                                        {"memes", QJsonArray{QJsonObject{{"id", "1"}}}}}}}}),
                 DecodeError);

    const auto mine = MemeSubmissionsMine::fromJson(
        QJsonObject{{"packs", QJsonArray{QJsonObject{{"id", "p"},
                                                     {"name", "N"},
                                                     {"status", "pending"},
                                                     {"createdAt", "2025-03-01T09:30:12.250Z"},
                                                     {"reviewedAt", "soon"}},
                                         QJsonObject{{"id", "q"},
                                                     {"name", "M"},
                                                     {"status", "approved"},
                                                     {"createdAt", "2025-03-01T09:30:12Z"},
                                                     {"reviewedAt", ""}}}}});
    EXPECT_TRUE(mine.submissions.isEmpty());
    ASSERT_EQ(mine.packs.size(), 2);
    EXPECT_EQ(mine.packs[0].fileCount, 0);
    EXPECT_EQ(mine.packs[0].createdAt->toSecsSinceEpoch(),
              QDateTime::fromString("2025-03-01T09:30:12Z", Qt::ISODate).toSecsSinceEpoch());
    EXPECT_FALSE(mine.packs[0].reviewedAt);
    EXPECT_TRUE(mine.packs[1].createdAt);
    EXPECT_FALSE(mine.packs[1].reviewedAt);
    EXPECT_THROW(MemePackSubmissionAck::fromJson(QJsonObject{{"id", "p"}, {"status", "pending"}}),
                 DecodeError);

    putFile(data("community.json"), R"({"subscribedFolders": ["Cats"]})");
    const auto svc = service("http://127.0.0.1:1");
    EXPECT_EQ(svc->subscribedFolderNames(), QStringList{"Cats"});
    EXPECT_EQ(
        encodeJsonDocument(svc->state().toJson()),
        "{\n    \"cachedFolders\": [\n    ],\n    \"subscribedFolders\": [\n        \"Cats\"\n    ]\n}\n");

    // A broken file is set aside and the state starts fresh.
    putFile(data("community.json"), "{ broken");
    const LogCapture log;
    EXPECT_EQ(service("http://127.0.0.1:1")->state(), MemeCommunityState());
    EXPECT_EQ(log.count("rurez: corrupt store community.json moved to community.json.corrupt-"), 1);

    EXPECT_EQ(MemeCommunityService::contentType("JPG"), "image/jpeg");
    EXPECT_FALSE(MemeCommunityService::contentType("bmp"));
    EXPECT_FALSE(MemeCommunityService::contentType(""));
    EXPECT_EQ(MemeCommunityError::unknownFolder("Cats").description(), "no community folder named \"Cats\"");
}

TEST_F(CommunityTest, TransportPieces) {
    EXPECT_EQ(service("https://x.example/v1/")->backendBase(), "https://x.example/v1");
    EXPECT_EQ(service("https://x.example/v1//")->backendBase(), "https://x.example/v1/");
    for (const QString bad : {"ftp://x.example", "http://", "nonsense"}) {
        try {
            service(bad)->backendBase();
            ADD_FAILURE() << bad.toStdString();
        } catch (const MemeCommunityError& e) {
            EXPECT_EQ(e.description(), "Community memes not configured: bad backend URL: " + bad);
        }
    }
    EXPECT_EQ(MemeCommunityService::serverReason(QByteArray(300, 'x')), QString(200, 'x'));
    EXPECT_EQ(MemeCommunityService::serverReason(R"({"reason": ""})"), R"({"reason": ""})");
    EXPECT_EQ(MemeCommunityService::serverReason(R"({"reason": "nope"})"), "nope");
    EXPECT_EQ(MemeCommunityService::serverReason("\xff\xfe"), "");
    QNetworkRequest request;
    MemeCommunityService::applyAuth(request, QString());
    EXPECT_FALSE(request.hasRawHeader("Authorization"));
    MemeCommunityService::applyAuth(request, QString("t"));
    EXPECT_EQ(request.rawHeader("Authorization"), "Bearer t");
}

TEST_F(CommunityTest, CatalogueFetchKeepsTheCacheAndTheLastError) {
    const auto svc = service(m_server.url("/v1").toString());
    const QJsonObject one = catalogue({{"Cats", {meme("1", "a.png")}}});
    m_server.enqueue(ScriptedResponse::withJson(200, one).header("ETag", "\"v1\""));
    EXPECT_EQ(runTask(svc->fetchManifest()).size(), 1);
    EXPECT_FALSE(m_server.requests()[0].header("If-None-Match"));
    EXPECT_EQ(m_server.requests()[0].path, "/v1/memes/community");
    EXPECT_EQ(stored().etag, "\"v1\"");

    m_server.enqueue(ScriptedResponse::withJson(500, QJsonObject{{"reason", "down for a moment"}}));
    EXPECT_EQ(communityError(svc->fetchManifest()), MemeCommunityError::rejected(500, "down for a moment"));
    EXPECT_EQ(m_server.requests()[1].header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(stored().lastError, "down for a moment");
    EXPECT_EQ(stored().cachedFolders.size(), 1);

    // 304: the cache, nothing written, the error kept.
    {
        FileWriteCounter writes(data(), "community.json");
        m_server.enqueue(ScriptedResponse::withBody(304, {}));
        EXPECT_EQ(runTask(svc->fetchManifest()).first().name, "Cats");
        EXPECT_EQ(writes.count(), 0);
        EXPECT_EQ(svc->state().lastError, "down for a moment");
    }

    m_server.enqueue(ScriptedResponse::withBody(500, {}));
    EXPECT_EQ(communityError(svc->fetchManifest())->description(), "");
    EXPECT_EQ(stored().lastError, "");
    m_server.enqueue(ScriptedResponse::withJson(401, QJsonObject{{"reason", "who are you"}}));
    EXPECT_EQ(communityError(svc->fetchManifest()), MemeCommunityError::rejected(401, "who are you"));

    m_server.enqueue(ScriptedResponse::withBody(200, "<html>"));
    const auto notJson = communityError(svc->fetchManifest());
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->kind(), MemeCommunityError::Kind::decoding);
    EXPECT_EQ(stored().lastError, "catalog not understood");
    // A refresh records the thrown error instead.
    m_server.enqueue(ScriptedResponse::withBody(200, "<html>"));
    EXPECT_THROW(runTask(svc->refresh(QDateTime::currentDateTimeUtc())), MemeCommunityError);
    EXPECT_TRUE(stored().lastError->startsWith("Community response not understood: "));

    // An empty catalogue without a tag: cache emptied, old tag kept, error cleared.
    m_server.enqueue(ScriptedResponse::withJson(200, QJsonObject()));
    EXPECT_TRUE(runTask(svc->fetchManifest()).isEmpty());
    EXPECT_EQ(stored().etag, "\"v1\"");
    EXPECT_FALSE(stored().lastError);
    EXPECT_TRUE(stored().cachedFolders.isEmpty());

    // Without a data folder nothing is written.
    const auto inMemory = service(m_server.url("/v1").toString(), QString());
    QFile::remove(data("community.json"));
    m_server.enqueue(ScriptedResponse::withJson(200, one));
    EXPECT_EQ(runTask(inMemory->fetchManifest()).size(), 1);
    EXPECT_FALSE(QFile::exists(data("community.json")));
}

TEST_F(CommunityTest, FolderDownloadsAreVettedAndKeepWhatTheyCan) {
    const QByteArray png = pngBytes();
    const QByteArray older = pngBytes(QSize(2, 2), Qt::blue);
    putFile(memes("Community/Cats/kept.png"), png);
    putFile(memes("Community/Cats/old.png"), older);
    putFile(memes("Community/Cats/stray.png"), png);
    putFile(memes("Community/Cats/.hidden"), "x");
    const QString long128 = QString(124, 'n') + ".png";
    const QJsonObject cats = catalogue(
        {{"Cats",
          {meme("k", "kept.png", {"smug"}, sha256(png).toUpper()), meme("o", "old.png", {"sad"}),
           meme("d1", "dup.png", {"amused"}), meme("d2", "dup.png", {"sad"}), meme("..", "dots.png"),
           meme("x", ".dot.png"), meme("x", "a/b.png"), meme("x", "a..b.png"), meme("x", "a\\b.png"),
           meme("x", ""), meme("x", QString(125, 'n') + ".png"), meme("l", long128), meme("big", "big.png"),
           meme("gone", "gone.png")}},
         {"..", {meme("x", "x.png")}}});
    m_server.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/v1/memes/community")
            return ScriptedResponse::withJson(200, cats);
        if (r.path == "/v1/memes/community/o" || r.path == "/v1/memes/community/gone")
            return ScriptedResponse::withBody(404, "no such meme");
        if (r.path == "/v1/memes/community/big")
            return ScriptedResponse::withBody(200, QByteArray(MemeHttp::kMaxBodyBytes + 1, 'x'));
        return ScriptedResponse::withBody(200, png);
    });
    const auto svc = service(m_server.url("/v1").toString());
    const LogCapture log;
    EXPECT_EQ(communityError(svc->subscribe("..", QDateTime())), MemeCommunityError::unknownFolder(".."));
    runTask(svc->subscribe("Cats", QDateTime()));

    QStringList paths;
    for (const RecordedRequest& r : m_server.requests())
        paths << QString::fromUtf8(r.path).section('/', 4);
    // The first catalogue reply had no tag, so the second subscription fetched it again.
    EXPECT_EQ(paths, (QStringList{"", "", "o", "d1", "d2", "l", "big", "gone"}));
    for (const RecordedRequest& r : m_server.requests())
        EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(log.count("rurez: community meme skipped, unusable filename "), 7);
    EXPECT_TRUE(
        log.contains("rurez: community meme big.png download failed: reply larger than 8388608 bytes"));

    EXPECT_EQ(readFile(memes("Community/Cats/old.png")), older);
    EXPECT_FALSE(QFile::exists(memes("Community/Cats/stray.png")));
    EXPECT_TRUE(QFile::exists(memes("Community/Cats/.hidden")));
    EXPECT_FALSE(QFile::exists(memes("Community/Cats/big.png")));
    const auto manifest =
        MemeManifest::fromJson(decodeJsonDocument(readFile(memes("Community/Cats/memes.json"))));
    EXPECT_EQ(manifest.memes, (QList<MemeManifestEntry>{{"kept.png", {"smug"}, 1.0, {}},
                                                        {"old.png", {"sad"}, 1.0, {}},
                                                        {"dup.png", {"amused"}, 1.0, {}},
                                                        {"dup.png", {"sad"}, 1.0, {}},
                                                        {long128, {"amused"}, 1.0, {}}}));
    EXPECT_EQ(svc->subscribedFolderNames(), QStringList{"Cats"});
    EXPECT_FALSE(QFileInfo::exists(memes("Community/..")) && QFileInfo(memes("Community/../x.png")).exists());

    // A subscription with an unusable name (from an older file) is skipped by a refresh.
    putFile(data("community.json"), R"({"subscribedFolders": ["..", "Cats"]})");
    const auto again = service(m_server.url("/v1").toString());
    runTask(again->refresh(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(log.contains("rurez: community folder skipped, unusable name .."));
    EXPECT_FALSE(QFile::exists(memes("x.png")));
    again->removeLocalFolder("..");
    EXPECT_TRUE(QFileInfo::exists(memes("Community/Cats")));
}

// A regular file where the community container belongs: the subscription cannot be kept, so it
// fails with the reason instead of reporting success.
TEST_F(CommunityTest, ASubscriptionWhoseFolderCannotBeMadeFailsWithTheReason) {
    putFile(memes("Community"), pngBytes());
    m_server.setHandler([](const RecordedRequest& r) {
        if (r.path == "/v1/memes/community")
            return ScriptedResponse::withJson(200, catalogue({{"Cats", {meme("c", "cat.png")}}}));
        return ScriptedResponse::withBody(200, pngBytes());
    });
    const auto svc = service(m_server.url("/v1").toString());
    const LogCapture log;
    QString reason;
    try {
        runTask(svc->subscribe("Cats", QDateTime()));
    } catch (const FileError& e) {
        reason = e.description();
    }
    EXPECT_TRUE(reason.startsWith("could not create folder " + memes("Community"))) << reason.toStdString();
    EXPECT_TRUE(svc->subscribedFolderNames().isEmpty());
    EXPECT_EQ(m_server.requestCount(), 1) << "nothing downloaded";
    EXPECT_TRUE(log.contains("rurez: community folder Cats not creatable: " + reason));
}

TEST_F(CommunityTest, RefreshIfDueWaitsFifteenMinutes) {
    m_server.setHandler([](const RecordedRequest&) { return ScriptedResponse::withBody(503, "later"); });
    const auto svc = service(m_server.url("/v1").toString());
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const LogCapture log;
    EXPECT_TRUE(runTask(svc->refreshIfDue(start)));
    EXPECT_EQ(log.count("rurez: community meme refresh failed: later"), 1);
    EXPECT_EQ(stored().lastRefreshAt, start);
    EXPECT_FALSE(runTask(svc->refreshIfDue(start.addSecs(899))));
    EXPECT_TRUE(runTask(svc->refreshIfDue(start.addSecs(900))));
    EXPECT_EQ(m_server.requestCount(), 2);

    // Start-up loads the library and refreshes only when due.
    MemeLibrary lib(memes(), std::nullopt);
    QStringList published;
    MemeOperations ops(lib, svc.get(), {});
    QObject::connect(&ops, &MemeOperations::summaryPublished,
                     [&published](const QString& line) { published << line; });
    runTask(ops.startUp(start.addSecs(901)));
    EXPECT_TRUE(lib.hasLoaded());
    EXPECT_EQ(m_server.requestCount(), 2);
    runTask(ops.startUp(start.addSecs(1800)));
    EXPECT_EQ(m_server.requestCount(), 3);
    EXPECT_EQ(published.size(), 2);
}

TEST_F(CommunityTest, SubmissionChecksSendNothing) {
    const QByteArray png = pngBytes();
    putFile(data("in/a.png"), png);
    putFile(data("in/empty.png"), "");
    putFile(data("other/a.png"), png);
    putFile(data("in/eight.png"), QByteArray(8'388'608, 'x'));
    putFile(data("in/eight2.png"), QByteArray(8'388'608, 'y'));
    putFile(data("in/four.png"), QByteArray(4'194'304 + 1, 'z'));
    putFile(data("in/nine.png"), QByteArray(8'388'609, 'x'));
    const auto svc = service(m_server.url("/v1").toString());
    using F = MemeCommunityService::PackFile;
    const F ok{data("in/a.png"), "image/png", {"amused"}};
    const QString types = "contentType must be one of image/gif, image/jpeg, image/png, image/webp";
    QList<F> thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne.append({data("in/missing%1.png").arg(i), "image/png", {}});
    const struct {
        const char* label;
        QString name;
        std::optional<QString> note;
        QList<F> files;
        QString message;
    } packs[] = {
        {"blank name", "   ", {}, {ok}, "give the pack a name"},
        {"long name", QString(81, 'n'), {}, {ok}, "pack name too long (max 80 characters)"},
        {"dot", ".x", {}, {ok}, "pack name can't start with a dot"},
        {"dots", "a..b", {}, {ok}, "pack name can't contain \"/\", \"\\\", or \"..\""},
        {"community", "COMMUNITY", {}, {ok}, "\"Community\" is reserved — pick another pack name"},
        {"no files", "P", {}, {}, "a pack needs at least one file"},
        {"31 files", "P", {}, thirtyOne, "too many files in one pack (max 30)"},
        {"long note", "P", QString(1001, 'n'), {ok}, "note too long (max 1000 characters)"},
        {"jpg", "P", {}, {{data("in/a.png"), "image/jpg", {}}}, "a.png: " + types},
        {"tags",
         "P",
         {},
         {{data("in/a.png"), "image/png", {"Happy", "amused", "default", "Amused"}}},
         "a.png: unknown emotion tag: Happy, default, Amused"},
        {"duplicate",
         "P",
         {},
         {ok, {data("other/a.png"), "image/png", {}}},
         "duplicate filename in pack: a.png"},
        {"empty", "P", {}, {{data("in/empty.png"), "image/png", {}}}, "couldn't read empty.png"},
        {"missing", "P", {}, {{data("in/none.png"), "image/png", {}}}, "couldn't read none.png"},
        {"big", "P", {}, {{data("in/nine.png"), "image/png", {}}}, "nine.png exceeds 8388608 bytes"},
        {"total",
         "P",
         {},
         {{data("in/eight.png"), "image/png", {}},
          {data("in/eight2.png"), "image/png", {}},
          {data("in/four.png"), "image/png", {}}},
         "pack exceeds 20971520 bytes in total"},
    };
    for (const auto& c : packs) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(communityError(svc->submitPack(c.name, c.note, c.files, QString("token"))),
                  MemeCommunityError::invalidSubmission(c.message));
    }
    EXPECT_EQ(communityError(svc->submit(data("in/a.png"), "image/jpg", {}, {}, {})),
              MemeCommunityError::invalidSubmission(types));
    EXPECT_EQ(communityError(svc->submit(data("in/nine.png"), "image/png", {}, {}, {})),
              MemeCommunityError::invalidSubmission("meme exceeds 8388608 bytes"));
    EXPECT_EQ(m_server.requestCount(), 0);

    // 1,000 note characters pass; an empty note is not sent; a token never goes to plain http
    // elsewhere than this computer.
    m_server.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{"id", "p"}, {"status", "pending"}, {"files", 1}}));
    EXPECT_EQ(runTask(svc->submitPack(" P ", QString(1000, 'n'), {ok}, QString("token"))).files, 1);
    const QJsonObject sent = m_server.requests()[0].json().toObject();
    EXPECT_EQ(sent.value("name"), "P");
    EXPECT_EQ(sent.value("files")[0]["dataBase64"].toString(), QString::fromLatin1(png.toBase64()));
    EXPECT_EQ(m_server.requests()[0].header("Authorization"), "Bearer token");
    m_server.enqueue(ScriptedResponse::withJson(200, QJsonObject{{"id", "p"}, {"status", "pending"}}));
    EXPECT_EQ(communityError(svc->submitPack("P", QString(), {ok}, {}))->kind(),
              MemeCommunityError::Kind::decoding);
    EXPECT_FALSE(m_server.requests()[1].json().toObject().contains("note"));
    EXPECT_FALSE(m_server.requests()[1].header("Authorization"));
    EXPECT_EQ(communityError(service("http://x.example/v1")->mySubmissions(QString("token")))->kind(),
              MemeCommunityError::Kind::notConfigured);
}

TEST_F(CommunityTest, FolderSubmissionTakesOnlyTaggedMemesOfSupportedTypes) {
    MemeLibrary lib(memes(), std::nullopt);
    putFile(memes("Slots/a.png"), pngBytes());
    putFile(memes("Slots/memes.json"), R"({"memes": [{"file": "a.png", "emotions": ["default"]}]})");
    putFile(memes("Mixed/A.PNG"), pngBytes());
    putFile(memes("Mixed/b.heic"), "x");
    putFile(memes("Mixed/c.bmp"), "x");
    putFile(memes("Mixed/memes.json"), R"({"memes": [{"file": "A.PNG", "emotions": ["amused", "default"]},
        {"file": "c.bmp", "emotions": []}, {"file": "../../x.png", "emotions": ["sad"]},
        {"file": "b.heic", "emotions": ["sad"]}]})");
    putFile(memes("Community/Pack/p.png"), pngBytes());
    runTask(lib.reload());
    const auto svc = service(m_server.url("/v1").toString());
    MemeOperations ops(lib, svc.get(), {});
    using E = MemeCommunityError;
    EXPECT_EQ(communityError(ops.submitMemeFolderToCommunity("nope", "P", {})),
              E::invalidSubmission("no meme folder with id \"nope\""));
    EXPECT_EQ(communityError(ops.submitMemeFolderToCommunity("community/pack", "P", {})),
              E::invalidSubmission("community packs are read-only — only your own folders can be submitted"));
    EXPECT_EQ(communityError(ops.submitMemeFolderToCommunity("slots", "P", {})),
              E::invalidSubmission("nothing to submit — tag some memes in \"Slots\" first"));
    EXPECT_EQ(communityError(ops.submitMemeFolderToCommunity("mixed", "P", {})),
              E::invalidSubmission("b.heic: unsupported image type — use GIF, PNG, JPEG, or WebP"));
    const auto files =
        MemeOperations::packFiles(lib.folders().at(1), {{"A.PNG", {"amused", "default"}, {}, {}}});
    EXPECT_EQ(files,
              (QList<MemeCommunityService::PackFile>{{memes("Mixed/A.PNG"), "image/png", {"amused"}}}));
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(CommunityTest, WithoutACommunityServiceTheOperationsReportItInsteadOfCrashing) {
    MemeLibrary lib(memes(), std::nullopt);
    putFile(memes("Cats/cat.png"), pngBytes());
    putFile(memes("Cats/memes.json"), R"({"memes": [{"file": "cat.png", "emotions": ["amused"]}]})");
    runTask(lib.reload());
    MemeOperations ops(lib, nullptr, {});
    const auto notConfigured = MemeCommunityError::notConfigured("no community meme service");
    EXPECT_EQ(communityError(ops.subscribeToCommunityFolder("Pack", QDateTime::currentDateTimeUtc())),
              notConfigured);
    EXPECT_EQ(communityError(ops.unsubscribeFromCommunityFolder("community/pack")), notConfigured);
    EXPECT_EQ(communityError(ops.submitMemeFolderToCommunity("cats", "Cats", {})), notConfigured);
    EXPECT_EQ(communityError(ops.myMemeSubmissions()), notConfigured);
    EXPECT_TRUE(runTask(ops.communityMemeFolders()).isEmpty());
    EXPECT_TRUE(ops.communitySubscriptions().isEmpty());
    EXPECT_NO_THROW(runTask(ops.refreshCommunityMemes(QDateTime::currentDateTimeUtc()))) << "logged";
}

TEST(CommunityBackendTest, APackTravelsFromOneAccountToAnother) {
    BackendServer backend;
    const auto account = [&backend](const QString& subject) {
        const QString id = backend.accounts().signInAccount("google", subject, std::nullopt);
        return backend.sessions().createSession(id, qint64(3650) * 86400).token;
    };
    const QString tokenA = account("a");
    const QString tokenB = account("b");
    const auto admin = [&backend](const QStringList& arguments) {
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        const auto db = server::Database::open(backend.database().config());
        EXPECT_EQ(server::runAdminCommand(arguments, *db, backend.clock(), o, e), 0) << err.toStdString();
    };
    QTemporaryDir dir;
    QNetworkAccessManager network;
    MarketConfig config;
    config.backendBaseUrl = backend.baseUrl();
    struct Side {
        std::unique_ptr<MemeLibrary> library;
        std::unique_ptr<MemeCommunityService> community;
        std::unique_ptr<MemeOperations> ops;
    };
    const auto side = [&](const QString& name, const QString& token) {
        Side s;
        const QString data = dir.filePath(name);
        s.library = std::make_unique<MemeLibrary>(data + "/memes", std::nullopt);
        s.community = std::make_unique<MemeCommunityService>(data, data + "/memes", &network, config);
        s.ops = std::make_unique<MemeOperations>(
            *s.library, s.community.get(), [token]() { return readyTask(std::optional<QString>(token)); });
        return s;
    };
    Side a = side("a", tokenA);
    Side b = side("b", tokenB);

    const QByteArray cat = pngBytes();
    const QByteArray dog = pngBytes(QSize(5, 5), Qt::green);
    putFile(dir.filePath("a/memes/Cats/cat.png"), cat);
    putFile(dir.filePath("a/memes/Cats/dog.png"), dog);
    putFile(
        dir.filePath("a/memes/Cats/memes.json"),
        R"({"memes": [{"file": "cat.png", "emotions": ["amused", "default"]}, {"file": "dog.png", "emotions": ["sad"]}]})");
    runTask(a.library->reload());
    const MemePackSubmissionAck ack =
        runTask(a.ops->submitMemeFolderToCommunity("cats", "Cats", QString("meow")));
    EXPECT_EQ(ack.status, "pending");
    EXPECT_EQ(ack.files, 2);
    EXPECT_EQ(runTask(a.ops->myMemeSubmissions()).packs.first().status, "pending");
    admin({"approve", ack.id});

    const QList<CommunityFolder> listed = runTask(b.ops->communityMemeFolders());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name, "Cats");
    {
        FileWriteCounter writes(dir.filePath("b"), "community.json");
        EXPECT_EQ(runTask(b.ops->communityMemeFolders()), listed); // 304
        EXPECT_EQ(writes.count(), 0);
    }

    EXPECT_EQ(b.community->cachedFolders(), listed);
    runTask(b.ops->subscribeToCommunityFolder("Cats", QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(readFile(dir.filePath("b/memes/Community/Cats/cat.png")), cat);
    const auto manifest = MemeManifest::fromJson(
        decodeJsonDocument(readFile(dir.filePath("b/memes/Community/Cats/memes.json"))));
    EXPECT_EQ(manifest.memes.first(), (MemeManifestEntry{"cat.png", {"amused"}, 1.0, {}}));
    EXPECT_EQ(b.library->folders().last().id, "community/cats");
    EXPECT_TRUE(b.library->folders().last().isCommunity);
    EXPECT_EQ(b.ops->communitySubscriptions(), QStringList{"Cats"});
    {
        FileWriteCounter writes(dir.filePath("b/memes/Community/Cats"), "cat.png");
        runTask(b.ops->refreshCommunityMemes(QDateTime::currentDateTimeUtc()));
        EXPECT_EQ(writes.count(), 0); // its digest matches: not fetched again
    }

    admin({"remove-folder", "Cats"});
    runTask(b.ops->refreshCommunityMemes(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("b/memes/Community/Cats")));
    EXPECT_EQ(b.ops->communitySubscriptions(), QStringList{"Cats"});
    EXPECT_EQ(b.library->folders().size(), 1);

    runTask(b.ops->unsubscribeFromCommunityFolder("community/cats"));
    EXPECT_TRUE(b.ops->communitySubscriptions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("b/memes/Community")));
}

// A meme download that is not the file the catalogue lists (fewer, more, no or other bytes, however
// its end is framed) is a failed download: the older copy stays as it was, or the meme stays absent,
// and the next refresh fetches it again.
TEST_F(CommunityTest, ADownloadOtherThanListedKeepsTheOlderCopyUntilTheNextRefresh) {
    using Framing = ScriptedResponse::Framing;
    QByteArray good(40'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < good.size(); ++i)
        good[i] = char((i * 37 + 5) % 253);
    QByteArray flipped = good;
    flipped[7] = char(flipped[7] ^ 1);
    const QByteArray older = pngBytes(QSize(2, 2), Qt::blue);
    const struct {
        const char* what;
        QByteArray body;
    } answers[] = {
        {"fewer bytes", good.left(20'000)},
        {"more bytes", good + "x"},
        {"no bytes", QByteArray()},
        {"other bytes of the same length", flipped},
    };
    const std::pair<Framing, const char*> framings[] = {
        {Framing::contentLength, "Content-Length"},
        {Framing::chunked, "chunked"},
        {Framing::closeDelimited, "closed"},
    };
    QJsonObject listed = meme("c", "cat.png", {"smug"}, sha256(good));
    listed.insert("bytes", good.size());
    const QJsonObject cats = catalogue({{"Cats", {listed}}});
    const QString folder = memes("Community/Cats");
    for (const bool present : {false, true}) {
        for (const auto& answer : answers) {
            for (const auto& [framing, framed] : framings) {
                SCOPED_TRACE(std::string(present ? "older copy here, " : "new here, ") + answer.what + ", " +
                             framed);
                QDir(memes()).removeRecursively();
                if (present)
                    putFile(folder + "/cat.png", older);
                QByteArray served = answer.body;
                const Framing wrongFraming = framing;
                LoopbackHttpServer backend;
                backend.setHandler([&](const RecordedRequest& r) {
                    if (r.path == "/v1/memes/community")
                        return ScriptedResponse::withJson(200, cats);
                    ScriptedResponse file = ScriptedResponse::withBody(200, served, "image/png");
                    file.framing = wrongFraming;
                    return file;
                });
                const auto svc = service(backend.url("/v1").toString());
                const LogCapture log;
                runTask(svc->subscribe("Cats", QDateTime()));
                const QString named =
                    answer.body.size() != good.size()
                        ? QString("received %1 bytes, the catalogue gave 40000").arg(answer.body.size())
                        : "received SHA-256 " + sha256(answer.body) + ", the catalogue gave " + sha256(good);
                EXPECT_TRUE(log.contains("rurez: community meme cat.png download failed: " + named))
                    << log.lines().join('\n').toStdString();
                const QStringList entries = entriesOf(folder);
                EXPECT_EQ(entries,
                          present ? QStringList({"cat.png", "memes.json"}) : QStringList{"memes.json"});
                if (present)
                    EXPECT_EQ(readFile(folder + "/cat.png"), older);
                const auto manifest =
                    MemeManifest::fromJson(decodeJsonDocument(readFile(folder + "/memes.json")));
                EXPECT_EQ(manifest.memes.size(), present ? 1 : 0);

                served = good;
                runTask(svc->refresh(QDateTime()));
                EXPECT_EQ(readFile(folder + "/cat.png"), good);
                EXPECT_EQ(
                    MemeManifest::fromJson(decodeJsonDocument(readFile(folder + "/memes.json"))).memes.size(),
                    1);
            }
        }
    }
}
