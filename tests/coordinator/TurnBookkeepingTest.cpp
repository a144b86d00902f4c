// The end of every chat turn: the librarian's extraction every 14 turns with only the messages it
// has not read, its cleanup check, and the marker that survives restarts and failures.
#include "LanesFixture.h"
#include "MemorySeeds.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "core/Async.h"
#include "librarian/LibrarianService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryStore.h"
#include "records/SettingsStore.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

namespace wobblefen::test {
namespace {

const QString kEmptyExtraction =
    QStringLiteral(R"({"notes":[],"observations":[],"referenceItems":[],"proposedSections":[]})");

// The chat lines of an extraction prompt: "user: …" or "assistant: …".
QStringList windowLines(const QJsonObject& body) {
    QString prompt;
    for (const QJsonValue& message : body.value(QStringLiteral("messages")).toArray())
        prompt += message.toObject().value(QStringLiteral("content")).toString() + u'\n';
    static const QRegularExpression line(QStringLiteral(R"(\] ((?:user|assistant): [^\n]*))"));
    QStringList lines;
    for (auto it = line.globalMatch(prompt); it.hasNext();)
        lines << it.next().captured(1);
    return lines;
}

QStringList turnLines(int from, int to) {
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines << QStringLiteral("user: message %1").arg(i) << QStringLiteral("assistant: reply %1").arg(i);
    return lines;
}

class TurnBookkeepingTest : public LanesTest {
protected:
    // The librarian's lane on the fake model server.
    void wireLibrarian(VovCoordinator& c) {
        LibrarianCollaborators collaborators;
        const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                             .baseURL = server.baseURL(),
                                             .modelID = QStringLiteral("librarian-model"),
                                             .apiKey = QStringLiteral("sk-lib")};
        std::shared_ptr<LLMProvider> provider =
            std::make_shared<OpenAICompatibleProvider>(configuration, &network);
        collaborators.providerProvider = [provider, this] {
            ++providerAsks;
            return readyTask(provider);
        };
        c.librarian().configure(std::move(collaborators));
    }

    // One chat turn through the coordinator's chat engine, its bookkeeping included.
    // `extraction` is the librarian's answer when the turn is expected to send one.
    void turn(VovCoordinator& c, int n, std::optional<QString> extraction = std::nullopt) {
        server.replyStream(SseTranscript().text(QStringLiteral("reply %1").arg(n)).done());
        if (extraction)
            extractionAnswers(*extraction);
        const qsizetype before = server.requests().size();
        c.chat().submit(QStringLiteral("message %1").arg(n), false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.chat().isBusy(); }, 8000)) << "turn " << n;
        ASSERT_GE(server.requests().size(), before + 1);
        // The bookkeeping runs after the turn; let it reach the refresh.
        QTest::qWait(5);
    }

    void extractionAnswers(const QString& text) {
        server.replyStream(SseTranscript().pause(80).text(text).done());
    }

    QNetworkAccessManager network;
    int providerAsks = 0;
};

TEST_F(TurnBookkeepingTest, EveryFourteenthTurnSendsTheNewMessagesOnce) {
    auto c = makeWith(directMain());
    wireLibrarian(*c);
    for (int i = 1; i <= 13; ++i)
        turn(*c, i);
    EXPECT_EQ(server.requests().size(), 13);
    EXPECT_EQ(c->turnsSinceExtraction(), 13);

    turn(*c, 14, kEmptyExtraction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 15; }, 8000));
    EXPECT_EQ(windowLines(server.lastBody()), turnLines(1, 14));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->lastExtractedMessageID().has_value(); }, 8000));
    EXPECT_EQ(c->lastExtractedMessageID(), c->history().messages().last().id);
    EXPECT_EQ(c->turnsSinceExtraction(), 0);

    // The next window holds only what came after; the history (30 messages) no longer holds turn 1.
    for (int i = 15; i <= 27; ++i)
        turn(*c, i);
    turn(*c, 28, kEmptyExtraction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 30; }, 8000));
    EXPECT_EQ(windowLines(server.lastBody()), turnLines(15, 28));
}

TEST_F(TurnBookkeepingTest, AFailedExtractionKeepsItsMessagesAndTheMarkerSurvivesARestart) {
    auto c = makeWith({});
    wireLibrarian(*c);
    for (int i = 1; i <= 3; ++i)
        c->chat().addNote(QStringLiteral("note %1").arg(i), std::nullopt);
    runTask(c->afterChatTurn());
    EXPECT_EQ(c->turnsSinceExtraction(), 1);

    server.replyStatus(500, R"({"error":"down"})");
    runTask(c->extractPendingTurns());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(c->lastExtractedMessageID());
    EXPECT_EQ(c->turnsSinceExtraction(), 0);

    // Restarted: the count and marker are read back; the failed messages are offered again.
    c->chat().addNote(QStringLiteral("note 4"), std::nullopt);
    runTask(c->afterChatTurn());
    c.reset();
    c = makeWith({});
    wireLibrarian(*c);
    EXPECT_EQ(c->turnsSinceExtraction(), 1);
    extractionAnswers(kEmptyExtraction);
    runTask(c->extractPendingTurns());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(windowLines(server.lastBody()).size(), 4);
    const QUuid newest = c->history().messages().last().id;
    EXPECT_EQ(c->lastExtractedMessageID(), newest);

    c.reset();
    c = makeWith({});
    EXPECT_EQ(c->lastExtractedMessageID(), newest);
    EXPECT_EQ(c->turnsSinceExtraction(), 0);
    // Nothing since: nothing is read or sent.
    runTask(c->extractPendingTurns());
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(TurnBookkeepingTest, AnOverlappingCallDoesNotSendTheSameWindowTwice) {
    auto c = makeWith({});
    wireLibrarian(*c);
    c->chat().addNote(QStringLiteral("first"), std::nullopt);
    runTask(c->afterChatTurn());

    extractionAnswers(kEmptyExtraction);
    QCoro::Task<void> running = c->extractPendingTurns();
    c->chat().addNote(QStringLiteral("second"), std::nullopt);
    runTask(c->afterChatTurn());
    runTask(c->extractPendingTurns()); // while the first is still waiting for its answer
    runTask(std::move(running));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(windowLines(server.lastBody()), QStringList{QStringLiteral("assistant: first")});

    // The turn that came in meanwhile is still counted and goes next, alone.
    EXPECT_EQ(c->turnsSinceExtraction(), 1);
    extractionAnswers(kEmptyExtraction);
    runTask(c->extractPendingTurns());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(windowLines(server.lastBody()), QStringList{QStringLiteral("assistant: second")});
}

TEST_F(TurnBookkeepingTest, MemorySwitchedOffDuringAnExtractionKeepsItsMarker) {
    auto c = makeWith({});
    wireLibrarian(*c);
    c->chat().addNote(QStringLiteral("first"), std::nullopt);
    runTask(c->afterChatTurn());
    extractionAnswers(kEmptyExtraction);
    QCoro::Task<void> running = c->extractPendingTurns();

    c->chat().addNote(QStringLiteral("said while memory was off"), std::nullopt);
    c->settings().update([](VovSettings& s) { s.memoryEnabled = false; });
    runTask(c->afterChatTurn());
    runTask(std::move(running));
    EXPECT_EQ(c->lastExtractedMessageID(), c->history().messages().last().id);
}

TEST_F(TurnBookkeepingTest, CleanupIsAskedEveryTurnAndMemoryOffMovesTheMarker) {
    // Memory above its soft target, so each cleanup check asks for the librarian's lane.
    QList<MemoryNote> notes;
    for (int i = 0; i < 30; ++i)
        notes << seedNote(seedID(i + 1), QString(1000, QChar(u'a' + i % 26)));
    writeNotes(dir, notes);
    auto c = makeWith({});
    LibrarianCollaborators none;
    none.providerProvider = [this] {
        ++providerAsks;
        return readyTask(std::shared_ptr<LLMProvider>());
    };
    c->librarian().configure(std::move(none));
    ASSERT_TRUE(c->memory().shouldRunCleanup(clock->now()));

    for (int i = 1; i <= 3; ++i)
        runTask(c->afterChatTurn());
    EXPECT_EQ(providerAsks, 3);
    EXPECT_EQ(c->turnsSinceExtraction(), 3);

    c->chat().addNote(QStringLiteral("said while memory was off"), std::nullopt);
    c->settings().update([](VovSettings& s) { s.memoryEnabled = false; });
    runTask(c->afterChatTurn());
    EXPECT_EQ(providerAsks, 3);
    EXPECT_EQ(c->turnsSinceExtraction(), 0);
    EXPECT_EQ(c->lastExtractedMessageID(), c->history().messages().last().id);
}

} // namespace
} // namespace wobblefen::test
