// The chat against a model service whose 2xx streams break the rules: a line without end, an
// answer cut by the connection's close.
#include "ChatServiceFixture.h"

#include "support/ProcessMemory.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Framing = ScriptedResponse::Framing;
using Fragment = SseTranscript::ToolCallFragment;

constexpr qint64 kMiB = 1024 * 1024;

QJsonObject finishChunk(const char* reason) {
    return QJsonObject{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{}},
                                {QStringLiteral("finish_reason"), QString::fromLatin1(reason)}}}}};
}

class ChatStreamFaultsTest : public ChatServiceFixture {
protected:
    ChatStreamFaultsTest() {
        executor = std::make_shared<FakeMemoryToolExecutor>();
        reconfigure();
    }

    // Nothing of the turn was kept or done: the user's message alone is stored.
    void expectNothingKept() {
        ASSERT_EQ(history.messages().size(), 1);
        EXPECT_EQ(history.messages()[0].role, ChatMessage::Role::user);
        EXPECT_TRUE(delivered.isEmpty());
        EXPECT_TRUE(executor->batches().isEmpty());
        EXPECT_EQ(turnsCompleted, 0);
        EXPECT_FALSE(service->isStreaming());
        EXPECT_EQ(service->streamingPreview(), QString());
    }
};

// One "data:" line that never ends, hundreds of MiB of it, to the close or in chunks: the turn
// ends with one clear error once the line passes a few MiB, after a single request (no empty-reply
// nudge, no automatic retry), and the memory taken stays far below the line's length.
TEST_F(ChatStreamFaultsTest, AStreamLineWithoutEndEndsTheTurnOnceAndKeepsMemoryBounded) {
    constexpr qint64 kLineBytes = 256 * kMiB;
    const QByteArray block(64 * 1024, 'a');
    for (const Framing framing : {Framing::closeDelimited, Framing::chunked}) {
        SCOPED_TRACE(int(framing));
        history.clear();
        const int requestsBefore = server.http().requestCount();
        ScriptedResponse endless = SseTranscript()
                                       .text(QStringLiteral("Hel"))
                                       .raw("data: {\"choices\":[{\"delta\":{\"content\":\"")
                                       .response(framing);
        endless.repeatedStep(block, kLineBytes / block.size());
        server.reply(endless);

        ASSERT_TRUE(resetPeakResident());
        const qint64 before = processMemoryBytes("VmRSS:");
        submitAndWait(QStringLiteral("hello"));
        const qint64 growth = processMemoryBytes("VmHWM:") - before;

        EXPECT_LT(growth, 64 * kMiB) << "peak growth " << growth / kMiB << " MiB";
        EXPECT_EQ(server.http().requestCount() - requestsBefore, 1);
        EXPECT_EQ(service->lastError(),
                  QStringLiteral("The model service sent a line longer than 4 MiB; the reply was stopped."));
        expectNothingKept();
        EXPECT_EQ(log.count(QStringLiteral("auto-retrying once")), 0);
        EXPECT_EQ(log.count(QStringLiteral("empty/control-only reply")), 0);
    }
}

// An answer framed by the connection's close that ends with neither "[DONE]" nor a finish reason was
// cut: the turn fails as a cut chunked answer does, and nothing of it is stored or done, not even
// a tool call that looked whole. Retry then asks again.
TEST_F(ChatStreamFaultsTest, AnAnswerCutByTheCloseFailsTheTurnLikeACutChunkedAnswer) {
    // How a chunked answer cut by the service reads.
    ScriptedResponse chunkedCut =
        SseTranscript().text(QStringLiteral("Half an ans")).pause(100).text(QStringLiteral("w")).response();
    chunkedCut.drop = ScriptedResponse::Drop::reset;
    server.reply(chunkedCut);
    submitAndWait(QStringLiteral("hello"));
    ASSERT_TRUE(service->lastError());
    const QString chunkedError = *service->lastError();
    EXPECT_EQ(chunkedError, QStringLiteral("Connection closed"));
    expectNothingKept();

    struct Case {
        const char* name;
        SseTranscript transcript;
    };
    const Case cases[] = {
        {"text", SseTranscript().text(QStringLiteral("Half an ans"))},
        {"an action call",
         SseTranscript()
             .text(QStringLiteral("Sure, "))
             .toolCalls({Fragment{0, QStringLiteral("a1"), QStringLiteral("propose_reminder"),
                                  QStringLiteral(R"({"proposalId":"rem-1","title":"Call mom"})")}})},
        {"a retrieval call",
         SseTranscript().toolCalls({Fragment{0, QStringLiteral("r1"), QStringLiteral("memory_search"),
                                             QStringLiteral(R"({"query":"exam"})")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.replyStream(c.transcript, Framing::closeDelimited);
        const int requestsBefore = server.http().requestCount();
        service->retryLast();
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(server.http().requestCount() - requestsBefore, 1);
        EXPECT_EQ(service->lastError(), chunkedError);
        expectNothingKept();
    }

    // Retry, and this time the service finishes its answer.
    server.replyStream(SseTranscript().text(QStringLiteral("A whole answer.")).chunk(finishChunk("stop")),
                       Framing::closeDelimited);
    service->retryLast();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(service->lastError(), std::nullopt);
    ASSERT_EQ(history.messages().size(), 2);
    EXPECT_EQ(history.messages()[1].text, QStringLiteral("A whole answer."));
    EXPECT_EQ(turnsCompleted, 1);
}

// Answers that are whole keep being read as such: framed by the close with "[DONE]" or a finish
// reason, and framed by length or chunks with neither (some services end so).
TEST_F(ChatStreamFaultsTest, WholeAnswersWithoutDoneAreStoredAsBefore) {
    struct Case {
        const char* name;
        SseTranscript transcript;
        Framing framing;
    };
    const SseTranscript bare = SseTranscript().text(QStringLiteral("All of it."));
    const Case cases[] = {
        {"close, [DONE]", SseTranscript(bare).done(), Framing::closeDelimited},
        {"close, finish reason", SseTranscript(bare).chunk(finishChunk("length")), Framing::closeDelimited},
        {"close, finish reason on an unended last line",
         SseTranscript(bare).raw("data: " +
                                 QJsonDocument(finishChunk("stop")).toJson(QJsonDocument::Compact)),
         Framing::closeDelimited},
        {"length, neither", bare, Framing::contentLength},
        {"chunks, neither", bare, Framing::chunked},
    };
    int turns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.replyStream(c.transcript, c.framing);
        submitAndWait(QStringLiteral("hello"));
        EXPECT_EQ(service->lastError(), std::nullopt);
        EXPECT_EQ(history.messages().last().text, QStringLiteral("All of it."));
        EXPECT_EQ(turnsCompleted, ++turns);
    }
}

} // namespace
