#include "situation/RuleStore.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

TEST(RuleStoreTest, AddKeepsOrderAndReloads) {
    TempDataDir dir;
    const AccountabilityRule first = AccountabilityRule::youtubeTemplate(at("2025-03-07T09:30:00Z"));
    AccountabilityRule second = first;
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("Second");
    {
        RuleStore store(dir.path());
        EXPECT_TRUE(store.rules().isEmpty());
        EXPECT_EQ(store.add(first), first);
        store.add(second);
    }
    RuleStore reloaded(dir.path());
    ASSERT_EQ(reloaded.rules().size(), 2);
    EXPECT_EQ(reloaded.rules()[0], first);
    EXPECT_EQ(reloaded.rules()[1], second);

    RuleStore memoryOnly(std::nullopt);
    memoryOnly.add(first);
    EXPECT_EQ(memoryOnly.rules().size(), 1);
}

TEST(RuleStoreTest, FailedWriteIsLoggedAndRuleKept) {
    TempDataDir dir;
    // A folder where the file should be makes every save fail.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("rules.json/blocked")));
    LogCapture log;
    RuleStore store(dir.path());
    store.add(AccountabilityRule::youtubeTemplate(at("2025-03-07T09:30:00Z")));
    EXPECT_EQ(store.rules().size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist rules: ")), 1);
}
