#include "chat/ChatHistoryStore.h"
#include "chat/UsageCounter.h"

#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/ReplyPieces.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <time.h>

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

// Runs the event loop until the store's writes have ended.
bool written(const ChatHistoryStore& store) {
    return QTest::qWaitFor([&store] { return !store.isWriting(); }, 60'000);
}

std::optional<QList<ChatMessage>> inFile(const test::TempDataDir& dir) {
    return JSONFileStore(dir.file(QStringLiteral("chat.json"))).load<QList<ChatMessage>>();
}

// A message whose text starts with "state <n>: " and runs to about 43,000 characters of paragraphs.
ChatMessage longMessage(int state) {
    static const QString body = test::replyPieces(test::ReplyShape::paragraphs, 43'000).join(QString());
    return ChatMessage(
        QUuid::createUuid(), state % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
        QStringLiteral("state %1: ").arg(state) + body, at("2025-03-01T09:00:00Z").addSecs(state), false);
}

// A full history of long texts: 30 replies of about 43,000 characters, a chat.json of about 1.3 MB.
QList<ChatMessage> longHistory() {
    QList<ChatMessage> history;
    for (int state = 1; state <= ChatHistoryStore::kMaxMessages; ++state)
        history << longMessage(state);
    return history;
}

// The state a file's newest message names, or -1 when the file does not decode.
int stateOf(const QByteArray& bytes) {
    const QJsonArray messages = QJsonDocument::fromJson(bytes).array();
    if (messages.isEmpty())
        return -1;
    const QString text = messages.last()[QStringLiteral("text")].toString();
    return text.startsWith(QStringLiteral("state ")) ? text.mid(6, text.indexOf(u':') - 6).toInt() : -1;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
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
        ASSERT_TRUE(written(store));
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
    ASSERT_TRUE(written(store));
    EXPECT_EQ(entriesInFile(dir), 30);
}

TEST(ChatHistoryStore, UpdateChangesOnlyTheTextOfAKnownMessage) {
    test::TempDataDir dir;
    ChatHistoryStore store(dir.path());
    store.append(message(1));
    store.append(message(2));
    ASSERT_TRUE(written(store));
    const QByteArray before = dir.read(QStringLiteral("chat.json"));
    QFile::remove(dir.file(QStringLiteral("chat.json")));
    store.update(QUuid::createUuid(), QStringLiteral("nobody"));
    EXPECT_FALSE(store.isWriting());
    EXPECT_FALSE(dir.exists(QStringLiteral("chat.json"))) << "an unknown id writes nothing";
    EXPECT_EQ(store.messages(), messages(1, 2));

    store.update(message(1).id, QStringLiteral("edited"));
    ChatMessage edited = message(1);
    edited.text = QStringLiteral("edited");
    EXPECT_EQ(store.messages(), (QList<ChatMessage>{edited, message(2)}));
    ASSERT_TRUE(written(store));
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
    ASSERT_TRUE(written(store));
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

// Every change that writes a full history of long texts leaves the encoding and the write to
// another thread: the change costs the thread that makes it a small part of one save of that
// history, measured in the same run in that thread's CPU time; the file holds the change once the
// write has ended. Encoded on the GUI thread, each change of a chat of long replies held the window
// a save's time.
TEST(ChatHistoryStore, AChangeToAFullHistoryOfLongTextsIsWrittenOffTheThreadThatMakesIt) {
    struct Case {
        const char* name;
        std::function<void(ChatHistoryStore&)> change;
    };
    const Case cases[] = {
        {"append", [](ChatHistoryStore& store) { store.append(longMessage(31)); }},
        {"update",
         [](ChatHistoryStore& store) { store.update(store.messages().last().id, longMessage(31).text); }},
        {"archive", [](ChatHistoryStore& store) { store.removeArchived(store.messages().mid(0, 2)); }},
        {"persist", [](ChatHistoryStore& store) { store.persist(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine's measure, in this run: the fastest of three saves of the history here; and
        // the change's cost the fastest of three changes alike, so that a spell of a busy machine
        // in either weighs the same.
        double save = 1e9;
        double cost = 1e9;
        for (int i = 0; i < 3; ++i) {
            test::TempDataDir dir;
            JSONFileStore(dir.file(QStringLiteral("chat.json"))).save(longHistory());
            ChatHistoryStore store(dir.path());
            ASSERT_EQ(store.messages().size(), ChatHistoryStore::kMaxMessages);
            double start = threadCpuMs();
            JSONFileStore(dir.file(QStringLiteral("measure.json"))).save(store.messages());
            save = std::min(save, threadCpuMs() - start);
            start = threadCpuMs();
            c.change(store);
            cost = std::min(cost, threadCpuMs() - start);
            ASSERT_TRUE(written(store));
            EXPECT_EQ(inFile(dir), store.messages());
        }
        EXPECT_LT(cost, save / 5) << "the change took " << cost << " ms of CPU; one save takes " << save;
    }
}

// Changes made while a write runs are written as one after it, and the file never goes back to an
// older state: read over and over from another thread through a run of changes at random paces,
// every read is whole and no state is older than one read before it, and the last is the history.
TEST(ChatHistoryStore, ChangesWhileAWriteRunsAreWrittenAsOneAfterItAndTheFileNeverGoesBack) {
    const quint32 given = quint32(qEnvironmentVariableIntValue("WOBBLEFEN_TEST_SEED"));
    const quint32 seed = given != 0 ? given : 2468;
    QRandomGenerator random(seed);
    test::TempDataDir dir;
    JSONFileStore(dir.file(QStringLiteral("chat.json"))).save(longHistory());
    ChatHistoryStore store(dir.path());
    test::FileWriteCounter writes(dir.path(), QStringLiteral("chat.json"));

    std::atomic<bool> stop{false};
    std::mutex seenMutex;
    QList<int> seen;
    std::thread reader([&] {
        while (!stop.load()) {
            QFile file(dir.file(QStringLiteral("chat.json")));
            const int state = file.open(QIODevice::ReadOnly) ? stateOf(file.readAll()) : -1;
            const std::lock_guard lock(seenMutex);
            if (seen.isEmpty() || seen.last() != state)
                seen << state;
        }
    });
    constexpr int kChanges = 60;
    int state = ChatHistoryStore::kMaxMessages;
    for (int i = 0; i < kChanges; ++i) {
        ++state;
        if (random.bounded(3) == 0)
            store.update(store.messages().last().id, longMessage(state).text);
        else
            store.append(longMessage(state));
        // Now and then the event loop runs: a write may end and the next begin.
        if (random.bounded(3) == 0)
            QTest::qWait(int(random.bounded(20)));
    }
    ASSERT_TRUE(written(store));
    // The reader has come round to the last write.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(seenMutex);
            return !seen.isEmpty() && seen.last() == state;
        },
        30'000));
    stop.store(true);
    reader.join();

    EXPECT_FALSE(seen.contains(-1)) << "seed " << seed << ": a read found the file missing or not whole";
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1])
            << "seed " << seed << ": the file went back from state " << seen[i - 1] << " to " << seen[i];
    EXPECT_EQ(seen.last(), state) << "seed " << seed;
    EXPECT_EQ(inFile(dir), store.messages()) << "seed " << seed;
    EXPECT_LT(writes.count(), kChanges) << "seed " << seed << ": every change was written by itself";
    EXPECT_GE(writes.count(), 1);
}

// A wipe and the store's end each wait for the write under way, then write what is left at once:
// the file holds the empty history as clear() returns, and the last change as the store goes (a
// quit), and no write that was under way lands after either.
TEST(ChatHistoryStore, AClearAndTheStoresEndLeaveTheLastStateOnDiskAtOnce) {
    struct Case {
        const char* name;
        // Ends the store's part; gives the state the file must hold from then on.
        std::function<int(std::unique_ptr<ChatHistoryStore>&)> end;
    };
    const Case cases[] = {
        {"clear",
         [](std::unique_ptr<ChatHistoryStore>& store) {
             store->clear();
             return -1;
         }},
        {"the store's end",
         [](std::unique_ptr<ChatHistoryStore>& store) {
             store.reset();
             return 32;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        JSONFileStore(dir.file(QStringLiteral("chat.json"))).save(longHistory());
        auto store = std::make_unique<ChatHistoryStore>(dir.path());
        // A write under way, and a change waiting for it.
        store->append(longMessage(31));
        store->append(longMessage(32));
        ASSERT_TRUE(store->isWriting());
        const int expected = c.end(store);
        const QByteArray now = dir.read(QStringLiteral("chat.json"));
        EXPECT_EQ(stateOf(now), expected);
        if (expected < 0) {
            EXPECT_EQ(QJsonDocument::fromJson(now).array(), QJsonArray());
        }
        if (store) {
            ASSERT_TRUE(written(*store));
        }
        QTest::qWait(100);
        EXPECT_TRUE(dir.read(QStringLiteral("chat.json")) == now)
            << "an earlier write landed afterwards: the file holds state "
            << stateOf(dir.read(QStringLiteral("chat.json")));
    }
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
