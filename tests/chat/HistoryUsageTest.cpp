#include "chat/ChatHistoryStore.h"
#include "chat/UsageCounter.h"

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

ChatMessage message(int n) {
    return ChatMessage(
        QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))),
        n % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, QStringLiteral("line %1").arg(n),
        at("2025-03-01T09:00:00Z").addSecs(n), false);
}

QList<ChatMessage> messages(int from, int to) {
    QList<ChatMessage> out;
    for (int n = from; n <= to; ++n)
        out << message(n);
    return out;
}

qsizetype entriesInFile(const test::TempDataDir& dir) {
    return QJsonDocument::fromJson(dir.read(QStringLiteral("chat.json"))).array().size();
}

TEST(ChatHistoryStore, KeepsTheNewest30AcrossAReload) {
    test::TempDataDir dir;
    {
        ChatHistoryStore store(dir.path());
        EXPECT_TRUE(store.messages().isEmpty());
        EXPECT_FALSE(dir.exists(QStringLiteral("chat.json"))) << "nothing is written on construction";
        for (int n = 1; n <= 31; ++n)
            store.append(message(n));
        EXPECT_EQ(store.messages(), messages(2, 31));
        EXPECT_EQ(entriesInFile(dir), 30);
    }
    ChatHistoryStore reloaded(dir.path());
    EXPECT_EQ(reloaded.messages(), messages(2, 31));
}

TEST(ChatHistoryStore, LoadsTheLast30OfALongerFileWithoutRewritingIt) {
    test::TempDataDir dir;
    JSONFileStore(dir.file(QStringLiteral("chat.json"))).save(messages(1, 45));
    ChatHistoryStore store(dir.path());
    EXPECT_EQ(store.messages(), messages(16, 45));
    EXPECT_EQ(entriesInFile(dir), 45) << "the file keeps 45 entries until the next write";
    store.persist();
    EXPECT_EQ(entriesInFile(dir), 30);
}

TEST(ChatHistoryStore, UpdateChangesOnlyTheTextOfAKnownMessage) {
    test::TempDataDir dir;
    ChatHistoryStore store(dir.path());
    store.append(message(1));
    store.append(message(2));
    const QByteArray before = dir.read(QStringLiteral("chat.json"));
    QFile::remove(dir.file(QStringLiteral("chat.json")));
    store.update(QUuid::createUuid(), QStringLiteral("nobody"));
    EXPECT_FALSE(dir.exists(QStringLiteral("chat.json"))) << "an unknown id writes nothing";
    EXPECT_EQ(store.messages(), messages(1, 2));

    store.update(message(1).id, QStringLiteral("edited"));
    ChatMessage edited = message(1);
    edited.text = QStringLiteral("edited");
    EXPECT_EQ(store.messages(), (QList<ChatMessage>{edited, message(2)}));
    EXPECT_EQ(ChatHistoryStore(dir.path()).messages(), store.messages());
    EXPECT_NE(dir.read(QStringLiteral("chat.json")), before);
}

TEST(ChatHistoryStore, ClearWritesAnEmptyArray) {
    test::TempDataDir dir;
    ChatHistoryStore store(dir.path());
    store.append(message(1));
    store.clear();
    EXPECT_TRUE(store.messages().isEmpty());
    const QJsonDocument file = QJsonDocument::fromJson(dir.read(QStringLiteral("chat.json")));
    EXPECT_TRUE(file.isArray());
    EXPECT_TRUE(file.array().isEmpty());
}

TEST(ChatHistoryStore, WithoutAFolderItLivesInMemory) {
    ChatHistoryStore store(std::nullopt);
    for (int n = 1; n <= 35; ++n)
        store.append(message(n));
    EXPECT_EQ(store.messages(), messages(6, 35));
    store.clear();
    EXPECT_TRUE(store.messages().isEmpty());
}

TEST(ChatHistoryStore, AFailedWriteIsLoggedAndTheMessageKept) {
    test::TempDataDir dir;
    // A file where the data folder should be: nothing can be written below it.
    dir.write(QStringLiteral("blocked"), "not a folder");
    test::LogCapture log;
    ChatHistoryStore store(dir.file(QStringLiteral("blocked")));
    store.append(message(1));
    EXPECT_EQ(store.messages(), messages(1, 1));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("rurez: failed to persist chat: ")));
}

TEST(ChatHistoryStore, AnUndecodableFileGivesAnEmptyHistory) {
    test::TempDataDir dir;
    QJsonArray entries{message(1).toJson().toObject()};
    QJsonObject broken = message(2).toJson().toObject();
    broken.remove(QStringLiteral("hadImage"));
    entries.append(broken);
    dir.write(QStringLiteral("chat.json"), QJsonDocument(entries).toJson());
    test::LogCapture log;
    EXPECT_TRUE(ChatHistoryStore(dir.path()).messages().isEmpty());
    EXPECT_FALSE(dir.exists(QStringLiteral("chat.json"))) << "moved aside";
}

TEST(UsageCounter, CountsPerLaneAndSurvivesARestart) {
    test::TempDataDir dir;
    {
        UsageCounter counter(dir.path());
        EXPECT_EQ(counter.snapshot(), UsageCounter::Snapshot());
        EXPECT_FALSE(dir.exists(QStringLiteral("usage.json")));
        counter.addMainUsage(120, 30);
        UsageCounter::Snapshot expected;
        expected.mainPromptTokens = 120;
        expected.mainCompletionTokens = 30;
        expected.chatCalls = 1;
        EXPECT_EQ(counter.snapshot(), expected);
        counter.addMainUsage(0, 0);
        counter.addLibrarianUsage(400, 50);
        counter.addVisionUsage(900, 12);
        counter.addVisionUsage(100, 8);
        counter.addIntervention();
    }
    const UsageCounter restarted(dir.path());
    const UsageCounter::Snapshot expected{120, 30, 400, 50, 1000, 20, 2, 1, 2, 1};
    EXPECT_EQ(restarted.snapshot(), expected);
    const QJsonObject file = QJsonDocument::fromJson(dir.read(QStringLiteral("usage.json"))).object();
    EXPECT_EQ(file.keys(),
              (QStringList{"chatCalls", "interventions", "librarianCalls", "librarianCompletionTokens",
                           "librarianPromptTokens", "mainCompletionTokens", "mainPromptTokens", "visionCalls",
                           "visionCompletionTokens", "visionPromptTokens"}));
    EXPECT_EQ(file[QStringLiteral("visionPromptTokens")], 1000);
}

TEST(UsageCounter, ReadsMissingKeysAsZeroAndRejectsWrongTypes) {
    test::TempDataDir dir;
    dir.write(QStringLiteral("usage.json"), R"({"chatCalls": 5, "other": "ignored"})");
    UsageCounter partial(dir.path());
    UsageCounter::Snapshot expected;
    expected.chatCalls = 5;
    EXPECT_EQ(partial.snapshot(), expected);
    partial.addIntervention();
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(QStringLiteral("usage.json"))).object().size(), 10);

    test::LogCapture log;
    for (const char* broken : {R"({"chatCalls": "5"})", R"({"mainPromptTokens": 1.5})", "[]"}) {
        dir.write(QStringLiteral("usage.json"), broken);
        EXPECT_EQ(UsageCounter(dir.path()).snapshot(), UsageCounter::Snapshot()) << broken;
        EXPECT_FALSE(dir.exists(QStringLiteral("usage.json"))) << "moved aside: " << broken;
    }
}

TEST(UsageCounter, WriteFailuresAreSilentAndWithoutAFolderNothingIsWritten) {
    test::TempDataDir dir;
    dir.write(QStringLiteral("blocked"), "not a folder");
    test::LogCapture log;
    UsageCounter blocked(dir.file(QStringLiteral("blocked")));
    blocked.addMainUsage(1, 2);
    blocked.addMainUsage(3, 4);
    EXPECT_EQ(blocked.snapshot().mainPromptTokens, 4);
    EXPECT_EQ(blocked.snapshot().chatCalls, 2);
    EXPECT_TRUE(log.lines().isEmpty());

    UsageCounter memory(std::nullopt);
    memory.addLibrarianUsage(7, 3);
    EXPECT_EQ(memory.snapshot().librarianCalls, 1);
}

} // namespace
