#include "AccountFixture.h"

#include "memes/MemeCommunityService.h"
#include "memes/MemeFolderSyncService.h"
#include "memes/MemeLibrary.h"
#include "records/SettingsStore.h"
#include "server/admin/AdminCommands.h"
#include "server/storage/Database.h"
#include "support/FakeSecretStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextStream>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QByteArray png(QColor colour) {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList folderIDs(const VovCoordinator& coordinator) {
    QStringList ids;
    for (const MemeFolder& folder : coordinator.memeFolders())
        ids << folder.id;
    return ids;
}

// Two computers, each a signed-in coordinator over its own data folder.
class MemeServicesTest : public AccountTest {
protected:
    void admin(const QStringList& arguments) {
        QString out, err;
        QTextStream o(&out), e(&err);
        const auto db = server::Database::open(backend.database().config());
        EXPECT_EQ(server::runAdminCommand(arguments, *db, backend.clock(), o, e), 0) << err.toStdString();
    }
    QString memes(const TempDataDir& folder, const QString& path) const {
        return folder.file(QStringLiteral("memes/") + path);
    }

    TempDataDir otherDir;
    std::shared_ptr<KeychainHelper> otherKeyring =
        std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
};

} // namespace

// One account submits a folder through its coordinator; once approved, another subscribes through
// its own, and a later start-up brings back a pack whose files went missing.
TEST_F(MemeServicesTest, ACommunityPackTravelsBetweenCoordinators) {
    signIn(dir, keychain, account(QStringLiteral("a")));
    signIn(otherDir, otherKeyring, account(QStringLiteral("b")));
    put(memes(dir, QStringLiteral("Cats/cat.png")), png(Qt::red));
    put(memes(dir, QStringLiteral("Cats/memes.json")),
        R"({"memes": [{"file": "cat.png", "emotions": ["amused"]}]})");
    const auto a = makeWith({});
    runTask(a->wireAsyncServices());
    const MemePackSubmissionAck ack =
        runTask(a->submitMemeFolderToCommunity(QStringLiteral("cats"), QStringLiteral("Cats"), std::nullopt));
    EXPECT_EQ(ack.status, QStringLiteral("pending"));
    EXPECT_EQ(runTask(a->myMemeSubmissions()).packs.first().status, QStringLiteral("pending"));
    admin({QStringLiteral("approve"), ack.id});

    auto b = makeOther(otherDir, otherKeyring);
    runTask(b->wireAsyncServices());
    const QString emptySummary = b->memeLibrarySummary();
    ASSERT_EQ(runTask(b->communityMemeFolders()).size(), 1);
    runTask(b->subscribeToCommunityFolder(QStringLiteral("Cats")));
    EXPECT_TRUE(folderIDs(*b).contains(QStringLiteral("community/cats")));
    EXPECT_EQ(b->communitySubscriptions(), QStringList{QStringLiteral("Cats")});
    EXPECT_NE(b->memeLibrarySummary(), emptySummary) << "the summary follows the subscription";
    b.reset();

    // The local copy is lost; the next start-up after 15 minutes downloads it again.
    QDir(memes(otherDir, QStringLiteral("Community/Cats"))).removeRecursively();
    clock->advance(15 * 60);
    b = makeOther(otherDir, otherKeyring);
    runTask(b->wireAsyncServices());
    EXPECT_TRUE(QFileInfo::exists(memes(otherDir, QStringLiteral("Community/Cats/cat.png"))));
    EXPECT_TRUE(folderIDs(*b).contains(QStringLiteral("community/cats")));

    runTask(b->unsubscribeFromCommunityFolder(QStringLiteral("community/cats")));
    EXPECT_FALSE(folderIDs(*b).contains(QStringLiteral("community/cats")));
    EXPECT_FALSE(QFileInfo::exists(memes(otherDir, QStringLiteral("Community"))));
}

// The sync tick backs up the meme folders after the data files; the other computer's tick brings
// the meme down and its library shows it after that poll.
TEST_F(MemeServicesTest, TheSyncTickBacksUpTheMemeFolders) {
    const Account ada = account(QStringLiteral("ada"));
    signIn(dir, keychain, ada);
    signIn(otherDir, otherKeyring, ada);
    put(memes(dir, QStringLiteral("Dogs/dog.png")), png(Qt::green));
    put(memes(dir, QStringLiteral("Dogs/memes.json")),
        R"({"memes": [{"file": "dog.png", "emotions": ["sad"]}]})");
    const auto a = makeWith({});
    a->settings().update([](VovSettings& s) { s.cloudSyncEnabled = true; });
    runTask(a->pollOnce(clock->now()));
    EXPECT_GE(a->memeSync().state().fileCount, 2);
    EXPECT_FALSE(a->memeSync().state().lastError);

    const auto b = makeOther(otherDir, otherKeyring);
    runTask(b->wireAsyncServices());
    EXPECT_FALSE(folderIDs(*b).contains(QStringLiteral("dogs")));
    b->settings().update([](VovSettings& s) { s.cloudSyncEnabled = true; });
    clock->advance(60);
    runTask(b->pollOnce(clock->now()));
    EXPECT_EQ(QFile(memes(otherDir, QStringLiteral("Dogs/dog.png"))).size(), png(Qt::green).size());
    EXPECT_TRUE(folderIDs(*b).contains(QStringLiteral("dogs")));

    // Not due: no second backup run.
    const QDateTime lastRun = *b->memeSync().state().lastSyncAt;
    clock->advance(60);
    runTask(b->pollOnce(clock->now()));
    EXPECT_EQ(b->memeSync().state().lastSyncAt, lastRun);
}

// A file sync that fails (here a download that cannot be staged) still lets the memes be backed up.
TEST_F(MemeServicesTest, TheMemeBackupRunsAfterAFailedFileSync) {
    const Account ada = account(QStringLiteral("ada"));
    signIn(otherDir, otherKeyring, ada);
    {
        const auto other = makeOther(otherDir, otherKeyring);
        other->settings().update([](VovSettings& s) { s.memoryEnabled = true; });
        EXPECT_EQ(runTask(other->syncNow()), QStringLiteral("synced 1 files"));
    }

    signIn(dir, keychain, ada);
    dir.write(QStringLiteral(".sync-pending"), "not a folder");
    put(memes(dir, QStringLiteral("cat.png")), png(Qt::red));
    const auto a = makeWith({});
    a->settings().update([](VovSettings& s) { s.cloudSyncEnabled = true; });
    runTask(a->pollOnce(clock->now()));
    EXPECT_EQ(log.count(QStringLiteral("rurez: cloud sync failed: ")), 1);
    EXPECT_TRUE(a->cloudSyncStatus().lastError);
    EXPECT_EQ(a->memeSync().state().lastSyncAt, clock->now());
    EXPECT_FALSE(a->memeSync().state().lastError);
}
