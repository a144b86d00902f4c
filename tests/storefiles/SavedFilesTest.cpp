// Files written by earlier builds keep loading, and a save of what was loaded writes them again
// byte for byte: the data files in data/ were written by the app and must never be regenerated.
#include "actions/ProposalManager.h"
#include "memory/MemoryStore.h"
#include "memory/MemoryStoreData.h"
#include "records/JSONFileStore.h"
#include "records/SettingsStore.h"

#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(WOBBLEFEN_SAVED_FILES_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

class SavedFilesTest : public ::testing::Test {
protected:
    // The fixture copied into the data folder; returns its bytes.
    QByteArray place(const char* name) {
        const QByteArray bytes = fixture(name);
        EXPECT_FALSE(bytes.isEmpty());
        dir.write(QString::fromLatin1(name), bytes);
        return bytes;
    }

    TempDataDir dir;
};

TEST_F(SavedFilesTest, ProposalsLoadAndSaveUnchanged) {
    const QByteArray before = place("proposals.json");
    ProposalManager proposals(dir.path());
    ASSERT_EQ(proposals.proposals().size(), 16);
    ASSERT_EQ(proposals.ledger().size(), 2);
    // Rejecting a proposal that is already rejected writes the whole file again.
    ASSERT_EQ(proposals.proposal(QStringLiteral("lunch"))->status, RuleProposal::Status::rejected);
    proposals.reject(QStringLiteral("lunch"));
    EXPECT_EQ(dir.read(QStringLiteral("proposals.json")), before);

    // And a manager reading that file again sees the same proposals.
    ProposalManager again(dir.path());
    EXPECT_EQ(again.proposals(), proposals.proposals());
    EXPECT_EQ(again.ledger(), proposals.ledger());
}

TEST_F(SavedFilesTest, SettingsLoadAndSaveUnchanged) {
    const QByteArray before = place("settings.json");
    SettingsStore store(dir.path(), nullptr);
    EXPECT_EQ(store.settings().mascot, QStringLiteral("axolotl"));
    EXPECT_FALSE(store.settings().memoryEnabled);
    store.update([](VovSettings&) {});
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), before);
}

TEST_F(SavedFilesTest, MemoryLoadsAndSavesUnchanged) {
    const QByteArray before = place("memory.json");
    FakeClock clock(at("2025-03-07T09:30:00Z"));
    const MemoryStore store(dir.path(), clock);
    ASSERT_EQ(store.data().notes.size(), 2);
    ASSERT_EQ(store.data().patterns.size(), 1);

    // What the store read, written whole, is the file it read.
    JSONFileStore(dir.file(QStringLiteral("again.json"))).save(store.data());
    EXPECT_EQ(dir.read(QStringLiteral("again.json")), before);
}

} // namespace
} // namespace wobblefen::test
