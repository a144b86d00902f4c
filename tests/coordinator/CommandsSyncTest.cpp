// Deleting all memory against staged cloud-sync downloads: the memory files' downloads are dropped,
// so the deleted memory does not come back at the next launch; the others still apply.
#include "AccountFixture.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "situation/RuleStore.h"
#include "support/FakeSecretStore.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using CommandsSyncTest = AccountTest;

} // namespace

TEST_F(CommandsSyncTest, DeletingAllMemoryDropsTheStagedMemoryFilesOnly) {
    const Account ada = account(QStringLiteral("ada"));
    TempDataDir otherDir;
    const auto otherKeyring = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
    signIn(otherDir, otherKeyring, ada);
    {
        const auto other = makeOther(otherDir, otherKeyring);
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("From the laptop");
        other->rules().add(rule);
        other->memory().addNote(QStringLiteral("the laptop's memory"), MemoryCategory::misc, MemoryKind::fact,
                                MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock->now());
        other->observations().add(QStringLiteral("seen on the laptop"), {}, std::nullopt, std::nullopt,
                                  ObservationSource::systemObserved, {}, {}, {}, clock->now(), clock->now());
        other->chat().addNote(QStringLiteral("from the laptop"), std::nullopt);
        EXPECT_EQ(runTask(other->syncNow()), QStringLiteral("synced 4 files"));
    }

    signIn(dir, keychain, ada);
    clock->advance(60);
    auto coordinator = makeWith({});
    EXPECT_TRUE(
        runTask(coordinator->syncNow()).endsWith(QStringLiteral("pulled changes apply on next launch")));
    ASSERT_EQ(coordinator->cloudSyncStatus().pendingPulls.size(), 4);
    runTask(coordinator->deleteAllMemory());
    EXPECT_EQ(coordinator->cloudSyncStatus().pendingPulls.keys(), QStringList{QStringLiteral("rules.json")});
    coordinator.reset();

    coordinator = makeWith({});
    ASSERT_EQ(coordinator->rules().rules().size(), 1) << "the rules' download still applies";
    EXPECT_EQ(coordinator->rules().rules().first().name, QStringLiteral("From the laptop"));
    EXPECT_TRUE(coordinator->memory().allNotes(true).isEmpty());
    EXPECT_EQ(coordinator->observations().count(), 0);
    EXPECT_TRUE(coordinator->history().messages().isEmpty());
}
