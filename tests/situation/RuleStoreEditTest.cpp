#include "situation/RuleStore.h"

#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("rules.json");

AccountabilityRule rule(const char* name) {
    AccountabilityRule r = AccountabilityRule::youtubeTemplate(at("2025-03-01T08:00:00Z"));
    r.id = QUuid::createUuid();
    r.name = QString::fromLatin1(name);
    return r;
}

} // namespace

TEST(RuleStoreEditTest, UpdateRemoveAndEnableStampAndWrite) {
    TempDataDir dir;
    FakeClock clock(at("2025-03-07T09:30:00Z"));
    const AccountabilityRule a = rule("A"), b = rule("B");
    RuleStore store(dir.path(), clock);
    store.add(a);
    store.add(b);
    store.add(a); // a duplicate id, as a synced file may hold

    AccountabilityRule changed = b;
    changed.name = QStringLiteral("B2");
    changed.updatedAt = at("2020-01-01T00:00:00Z");
    store.update(changed);
    EXPECT_EQ(store.rules()[1].name, QStringLiteral("B2"));
    EXPECT_EQ(store.rules()[1].updatedAt, clock.now());

    clock.advance(60);
    store.setEnabled(true, a.id);
    EXPECT_TRUE(store.rules()[0].enabled);
    EXPECT_EQ(store.rules()[0].updatedAt, clock.now());
    EXPECT_FALSE(store.rules()[2].enabled); // only the first with the id

    store.remove(a.id); // every rule with the id
    ASSERT_EQ(store.rules().size(), 1);
    EXPECT_EQ(store.rules()[0].id, b.id);
    EXPECT_EQ(RuleStore(dir.path()).rules(), store.rules());
}

TEST(RuleStoreEditTest, UnknownIdsWriteNothingButRemoveAlwaysWrites) {
    TempDataDir dir;
    FakeClock clock;
    RuleStore store(dir.path(), clock);
    store.add(rule("A"));
    FileWriteCounter writes(dir.path(), kFile);
    store.update(rule("unknown"));
    store.setEnabled(true, QUuid::createUuid());
    EXPECT_EQ(writes.count(), 0);
    store.remove(QUuid::createUuid());
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(store.rules().size(), 1);
}

TEST(RuleStoreEditTest, UndecodableFileIsSetAsideAndTheNextChangeWritesAGoodOne) {
    for (const QByteArray& bad :
         {QByteArray("{\"not\":\"a list\"}"), QByteArray("[{\"id\":\"x\"}]"), QByteArray("[{")}) {
        SCOPED_TRACE(bad.toStdString());
        TempDataDir dir;
        dir.write(kFile, bad);
        RuleStore store(dir.path());
        EXPECT_TRUE(store.rules().isEmpty());
        EXPECT_FALSE(dir.exists(kFile));
        store.add(rule("A"));
        EXPECT_EQ(RuleStore(dir.path()).rules(), store.rules());
    }
}
