#include "AccountFixture.h"

#include "account/ActivationURL.h"
#include "account/SyncError.h"
#include "account/SyncService.h"
#include "chat/ChatService.h"
#include "records/SettingsStore.h"
#include "situation/RuleStore.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackHttpServer.h"
#include "support/OpenedUrls.h"
#include "support/TestBrowser.h"

#include <QFileInfo>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class SyncTickTest : public AccountTest {
protected:
    void turnOn(VovCoordinator& coordinator) {
        coordinator.settings().update([](VovSettings& s) { s.cloudSyncEnabled = true; });
    }
    QByteArray cloudState() const { return dir.read(QStringLiteral("cloudsync.json")); }

    Account ada = account(QStringLiteral("ada"));
};

} // namespace

// The poll syncs while cloud sync is on and its interval has passed; a tick that is not due
// writes nothing.
TEST_F(SyncTickTest, ThePollSyncsOnlyWhenOnAndDue) {
    signIn(dir, keychain, ada);
    const auto coordinator = makeWith({});
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_FALSE(dir.exists(QStringLiteral("cloudsync.json"))) << "cloud sync is off";

    turnOn(*coordinator);
    const QDateTime first = clock->now();
    runTask(coordinator->pollOnce(first));
    EXPECT_EQ(coordinator->cloudSyncStatus().lastSyncAt, first);
    EXPECT_EQ(coordinator->cloudSyncStatus().accountID, ada.id);
    EXPECT_GT(coordinator->cloudSyncStatus().blobCount, 0) << "the settings went up";
    const QByteArray after = cloudState();

    clock->advance(14 * 60);
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(coordinator->cloudSyncStatus().lastSyncAt, first) << "14 of 15 minutes";
    EXPECT_EQ(cloudState(), after);

    clock->advance(60);
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(coordinator->cloudSyncStatus().lastSyncAt, clock->now());

    // A failed run is logged once and published with its error.
    backend.clock().set(clock->now());
    backend.age(31 * 24 * 3600);
    clock->advance(15 * 60);
    runTask(coordinator->pollOnce(clock->now()));
    const QString refused = SyncError::unauthorized().description();
    EXPECT_EQ(log.count(QStringLiteral("rurez: cloud sync failed: ") + refused), 1);
    EXPECT_EQ(coordinator->cloudSyncStatus().lastError, refused);
}

TEST_F(SyncTickTest, WithoutASessionNothingIsSentAndTheManualSyncAsksToSignIn) {
    const auto coordinator = makeWith({});
    turnOn(*coordinator);
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_FALSE(coordinator->cloudSyncStatus().lastSyncAt);
    EXPECT_FALSE(dir.exists(QStringLiteral("cloudsync.json")));
    EXPECT_EQ(runTask(coordinator->syncNow()), QStringLiteral("Sign in to sync between computers"));
}

// The manual sync runs whatever the setting says and answers with the outcome; a refused session
// shows the error and is published.
TEST_F(SyncTickTest, TheManualSyncTellsHowItWent) {
    signIn(dir, keychain, ada);
    const auto coordinator = makeWith({});
    coordinator->settings().update([](VovSettings& s) { s.memoryEnabled = true; }); // settings.json
    EXPECT_EQ(runTask(coordinator->syncNow()), QStringLiteral("synced 1 files"));
    EXPECT_EQ(coordinator->cloudSyncStatus().blobCount, 1) << "published by the manual sync";
    clock->advance(60);
    EXPECT_EQ(runTask(coordinator->syncNow()), QStringLiteral("everything up to date"));

    backend.clock().set(clock->now());
    backend.age(31 * 24 * 3600); // the session has expired
    const QString text = runTask(coordinator->syncNow());
    EXPECT_EQ(text, SyncError::unauthorized().description());
    EXPECT_EQ(coordinator->cloudSyncStatus().lastError, text);
}

// A session the backend no longer knows: the sync that meets the refusal asks the account
// service, which signs the app out at once (the data files and the sync record stay), and no run
// follows; by the poll or by the manual sync alike.
TEST_F(SyncTickTest, ASessionTheBackendNoLongerKnowsSignsOutAtTheRefusal) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual sync" : "poll");
        signIn(dir, keychain, ada);
        const auto coordinator = makeWith({});
        turnOn(*coordinator);
        runTask(coordinator->pollOnce(clock->now()));
        ASSERT_EQ(coordinator->cloudSyncStatus().accountID, ada.id);
        ASSERT_TRUE(coordinator->authStatus().isSignedIn());
        const QByteArray settings = dir.read(QStringLiteral("settings.json"));

        ASSERT_TRUE(backend.sessions().endSession(ada.token));
        clock->advance(15 * 60);
        log.clear();
        const QString refused = SyncError::unauthorized().description();
        if (manual)
            EXPECT_EQ(runTask(coordinator->syncNow()), refused);
        else
            runTask(coordinator->pollOnce(clock->now()));
        EXPECT_FALSE(coordinator->authStatus().isSignedIn());
        EXPECT_FALSE(coordinator->auth().isSignedIn());
        EXPECT_FALSE(runTask(keychain->read(KeychainHelper::sessionTokenAccount)));
        EXPECT_EQ(coordinator->cloudSyncStatus().lastError, refused);
        EXPECT_EQ(dir.read(QStringLiteral("settings.json")), settings);
        EXPECT_EQ(SyncState::fromJson(decodeJsonDocument(cloudState())).accountID, ada.id);
        EXPECT_FALSE(log.contains(QStringLiteral("meme folder sync"))) << "no backup without the session";
        EXPECT_EQ(log.count(QStringLiteral("rurez: cloud sync failed: ") + refused), 1) << "logged once";

        const QDateTime last = *coordinator->cloudSyncStatus().lastSyncAt;
        clock->advance(15 * 60);
        runTask(coordinator->pollOnce(clock->now()));
        EXPECT_EQ(coordinator->cloudSyncStatus().lastSyncAt, last) << "nothing is sent without a session";

        // A fresh sign-in in the browser: the refusal of the ended session is shown no more, and
        // the state file forgets it too.
        OpenedUrls opened;
        coordinator->openSignIn();
        ASSERT_FALSE(opened.urls().isEmpty());
        TestBrowser browser;
        const auto handoff =
            ActivationURL::handoff(QString::fromUtf8(browser.signIn(opened.urls().constLast()).location()));
        ASSERT_TRUE(handoff);
        runTask(coordinator->handleAuthHandoff(handoff->code, handoff->state));
        ASSERT_TRUE(coordinator->authStatus().isSignedIn());
        EXPECT_FALSE(coordinator->cloudSyncStatus().lastError);
        EXPECT_FALSE(SyncState::fromJson(decodeJsonDocument(cloudState())).lastError);
        EXPECT_EQ(coordinator->cloudSyncStatus().lastSyncAt, last);
        runTask(coordinator->signOutAccount());
        ada = account(QStringLiteral("ada"));
    }
}

// A refusal of the sync alone, while the account's check still knows the session, signs nobody out.
TEST_F(SyncTickTest, ASyncRefusalTheAccountCheckDoesNotShareKeepsTheSession) {
    LoopbackHttpServer scripted;
    scripted.setHandler([](const RecordedRequest& request) {
        if (request.path == "/auth/me")
            return ScriptedResponse::withJson(
                200, QJsonObject{{QStringLiteral("accountID"), QStringLiteral("acct-1")}});
        return ScriptedResponse::withBody(401, "");
    });
    writeMarket(scripted.url().toString());
    dir.write(QStringLiteral("auth.json"), R"({"accountID": "acct-1", "providers": []})");
    runTask(keychain->write(KeychainHelper::sessionTokenAccount, QStringLiteral("tok-1")));
    const auto coordinator = makeWith({});
    EXPECT_EQ(runTask(coordinator->syncNow()), SyncError::unauthorized().description());
    EXPECT_TRUE(coordinator->authStatus().isSignedIn());
    EXPECT_EQ(runTask(keychain->read(KeychainHelper::sessionTokenAccount)), QStringLiteral("tok-1"));
}

// Another computer's files arrive as staged downloads, which the next launch applies before the
// stores read them; the staged memory files are dropped when all memory is deleted.
TEST_F(SyncTickTest, StagedDownloadsApplyAtTheNextLaunch) {
    TempDataDir otherDir;
    const auto otherKeyring = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
    signIn(otherDir, otherKeyring, ada);
    {
        const auto other = makeOther(otherDir, otherKeyring);
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("From the laptop");
        other->rules().add(rule);
        other->settings().update([](VovSettings& s) { s.memoryEnabled = true; });
        other->chat().addNote(QStringLiteral("from the laptop"), std::nullopt); // chat.json
        EXPECT_EQ(runTask(other->syncNow()), QStringLiteral("synced 3 files"));
    }

    signIn(dir, keychain, ada);
    clock->advance(60);
    auto coordinator = makeWith({});
    EXPECT_TRUE(
        runTask(coordinator->syncNow()).endsWith(QStringLiteral("pulled changes apply on next launch")));
    EXPECT_TRUE(coordinator->rules().rules().isEmpty()) << "nothing live changes during a run";
    coordinator->clearPendingMemoryPulls();
    coordinator.reset();

    coordinator = makeWith({});
    ASSERT_EQ(coordinator->rules().rules().size(), 1);
    EXPECT_EQ(coordinator->rules().rules().first().name, QStringLiteral("From the laptop"));
    EXPECT_TRUE(coordinator->settings().settings().memoryEnabled);
    EXPECT_FALSE(dir.exists(QStringLiteral("chat.json"))) << "the chat's download was dropped";
}
