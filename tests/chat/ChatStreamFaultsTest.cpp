// The chat against a model service whose 2xx streams break the rules: a line past the limit, an
// answer cut by the end of its connection. What a turn keeps is read back from chat.json.
#include "ChatServiceFixture.h"

#include "llm/NetworkError.h"
#include "wire/StreamChunk.h"

#include "support/HttpServerPeer.h"
#include "support/ProcessMemory.h"
#include "support/RunTask.h"
#include "support/ScriptedModelPeer.h"
#include "support/ThreadedModelPeer.h"
#include "support/TrustedCertificate.h"

#include <chrono>
#include <random>
#include <string_view>
#include <thread>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Framing = ScriptedResponse::Framing;
using Fragment = SseTranscript::ToolCallFragment;
using Peer = ThreadedModelPeer;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qsizetype kLimit = LineSplitter::kDefaultMaxLineBytes;
const QString kOverlongError =
    QStringLiteral("The model service sent a line longer than 4 MiB; the reply was stopped.");
// What the person reads of a reply the service broke off.
const QString kCutOff = QStringLiteral("The reply was cut off before it ended. Retry to ask for it again.");

QJsonObject finishChunk(const char* reason) {
    return QJsonObject{
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{}},
                                {QStringLiteral("finish_reason"), QString::fromLatin1(reason)}}}}};
}

class ChatStreamFaultsTest : public ChatServiceFixture {
protected:
    ChatStreamFaultsTest() : ChatServiceFixture(true) {
        executor = std::make_shared<FakeMemoryToolExecutor>();
        reconfigure();
    }

    // The history as the next start reads it, once its writes have ended.
    QList<ChatMessage> stored() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !history.isWriting(); }, 60'000));
        return ChatHistoryStore(dataDir.path()).messages();
    }

    // Nothing of the turn was kept or done: the user's message alone is stored.
    void expectNothingKept() {
        ASSERT_EQ(history.messages().size(), 1);
        EXPECT_EQ(history.messages()[0].role, ChatMessage::Role::user);
        ASSERT_EQ(stored().size(), 1);
        EXPECT_EQ(stored()[0].role, ChatMessage::Role::user);
        EXPECT_TRUE(delivered.isEmpty());
        EXPECT_TRUE(executor->batches().isEmpty());
        EXPECT_EQ(turnsCompleted, 0);
        EXPECT_FALSE(service->isStreaming());
        EXPECT_EQ(service->streamingPreview(), QString());
    }

    // The turn stored this reply after the user's message, in memory and in chat.json.
    void expectStored(const QString& reply) {
        ASSERT_EQ(stored().size(), 2);
        EXPECT_EQ(stored()[1].role, ChatMessage::Role::assistant);
        EXPECT_TRUE(stored()[1].text == reply) << "stored " << stored()[1].text.size() << " characters";
        EXPECT_EQ(history.messages(), stored());
    }

    void startOver() {
        history.clear();
        delivered.clear();
        turnsCompleted = 0;
    }

    // A line past the 4 MiB limit ends the turn with the error and keeps nothing, wherever it lies
    // and however its bytes come, in a body of this framing; a line of exactly the limit is read.
    void expectLinesPastTheLimitRefused(Framing framing);
    // However an answer framed by its connection's close ends over this transport (a close, a reset,
    // a FIN then a reset, a silence past the timeout; over TLS also a close without close_notify, and
    // close_notify followed by waiting for the app's own), it is judged by what it said: without "[DONE]" or
    // a finish reason it was cut (the turn fails with Retry, nothing stored or done), with either it is
    // whole.
    void expectAnswersFramedByTheCloseJudgedByWhatTheySaid(Peer::Transport transport);

    // Points the main lane at another service, on no connection kept from the one before: Qt would
    // take one kept for the same host and port (a peer given the port an earlier one had) under the
    // trust it was opened with, not the certificate the new peer's test trusts.
    void useService(const QUrl& baseURL, std::chrono::milliseconds timeout) {
        network.clearConnectionCache();
        LLMConfiguration configuration = direct(server, QStringLiteral("main-model"));
        configuration.baseURL = baseURL;
        mainProvider = std::make_shared<OpenAICompatibleProvider>(configuration, &network, timeout);
        reconfigure();
    }
};

// The "data:" line of a chunk whose content fills it to exactly `bytes`, without line end; the
// chunk also says why the model stopped.
constexpr QLatin1StringView kLineHead(R"(data: {"choices":[{"delta":{"content":")");
constexpr QLatin1StringView kLineTail(R"("},"finish_reason":"stop"}]})");
constexpr qsizetype kLineOverhead = kLineHead.size() + kLineTail.size();
QByteArray lineOfBytes(qsizetype bytes) {
    return QByteArray(kLineHead.data(), kLineHead.size()) + QByteArray(bytes - kLineOverhead, 'x') +
           QByteArray(kLineTail.data(), kLineTail.size());
}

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
    EXPECT_EQ(chunkedError, kCutOff);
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
        const char* shownBy;
    };
    const SseTranscript bare = SseTranscript().text(QStringLiteral("All of it."));
    // The log says what showed each stored reply whole.
    const Case cases[] = {
        {"close, [DONE]", SseTranscript(bare).done(), Framing::closeDelimited, "[DONE]"},
        {"close, finish reason", SseTranscript(bare).chunk(finishChunk("length")), Framing::closeDelimited,
         "a finish reason"},
        {"close, finish reason on an unended last line",
         SseTranscript(bare).raw("data: " +
                                 QJsonDocument(finishChunk("stop")).toJson(QJsonDocument::Compact)),
         Framing::closeDelimited, "a finish reason"},
        {"close, finish reason and [DONE]", SseTranscript(bare).chunk(finishChunk("stop")).done(),
         Framing::closeDelimited, "a finish reason, [DONE]"},
        {"length, neither", bare, Framing::contentLength, "its whole Content-Length"},
        {"length, finish reason", SseTranscript(bare).chunk(finishChunk("stop")), Framing::contentLength,
         "a finish reason, its whole Content-Length"},
        {"chunks, finish reason", SseTranscript(bare).chunk(finishChunk("stop")), Framing::chunked,
         "a finish reason"},
    };
    int turns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        server.replyStream(c.transcript, c.framing);
        submitAndWait(QStringLiteral("hello"));
        EXPECT_EQ(service->lastError(), std::nullopt);
        EXPECT_EQ(history.messages().last().text, QStringLiteral("All of it."));
        EXPECT_EQ(turnsCompleted, ++turns);
        EXPECT_EQ(
            log.lines().filter(QStringLiteral("reply stored")),
            QStringList(QStringLiteral("rurez: reply stored, shown whole by ") + QLatin1String(c.shownBy)));
    }
}

// A provider that plays back prepared events and then ends its stream without an error.
class PlaybackProvider final : public LLMProvider {
public:
    explicit PlaybackProvider(QList<LLMStreamEvent> events) : m_events(std::move(events)) {}
    LLMConfiguration configuration() const override { return {}; }
    EventStream<LLMStreamEvent> streamChat(QList<LLMMessage>, qint64, double, LLMResponseFormat,
                                           QList<LLMToolDefinition>) override {
        EventStream<LLMStreamEvent> stream;
        for (const LLMStreamEvent& event : m_events)
            stream.push(event);
        stream.finish();
        return stream;
    }

private:
    QList<LLMStreamEvent> m_events;
};

// However a stream comes to its end, a reply is stored only once `finished` showed it whole: one that
// ended without it, or with one showing nothing, was cut. The turn fails as for a cut the client saw
// itself, and nothing of it is stored, run or done.
TEST_F(ChatStreamFaultsTest, AStreamThatNeverShowedItsReplyWholeStoresNothing) {
    using E = LLMStreamEvent;
    const LLMToolCall search(QStringLiteral("r1"), QStringLiteral("memory_search"),
                             QStringLiteral(R"({"query":"exam"})"));
    const LLMToolCall reminder(QStringLiteral("a1"), QStringLiteral("propose_reminder"),
                               QStringLiteral(R"({"proposalId":"rem-1","title":"Call mom"})"));
    const QString text = QStringLiteral("The first part of an answer about the sea");
    const struct {
        const char* name;
        QList<LLMStreamEvent> events;
    } cases[] = {
        {"text, no finished", {E::token(text)}},
        {"text, finished showing nothing", {E::token(text), E::finished({})}},
        {"text and usage, no finished", {E::token(text), E::usage(10, 9)}},
        {"a retrieval call, no finished", {E::calls({search})}},
        {"an action call, finished showing nothing", {E::token(text), E::calls({reminder}), E::finished({})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        log.clear();
        mainProvider = std::make_shared<PlaybackProvider>(c.events);
        reconfigure();
        submitAndWait(QStringLiteral("tell me about the sea"));
        EXPECT_EQ(service->lastError(), NetworkError::replyCut().description());
        expectNothingKept();
        EXPECT_FALSE(log.contains(QStringLiteral("reply stored")));
    }
    // The same reply shown whole is stored.
    startOver();
    mainProvider = std::make_shared<PlaybackProvider>(
        QList<LLMStreamEvent>{E::token(text), E::finished({.done = true})});
    reconfigure();
    submitAndWait(QStringLiteral("tell me about the sea"));
    EXPECT_EQ(service->lastError(), std::nullopt);
    expectStored(text);
}

void ChatStreamFaultsTest::expectLinesPastTheLimitRefused(Framing framing) {
    const QByteArray hello = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("Hello ")));
    const QByteArray after = "\n\n" + SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n";
    for (const bool inPieces : {false, true}) {
        for (const bool last : {false, true}) {
            for (const qsizetype size : {kLimit, kLimit + 1, 5 * kMiB}) {
                SCOPED_TRACE(testing::Message()
                             << "framing " << int(framing) << (inPieces ? ", in pieces" : ", one write")
                             << (last ? ", last line without end" : ", mid-body") << ", " << size
                             << " bytes");
                startOver();
                const QByteArray line = lineOfBytes(size);
                ScriptedResponse response;
                response.framing = framing;
                response.header("Content-Type", "text/event-stream");
                response.step(hello);
                if (inPieces) {
                    for (qsizetype at = 0; at < line.size(); at += 256 * 1024)
                        response.step(line.mid(at, 256 * 1024), 1);
                    if (!last)
                        response.step(after, 1);
                } else {
                    response.step(last ? line : line + after, 20);
                }
                server.reply(response);
                submitAndWait(QStringLiteral("hello"));
                if (size <= kLimit) {
                    EXPECT_EQ(service->lastError(), std::nullopt);
                    expectStored(QStringLiteral("Hello ") + QString(size - kLineOverhead, QLatin1Char('x')));
                } else {
                    EXPECT_EQ(service->lastError(), kOverlongError);
                    expectNothingKept();
                }
            }
        }
    }
}

TEST_F(ChatStreamFaultsTest, ALineOverTheLimitEndsTheTurnWhereverItLiesAndHoweverItArrivesChunked) {
    expectLinesPastTheLimitRefused(Framing::chunked);
}

TEST_F(ChatStreamFaultsTest, ALineOverTheLimitEndsTheTurnWhereverItLiesAndHoweverItArrivesWithALength) {
    expectLinesPastTheLimitRefused(Framing::contentLength);
}

TEST_F(ChatStreamFaultsTest, ALineOverTheLimitEndsTheTurnWhereverItLiesAndHoweverItArrivesToTheClose) {
    expectLinesPastTheLimitRefused(Framing::closeDelimited);
}

// A service at loopback speed floods one line while the window is busy elsewhere: the reply is
// stopped at the limit having cost a few MiB, not the flood's size.
TEST_F(ChatStreamFaultsTest, AFloodAtLoopbackSpeedCostsAFewMiBPastTheLimit) {
    constexpr qint64 kFlood = 400 * kMiB;
    for (const Peer::Framing framing : {Peer::Framing::chunked, Peer::Framing::closeDelimited}) {
        SCOPED_TRACE(int(framing));
        startOver();
        Peer peer(Peer::Transport::plain,
                  Peer::Answer{.body = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("Hel"))) +
                                       R"(data: {"choices":[{"delta":{"content":")",
                               .repeated = QByteArray(kMiB, 'a'),
                               .repeat = kFlood / kMiB,
                               .framing = framing});
        useService(peer.baseURL(), std::chrono::seconds(120));
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = processMemoryBytes("VmRSS:");
        service->submit(QStringLiteral("hello"), false);
        // The window lays something out for a while as the flood comes in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requestCount() == 1; }, 10000));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(waitForIdle(60000));
        const qint64 growth = processMemoryBytes("VmHWM:") - before;
        EXPECT_LT(growth, 48 * kMiB) << "peak growth " << growth / kMiB << " MiB";
        EXPECT_EQ(service->lastError(), kOverlongError);
        expectNothingKept();
    }
}

void ChatStreamFaultsTest::expectAnswersFramedByTheCloseJudgedByWhatTheySaid(Peer::Transport transport) {
    struct Ending {
        const char* name;
        Peer::Ending ending;
        bool tlsOnly;
    };
    const Ending endings[] = {
        {"close (over TLS with close_notify)", Peer::Ending::close, false},
        {"reset", Peer::Ending::reset, false},
        // A service on Python's http.server whose handler sets SO_LINGER {1, 0} and returns.
        {"a FIN, then a reset", Peer::Ending::finThenReset, false},
        {"silence past the timeout", Peer::Ending::silence, false},
        {"close without close_notify", Peer::Ending::closeWithoutNotify, true},
        {"close_notify, then waiting for the app's", Peer::Ending::closeNotifyThenWait, true},
    };
    const QByteArray text = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("Half an ans")));
    struct Said {
        const char* name;
        QByteArray body;
        bool whole;
    };
    const Said saids[] = {
        // With an action call that looks whole: it is not acted on.
        {"part of an answer",
         text + SseTranscript::event(SseTranscript::toolCallChunk(
                    {Fragment{0, QStringLiteral("a1"), QStringLiteral("propose_reminder"),
                              QStringLiteral(R"({"proposalId":"rem-1","title":"Call mom"})")}})),
         false},
        {"a finish reason", text + SseTranscript::event(finishChunk("stop")), true},
        {"[DONE]", text + "data: [DONE]\n\n", true},
    };
    for (const Ending& ending : endings) {
        if (ending.tlsOnly && transport != Peer::Transport::tls)
            continue;
        for (const Said& said : saids) {
            SCOPED_TRACE(testing::Message() << ending.name << ", " << said.name);
            startOver();
            Peer peer(transport, Peer::Answer{.body = said.body, .ending = ending.ending});
            std::optional<TrustedCertificate> trust;
            if (transport == Peer::Transport::tls)
                trust.emplace(peer.certificatePath());
            useService(peer.baseURL(), std::chrono::seconds(4));
            submitAndWait(QStringLiteral("hello"));
            trust.reset();
            EXPECT_EQ(peer.requestCount(), 1);
            if (said.whole) {
                EXPECT_EQ(service->lastError(), std::nullopt);
                expectStored(QStringLiteral("Half an ans"));
                EXPECT_EQ(delivered.size(), 1);
                continue;
            }
            EXPECT_TRUE(service->lastError());
            expectNothingKept();
            if (ending.ending == Peer::Ending::silence || ending.ending == Peer::Ending::closeNotifyThenWait)
                continue; // each try waits for the timeout
            // Retry asks again.
            service->retryLast();
            ASSERT_TRUE(waitForIdle());
            EXPECT_EQ(peer.requestCount(), 2);
            expectNothingKept();
        }
    }
}

// An answer framed by a length or by chunks, ended in order or broken off (a FIN, a reset, a FIN
// then a reset short of its end), is judged the same every time: whole once it said why the model
// stopped or "[DONE]", or when the client counted its length to the end; else cut. Qt shows no
// chunked body's last chunk and reports some that broke off as ended in order, so one that said
// neither is cut however it ended.
TEST_F(ChatStreamFaultsTest, AnAnswerFramedByALengthOrChunksIsJudgedTheSameHoweverItEnds) {
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const QByteArray text = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("Half an ans")));
    struct Said {
        const char* name;
        QByteArray body;
        bool whole;
    };
    const Said saids[] = {
        {"part of an answer", text, false},
        {"a finish reason", text + SseTranscript::event(finishChunk("stop")), true},
        {"[DONE]", text + "data: [DONE]\n\n", true},
    };
    struct End {
        QByteArray framing;
        bool complete;
        QByteArray ending;
    };
    const End ends[] = {
        {"length", true, "fin"},       {"length", false, "fin"},       {"length", false, "reset"},
        {"length", false, "finreset"}, {"chunked", true, "fin"},       {"chunked", false, "fin"},
        {"chunked", false, "reset"},   {"chunked", false, "finreset"},
    };
    int cases = 0;
    for (const End& end : ends) {
        for (const Said& said : saids) {
            // Several times over, for the race.
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(testing::Message()
                             << end.framing.constData() << (end.complete ? ", whole" : ", cut") << ", "
                             << end.ending.constData() << ", " << said.name << ", round " << round);
                startOver();
                const QString id = QStringLiteral("c%1").arg(++cases);
                ASSERT_TRUE(peer.script(id, {ScriptedModelPeer::Answer{.body = said.body,
                                                                       .framing = end.framing,
                                                                       .complete = end.complete,
                                                                       .ending = end.ending}}));
                useService(peer.baseURL(ScriptedModelPeer::Transport::plain, id), std::chrono::seconds(4));
                submitAndWait(QStringLiteral("hello"));
                if (said.whole || (end.framing == "length" && end.complete)) {
                    EXPECT_EQ(service->lastError(), std::nullopt);
                    expectStored(QStringLiteral("Half an ans"));
                } else {
                    EXPECT_TRUE(service->lastError());
                    expectNothingKept();
                }
            }
        }
    }
}

// A service that keeps its connection open after a whole answer and then ends it (a close or a
// reset, plain or TLS) just as the app sends its next request there: the next message is still
// answered, on a new connection, as if the old one had ended before it.
TEST_F(ChatStreamFaultsTest, AKeptConnectionEndedAsTheNextRequestArrivesCostsNoMessage) {
    const QByteArray whole = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("An answer"))) +
                             SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n";
    for (const Peer::Transport transport : {Peer::Transport::plain, Peer::Transport::tls}) {
        for (const Peer::Framing framing : {Peer::Framing::chunked, Peer::Framing::contentLength}) {
            for (const Peer::Ending ending : {Peer::Ending::reset, Peer::Ending::close}) {
                SCOPED_TRACE(testing::Message()
                             << (transport == Peer::Transport::tls ? "TLS" : "plain") << ", "
                             << (framing == Peer::Framing::chunked ? "chunked" : "a length") << ", "
                             << (ending == Peer::Ending::reset ? "reset" : "close"));
                Peer peer(transport, Peer::Answer{.body = whole,
                                                  .framing = framing,
                                                  .ending = ending,
                                                  .endsAtNextRequest = true});
                std::optional<TrustedCertificate> trust;
                if (transport == Peer::Transport::tls)
                    trust.emplace(peer.certificatePath());
                useService(peer.baseURL(), std::chrono::seconds(4));
                for (int message = 1; message <= 3; ++message) {
                    SCOPED_TRACE(message);
                    startOver();
                    submitAndWait(QStringLiteral("hello"));
                    EXPECT_EQ(service->lastError(), std::nullopt)
                        << service->lastError().value_or(QString()).toStdString();
                    expectStored(QStringLiteral("An answer"));
                }
                trust.reset();
                EXPECT_EQ(peer.requestCount(), 3);
            }
        }
    }
}

// A service that keeps its connection after an answer and ends it unanswered at the next request
// on it: with a FIN as soon as that request's head is in (over TLS without close_notify), then
// reading the rest, so that the end meets the client while its request still goes out, or, once it
// has read the request whole, with a FIN (over TLS with close_notify or without) or a reset. The
// kept answer was whole (a length, or chunks, and a finish reason) or cut (chunks ended in order
// without a finish reason: the turn fails, the connection stays). The next message is still
// answered, on a new connection, and the service saw exactly one request more than it answered. A
// service that ends every request unanswered, or after part of a head, is not asked over and over:
// the turn says the service closed the connection, and the next message, on a new connection, costs
// what the first did (Qt's own resends included: the client dropped the connections they were spent on).
TEST_F(ChatStreamFaultsTest, AKeptConnectionEndedAtTheNextRequestCostsNoMessage) {
    using Transport = ScriptedModelPeer::Transport;
    using Answer = ScriptedModelPeer::Answer;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trust(peer.certificatePath());

    const QString closedUnanswered =
        QStringLiteral("The model service closed the connection before answering. Wobblefen talks "
                       "to model services over HTTP/1.1: check that the service accepts HTTP/1.1.");
    const QByteArray keptText =
        SseTranscript::event(SseTranscript::textChunk(QStringLiteral("A kept answer")));
    // Without "[DONE]", which the client reads no further than: it may close the connection then.
    const Answer keptByLength{.body = keptText + SseTranscript::event(finishChunk("stop")),
                              .framing = "length",
                              .ending = "silence"};
    const Answer keptByChunks{.body = keptText + SseTranscript::event(finishChunk("stop")),
                              .framing = "chunked",
                              .ending = "silence"};
    const Answer cutButKept{.body = keptText, .framing = "chunked", .ending = "silence"};
    const Answer whole{.body = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("The answer"))) +
                               SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n",
                       .framing = "length"};
    const auto closes = [](const QByteArray& ending, const QByteArray& said = {}) {
        return Answer{.ending = ending, .unanswered = true, .said = said};
    };
    const QString shortMessage = QStringLiteral("hello");
    const QString longMessage = QStringLiteral("tell me more ").repeated(24 * 1024).trimmed();

    // What a message comes to: the stored reply, or the turn's error.
    struct Outcome {
        QString stored;
        QString error;
    };
    const Outcome keptAnswer{QStringLiteral("A kept answer"), {}};
    const Outcome answered{QStringLiteral("The answer"), {}};
    const Outcome cut{{}, kCutOff};
    const Outcome refused{{}, closedUnanswered};
    struct Row {
        std::string name;
        Transport transport;
        QString message;
        QList<Answer> answers; // requests get them in turn, the last one again once they run out
        QList<Outcome> outcomes;
        // Requests whose head the service read, Qt's own included: on a fresh channel it sends a
        // request whose connection ended unanswered again itself, a few times (more over TLS, and
        // more after part of a head), then fails it.
        int served;
    };
    QList<Row> rows;
    for (const Transport transport : {Transport::plain, Transport::tls}) {
        const std::string over = transport == Transport::plain ? "plain, " : "TLS, ";
        struct Ending {
            QByteArray ending;
            QString message;
            std::string name;
        };
        QList<Ending> endings{{"finathead", shortMessage, "a FIN at the head of a short request"},
                              {"finathead", longMessage, "a FIN at the head of a long request"},
                              {"reset", shortMessage, "a reset once it was read"}};
        if (transport == Transport::plain)
            endings << Ending{"fin", shortMessage, "a FIN once it was read"};
        else
            endings << Ending{"notify", shortMessage, "close_notify once it was read"}
                    << Ending{"nonotify", shortMessage, "a FIN without close_notify once it was read"};
        for (const Ending& ending : endings) {
            const std::string then = ", then " + ending.name;
            rows << Row{over + "kept by a length" + then,
                        transport,
                        ending.message,
                        {keptByLength, closes(ending.ending), whole},
                        {keptAnswer, answered},
                        3}
                 << Row{over + "kept by chunks" + then,
                        transport,
                        ending.message,
                        {keptByChunks, closes(ending.ending), whole},
                        {keptAnswer, answered},
                        3}
                 << Row{over + "kept after an answer cut in chunks" + then, transport,       ending.message,
                        {cutButKept, closes(ending.ending), whole},         {cut, answered}, 3};
        }
        rows << Row{over + "every kept connection ended at its next request",
                    transport,
                    longMessage,
                    {keptByLength, closes("finathead"), keptByChunks, closes("finathead"), keptByLength},
                    {keptAnswer, keptAnswer, keptAnswer},
                    5}
             << Row{over + "every request after the first ended unanswered",
                    transport,
                    longMessage,
                    {keptByLength, closes("finathead")},
                    {keptAnswer, refused, refused},
                    transport == Transport::plain ? 5 : 9}
             << Row{over + "every request after the first ended after part of a head",
                    transport,
                    longMessage,
                    {keptByChunks, closes("finathead", "HTTP/1.1 200 OK\r\nContent-Type: text/ev")},
                    {keptAnswer, refused, refused},
                    9};
    }

    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        const QString id = QStringLiteral("kept%1").arg(++number);
        ASSERT_TRUE(peer.script(id, row.answers));
        useService(peer.baseURL(row.transport, id), std::chrono::seconds(20));
        for (int message = 0; message < row.outcomes.size(); ++message) {
            SCOPED_TRACE(testing::Message() << "message " << message + 1);
            const Outcome& outcome = row.outcomes[message];
            startOver();
            submitAndWait(row.message);
            if (outcome.error.isEmpty()) {
                EXPECT_EQ(service->lastError(), std::nullopt)
                    << service->lastError().value_or(QString()).toStdString();
                expectStored(outcome.stored);
            } else {
                EXPECT_EQ(service->lastError(), outcome.error);
                expectNothingKept();
            }
        }
        EXPECT_EQ(peer.served(id), row.served);
    }
}

// A service on Python's http.server whose handler answers to the close, one write per word, and
// then ends the connection itself some time after the last event: a reset alone (SO_LINGER {1, 0},
// then close) or a FIN. Plain and over TLS, without a finish reason or "[DONE]" the reply was cut
// however long the service waited before the reset; with either it is whole.
TEST_F(ChatStreamFaultsTest, AnHttpServerHandlerThatEndsItsConnectionItselfIsJudgedByWhatItSaid) {
    struct Ending {
        const char* ending;
        double waitSeconds;
    };
    const Ending endings[] = {{"reset", 0.5}, {"reset", 0.05}, {"reset", 3}, {"fin", 0.5}};
    for (const bool tls : {false, true}) {
        for (const Ending& ending : endings) {
            for (const char* said : {"nothing", "finish", "done"}) {
                // The long wait only where it could matter.
                if (ending.waitSeconds > 1 && said != std::string_view("nothing"))
                    continue;
                SCOPED_TRACE(testing::Message() << (tls ? "TLS, " : "plain, ") << ending.ending << " after "
                                                << ending.waitSeconds << " s, said " << said);
                startOver();
                HttpServerPeer peer(tls, {HttpServerPeer::Answer{said, ending.ending, ending.waitSeconds}});
                ASSERT_TRUE(peer.isRunning());
                std::optional<TrustedCertificate> trust;
                if (tls)
                    trust.emplace(peer.certificatePath());
                useService(peer.baseURL(), std::chrono::seconds(20));
                submitAndWait(QStringLiteral("tell me about the sea"));
                trust.reset();
                EXPECT_TRUE(QTest::qWaitFor([&] { return peer.ended() == 1; }, 10000));
                if (said == std::string_view("nothing")) {
                    EXPECT_EQ(service->lastError(), kCutOff);
                    expectNothingKept();
                } else {
                    EXPECT_EQ(service->lastError(), std::nullopt);
                    expectStored(QStringLiteral("The first part of an answer about the sea"));
                }
            }
        }
    }
}

// A reply framed by the close, without a finish reason or "[DONE]", ended by a reset alone, and then
// the next message answered whole, many times over at random small delays: from Python's http.server
// in a thread of a busy process (its writes and its close wait for the interpreter, and come at random
// pauses besides), plain under an HTTP/1.1 and an HTTP/1.0 status line and over TLS under both by
// turns, reset up to 0.3 s or 0.5 s after the last event (the whole answers sooner); and from our own
// loopback server, its events and the reset at random small delays. Every cut turn fails and keeps
// nothing, every whole one is stored, and each message is asked once (a request sent again would take
// the next answer for its own). One service to a case, so that each case stays well within a test's
// time on a busy machine.
struct ResetTiming {
    const char* name;
    // Empty: our loopback server.
    QList<const char*> framings;
    bool tls = false;
    int rounds = 0;
};

class ChatStreamResetTimingTest : public ChatStreamFaultsTest,
                                  public testing::WithParamInterface<ResetTiming> {};

TEST_P(ChatStreamResetTimingTest, AReplyCutByAResetAloneIsNeverStoredWhateverTheServiceTiming) {
    const ResetTiming& timing = GetParam();
    std::mt19937 random(20261216);
    const auto between = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto resetAfterMs = [&] { return between(0, 4) == 0 ? 500 : between(0, 300); };
    const QString whole = QStringLiteral("The first part of an answer about the sea");
    const auto expectCutThenWhole = [&] {
        startOver();
        submitAndWait(QStringLiteral("tell me about the sea"));
        EXPECT_TRUE(service->lastError()) << "the cut reply was taken as whole";
        expectNothingKept();
        startOver();
        submitAndWait(QStringLiteral("and then?"));
        EXPECT_EQ(service->lastError(), std::nullopt);
        expectStored(whole);
    };

    if (!timing.framings.isEmpty()) {
        QList<HttpServerPeer::Answer> answers;
        for (int round = 0; round < timing.rounds; ++round) {
            const char* framing = timing.framings[round % timing.framings.size()];
            answers << HttpServerPeer::Answer{"nothing", "reset", resetAfterMs() / 1000.0, framing}
                    << HttpServerPeer::Answer{"finish", "reset", between(0, 50) / 1000.0, framing};
        }
        HttpServerPeer peer(timing.tls, answers, {.busy = true, .jitterSeed = 7});
        ASSERT_TRUE(peer.isRunning());
        std::optional<TrustedCertificate> trusted;
        if (timing.tls)
            trusted.emplace(peer.certificatePath());
        useService(peer.baseURL(), std::chrono::seconds(20));
        for (int round = 1; round <= timing.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", reset after "
                                            << answers[2 * round - 2].waitSeconds << " s");
            expectCutThenWhole();
            EXPECT_TRUE(QTest::qWaitFor([&] { return peer.ended() == 2 * round; }, 10000))
                << peer.ended() << " answers ended";
            if (HasFailure())
                return;
        }
        return;
    }

    useService(server.baseURL(), std::chrono::seconds(20));
    const QStringList words = whole.split(u' ');
    for (int round = 1; round <= timing.rounds; ++round) {
        SseTranscript transcript;
        transcript.chunk(QJsonObject{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("index"), 0},
                 {QStringLiteral("delta"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                       {QStringLiteral("content"), QString()}}},
                 {QStringLiteral("finish_reason"), QJsonValue()}}}}});
        for (qsizetype i = 0; i < words.size(); ++i)
            transcript.pause(between(0, 20)).text(i == 0 ? words[i] : u' ' + words[i]);
        const int resetAfter = resetAfterMs();
        ScriptedResponse cut = SseTranscript(transcript).pause(resetAfter).response(Framing::closeDelimited);
        cut.drop = ScriptedResponse::Drop::reset;
        server.reply(cut);
        ScriptedResponse finished = SseTranscript(transcript)
                                        .chunk(finishChunk("stop"))
                                        .pause(between(0, 50))
                                        .response(Framing::closeDelimited);
        finished.drop = ScriptedResponse::Drop::reset;
        server.reply(finished);
        SCOPED_TRACE(testing::Message() << "round " << round << ", reset after " << resetAfter << " ms");
        const int requestsBefore = server.http().requestCount();
        expectCutThenWhole();
        EXPECT_EQ(server.http().requestCount() - requestsBefore, 2);
        if (HasFailure())
            return;
    }
}

// Over TLS fewer rounds: each costs a handshake in a busy interpreter.
INSTANTIATE_TEST_SUITE_P(EveryService, ChatStreamResetTimingTest,
                         testing::Values(ResetTiming{"HttpServerHttp11", {"close"}, false, 20},
                                         ResetTiming{"HttpServerHttp10", {"close10"}, false, 20},
                                         ResetTiming{"HttpServerTls", {"close10", "close"}, true, 12},
                                         ResetTiming{"Loopback", {}, false, 50}),
                         [](const testing::TestParamInfo<ResetTiming>& info) { return info.param.name; });

// The same handler keeping its connection after a whole answer, then on the next request on that
// connection sending part of an answer — in chunks without the last chunk, short of its length, or
// to the close — without a finish reason or "[DONE]", and resetting the connection some time after
// the last event. Every time the reply was cut: nothing of it is stored and the next whole answer is.
// Many rounds, for a race between the reset and the last read that ended about one chunked reply in
// ten in order.
class ChatStreamKeptConnectionTest : public ChatStreamFaultsTest,
                                     public testing::WithParamInterface<const char*> {};

TEST_P(ChatStreamKeptConnectionTest, AnAnswerCutByAResetOnAKeptConnectionIsNeverStored) {
    constexpr int kRounds = 20;
    const char* framing = GetParam();
    const QString whole = QStringLiteral("The first part of an answer about the sea");
    for (const double wait : {0.0, 0.05, 0.5}) {
        SCOPED_TRACE(testing::Message() << "reset after " << wait << " s");
        // The kept connection carries a whole answer framed by chunks or a length, ending with a
        // finish reason: after a "[DONE]" the client reads no further and may close the connection.
        const char* keptFraming = framing == std::string_view("length") ? "length" : "chunked";
        QList<HttpServerPeer::Answer> answers;
        for (int round = 0; round < kRounds; ++round)
            answers << HttpServerPeer::Answer{"finish", "keep", 0, keptFraming}
                    << HttpServerPeer::Answer{"nothing", "reset", wait, framing};
        HttpServerPeer peer(false, answers);
        ASSERT_TRUE(peer.isRunning());
        useService(peer.baseURL(), std::chrono::seconds(20));
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(round);
            startOver();
            submitAndWait(QStringLiteral("hello"));
            ASSERT_EQ(service->lastError(), std::nullopt)
                << service->lastError().value_or(QString()).toStdString();
            expectStored(whole);

            history.clear();
            submitAndWait(QStringLiteral("tell me about the sea"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == round; }, 10000));
            ASSERT_EQ(peer.reused(), round) << "the cut answer came on a new connection";
            EXPECT_TRUE(service->lastError()) << "the cut reply was taken as whole";
            ASSERT_EQ(history.messages().size(), 1) << "the cut reply was stored";
            EXPECT_EQ(history.messages()[0].role, ChatMessage::Role::user);
            EXPECT_TRUE(executor->batches().isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFraming, ChatStreamKeptConnectionTest,
                         testing::Values("chunked", "length", "close"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A service that ends every HTTP/1.1 request's connection before answering: over TLS one that
// offers only h2 (the app asks for HTTP/1.1 alone), and a plain one; the connection ended by a
// close (over TLS with close_notify and without) or a reset. The app does not send the request
// again; the message says the service closed the connection before answering and that the app
// speaks HTTP/1.1; the log says where and how.
TEST_F(ChatStreamFaultsTest, AServiceThatClosesEveryHttp1RequestUnansweredIsToldPlainly) {
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    using Transport = ScriptedModelPeer::Transport;
    struct Case {
        Transport transport;
        QByteArray ending;
        const char* chosen; // the TLS protocol the service chose, as the log tells it
    };
    const Case cases[] = {
        {Transport::tlsOfferingOnlyH2, "notify", "none"},
        {Transport::tlsOfferingOnlyH2, "nonotify", "none"},
        {Transport::tlsOfferingOnlyH2, "reset", "none"},
        {Transport::plain, "fin", nullptr},
        {Transport::plain, "reset", nullptr},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.transport == Transport::plain ? "plain" : "TLS offering only h2") << ", "
                     << c.ending.constData());
        startOver();
        log.clear();
        const QString id = QStringLiteral("closes%1").arg(++number);
        ASSERT_TRUE(peer.script(id, {ScriptedModelPeer::Answer{.ending = c.ending, .unanswered = true}}));
        std::optional<TrustedCertificate> trust(std::in_place, peer.certificatePath());
        const QUrl url = peer.baseURL(c.transport, id);
        useService(url, std::chrono::seconds(20));
        submitAndWait(QStringLiteral("hello"));
        trust.reset();
        EXPECT_EQ(
            service->lastError(),
            QStringLiteral("The model service closed the connection before answering. Wobblefen talks "
                           "to model services over HTTP/1.1: check that the service accepts HTTP/1.1."));
        expectNothingKept();
        EXPECT_EQ(log.count(QStringLiteral("sending it again")), 0);
        const QString where =
            QStringLiteral("model service closed the connection before answering at %1://127.0.0.1:%2, "
                           "asked for HTTP/1.1")
                .arg(url.scheme())
                .arg(url.port());
        EXPECT_EQ(log.count(where), 1) << log.lines().join(u'\n').toStdString();
        if (c.chosen)
            EXPECT_TRUE(log.contains(
                QStringLiteral("(TLS protocol chosen by the service: %1)").arg(QLatin1String(c.chosen))));
    }
}

// A turn that fails leaves one line in the log with what the chat shows, after its one retry where
// there is one: a 407 the service answered (which Qt files under the proxy's errors), a 401, a
// failed status cut by a reset, a request closed unanswered.
TEST_F(ChatStreamFaultsTest, AFailedTurnLeavesOneLogLineWithWhatTheChatShows) {
    using Transport = ScriptedModelPeer::Transport;
    using Answer = ScriptedModelPeer::Answer;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trust(peer.certificatePath());
    const QByteArray refused = R"({"error":{"message":"no"}})";
    struct Row {
        std::string name;
        Transport transport;
        Answer answer;
        bool retried;
    };
    const Row rows[] = {
        {"407 with a length", Transport::plain, Answer{.status = 407, .body = refused, .framing = "length"},
         true},
        {"407 over TLS", Transport::tls, Answer{.status = 407, .body = refused, .framing = "length"}, true},
        {"401 framed by the close", Transport::plain, Answer{.status = 401, .body = refused}, true},
        {"503 in chunks cut by a reset", Transport::plain,
         Answer{.status = 503, .body = refused, .framing = "chunked", .complete = false, .ending = "reset"},
         true},
        {"closed unanswered", Transport::plain, Answer{.ending = "fin", .unanswered = true}, false},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = QStringLiteral("failedturn%1").arg(++number);
        ASSERT_TRUE(peer.script(id, {row.answer}));
        useService(peer.baseURL(row.transport, id), std::chrono::seconds(20));
        startOver();
        log.clear();
        submitAndWait(QStringLiteral("hello"));
        const std::optional<QString> shown = service->lastError();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(log.count(QStringLiteral("chat turn ended in an error")), 1)
            << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("rurez: chat turn ended in an error: ") + *shown))
            << shown->toStdString() << "\n"
            << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("auto-retrying once")), row.retried ? 1 : 0);
        if (row.answer.status == 407)
            EXPECT_TRUE(shown->startsWith(QStringLiteral("API error 407: "))) << shown->toStdString();
    }
}

// A service that closes a fresh connection before answering gets the same request again from Qt
// itself a few milliseconds later, a few times, before the turn fails: each time is logged. Each such
// resend uses up one Qt allows itself on that connection's channel until a reply comes whole; the
// client drops the connections once the request has ended, so the next request, to the same address,
// meets a fresh channel and fares as the first did (on the spent one Qt would send it once, and end a
// 401 or 407 framed by the close there as a closed connection).
TEST_F(ChatStreamFaultsTest, ARequestClosedUnansweredIsSentAgainByQtLoggedAndSpendsNothingForTheNext) {
    using Transport = ScriptedModelPeer::Transport;
    using Answer = ScriptedModelPeer::Answer;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trust(peer.certificatePath());
    struct Row {
        std::string name;
        Transport transport;
        QByteArray ending;
    };
    const Row rows[] = {
        {"plain, a FIN", Transport::plain, "fin"},
        {"plain, a reset", Transport::plain, "reset"},
        {"TLS, close_notify", Transport::tls, "notify"},
        {"TLS, a FIN without close_notify", Transport::tls, "nonotify"},
    };
    const QString resent = QStringLiteral("the network layer sent the request again");
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<int> served;
        for (int request = 0; request < 2; ++request) {
            SCOPED_TRACE(testing::Message() << "request " << request + 1);
            const QString id = QStringLiteral("resent%1").arg(++number);
            ASSERT_TRUE(peer.script(id, {Answer{.ending = row.ending, .unanswered = true}}));
            // The first on fresh connections; the next on whatever the first left.
            if (request == 0) {
                useService(peer.baseURL(row.transport, id), std::chrono::seconds(20));
            } else {
                LLMConfiguration configuration = direct(server, QStringLiteral("main-model"));
                configuration.baseURL = peer.baseURL(row.transport, id);
                mainProvider = std::make_shared<OpenAICompatibleProvider>(configuration, &network,
                                                                          std::chrono::seconds(20));
                reconfigure();
            }
            startOver();
            log.clear();
            submitAndWait(QStringLiteral("hello"));
            EXPECT_TRUE(service->lastError().value_or(QString()).startsWith(
                QStringLiteral("The model service closed the connection before answering.")));
            served << peer.served(id);
            EXPECT_GT(served.last(), 1) << "Qt did not send the request again";
            EXPECT_EQ(log.count(resent), served.last() - 1) << log.lines().join(u'\n').toStdString();
        }
        EXPECT_EQ(served[1], served[0]);
    }
}

// The connections are dropped only once no model request is in flight: a reply that streams while
// another request is closed unanswered comes whole, and the drop waits for its end; the request
// after that then meets a fresh channel, where Qt sends it again as it did the first closed one.
TEST_F(ChatStreamFaultsTest, ConnectionsAreDroppedOnlyOnceNoModelRequestIsInFlight) {
    using Answer = ScriptedModelPeer::Answer;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const Answer slow{.body =
                          SseTranscript::event(SseTranscript::textChunk(QStringLiteral("A slow answer"))) +
                          SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n",
                      .framing = "length",
                      .pieces = 6,
                      .pauseMs = 250};
    ASSERT_TRUE(peer.script(QStringLiteral("held"), {slow}));
    ASSERT_TRUE(peer.script(QStringLiteral("closes1"), {Answer{.unanswered = true}}));
    ASSERT_TRUE(peer.script(QStringLiteral("closes2"), {Answer{.unanswered = true}}));
    network.clearConnectionCache();
    const auto streamFrom = [&](const QString& id) {
        LLMConfiguration configuration = direct(server, QStringLiteral("main-model"));
        configuration.baseURL = peer.baseURL(ScriptedModelPeer::Transport::plain, id);
        return OpenAICompatibleProvider(configuration, &network, std::chrono::seconds(20))
            .streamChat({LLMMessage{LLMMessage::Role::user, QStringLiteral("hello")}}, 10, 0,
                        LLMResponseFormat::text());
    };
    // What a stream brought, or how it failed.
    const auto outcome = [](EventStream<LLMStreamEvent> stream) -> QCoro::Task<QString> {
        QString text;
        try {
            while (const std::optional<LLMStreamEvent> event = co_await stream.next()) {
                if (event->kind == LLMStreamEvent::Kind::token)
                    text += event->text;
            }
        } catch (...) {
            co_return QStringLiteral("failed: ") + describeException(std::current_exception());
        }
        co_return text;
    };
    // The closed one first, so that it takes the first of Qt's channels, where the next goes too.
    QCoro::Task<QString> closing = outcome(streamFrom(QStringLiteral("closes1")));
    QCoro::Task<QString> held = outcome(streamFrom(QStringLiteral("held")));
    const QString closed = runTask(std::move(closing));
    EXPECT_TRUE(closed.startsWith(QStringLiteral("failed: The model service closed the connection")))
        << closed.toStdString();
    EXPECT_FALSE(held.isReady()) << "the slow answer was over before the other request ended";
    EXPECT_EQ(runTask(std::move(held)), QStringLiteral("A slow answer"));
    const QString next = runTask(outcome(streamFrom(QStringLiteral("closes2"))));
    EXPECT_TRUE(next.startsWith(QStringLiteral("failed: The model service closed the connection")))
        << next.toStdString();
    EXPECT_GT(peer.served(QStringLiteral("closes1")), 1);
    EXPECT_EQ(peer.served(QStringLiteral("closes2")), peer.served(QStringLiteral("closes1")));
}

// As above, but the service resets the kept connection once it has read half of the next request:
// with a short request Qt has written it all by then, with a long one the reset meets it still
// writing, and Qt then fails it (with "Unknown error") in about one case of five, when
// its next write meets the reset before its read does. The message is answered once, on a new
// connection, every time.
TEST_F(ChatStreamFaultsTest, AKeptConnectionResetAsTheNextRequestIsWrittenCostsNoMessage) {
    const QByteArray whole = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("An answer"))) +
                             SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n";
    const QString longMessage = QStringLiteral("tell me more ").repeated(24 * 1024).trimmed();
    struct Messages {
        QString text;
        int rounds;
    };
    for (const Peer::Transport transport : {Peer::Transport::plain, Peer::Transport::tls}) {
        for (const auto& [message, rounds] :
             {Messages{QStringLiteral("hello"), 3}, Messages{longMessage, 12}}) {
            SCOPED_TRACE(testing::Message() << (transport == Peer::Transport::tls ? "TLS" : "plain") << ", "
                                            << message.size() << " characters");
            Peer peer(transport, Peer::Answer{.body = whole,
                                              .framing = Peer::Framing::contentLength,
                                              .ending = Peer::Ending::reset,
                                              .endsAtNextRequest = true,
                                              .endsHalfwayThrough = true});
            std::optional<TrustedCertificate> trust;
            if (transport == Peer::Transport::tls)
                trust.emplace(peer.certificatePath());
            useService(peer.baseURL(), std::chrono::seconds(4));
            for (int round = 1; round <= rounds; ++round) {
                SCOPED_TRACE(round);
                startOver();
                submitAndWait(message);
                EXPECT_EQ(service->lastError(), std::nullopt)
                    << service->lastError().value_or(QString()).toStdString();
                expectStored(QStringLiteral("An answer"));
            }
            trust.reset();
            EXPECT_EQ(peer.requestCount(), rounds);
        }
    }
}

// A request on a kept connection whose answer had begun (a word of it had come) when the connection
// broke is not sent again by the client: the turn fails, keeping the user's message for Retry,
// which asks once more. (When the reset reaches Qt before it read what came, Qt at times sends the
// request again itself, showing the app nothing of it; a bare head it always may.)
TEST_F(ChatStreamFaultsTest, AnAnswerBegunOnAKeptConnectionIsNotAskedForAgain) {
    const QByteArray whole = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("An answer"))) +
                             SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n";
    const QByteArray begun = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("Half")));
    for (const Peer::Transport transport : {Peer::Transport::plain, Peer::Transport::tls}) {
        SCOPED_TRACE(transport == Peer::Transport::tls ? "TLS" : "plain");
        Peer peer(transport, Peer::Answer{.body = whole,
                                          .framing = Peer::Framing::contentLength,
                                          .ending = Peer::Ending::reset,
                                          .endsAtNextRequest = true,
                                          .startOfNextAnswer =
                                              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                              "Content-Length: " +
                                              QByteArray::number(begun.size() + 1000) + "\r\n\r\n" + begun});
        std::optional<TrustedCertificate> trust;
        if (transport == Peer::Transport::tls)
            trust.emplace(peer.certificatePath());
        useService(peer.baseURL(), std::chrono::seconds(4));
        startOver();
        submitAndWait(QStringLiteral("first"));
        expectStored(QStringLiteral("An answer"));

        startOver();
        submitAndWait(QStringLiteral("second"));
        EXPECT_EQ(log.count(QStringLiteral("sending it again")), 0);
        if (service->lastError()) {
            // The word was read before the reset: the turn failed and kept the user's message.
            expectNothingKept();
            EXPECT_EQ(stored()[0].text, QStringLiteral("second"));
            service->retryLast();
            ASSERT_TRUE(waitForIdle()) << "the retry did not end";
        }
        // Else the reset reached the client before it read the word, which its kernel then threw
        // away, and Qt sent the request again itself. Either way the user's message and the reply
        // are stored once, and the service answered two requests whole.
        EXPECT_EQ(service->lastError(), std::nullopt);
        ASSERT_EQ(stored().size(), 2);
        EXPECT_EQ(stored()[0].text, QStringLiteral("second"));
        expectStored(QStringLiteral("An answer"));
        EXPECT_EQ(peer.requestCount(), 2);
        trust.reset();
    }
}

TEST_F(ChatStreamFaultsTest, EveryEndOfAnAnswerFramedByTheCloseIsJudgedByWhatItSaid) {
    expectAnswersFramedByTheCloseJudgedByWhatTheySaid(Peer::Transport::plain);
}

TEST_F(ChatStreamFaultsTest, EveryEndOfAnAnswerFramedByTheCloseOverTlsIsJudgedByWhatItSaid) {
    expectAnswersFramedByTheCloseJudgedByWhatTheySaid(Peer::Transport::tls);
}

// A failed status is the service's answer however its connection ends after it: the chat asks once
// more, as after any failed status, and stores the whole reply that comes then. Qt fails a body cut
// by the connection's end as a closed connection; and once it has used up its own resends on a
// channel (on a request closed unanswered, which it sends again a few times, then gives up on), it
// has none there until a reply comes whole, and at times, under load, fails a body framed by the
// close, read to that close, the same way; a 401 or 407, whose head it holds back until the body
// ends, it then ends as a closed connection. The client drops such a channel once the request
// closed unanswered has ended. Each row starts with such a request, on a service of its own, and a
// 407 counts as the service's status like any other.
TEST_F(ChatStreamFaultsTest, AFailedStatusIsTheServicesAnswerHoweverItsConnectionEnds) {
    using Transport = ScriptedModelPeer::Transport;
    using Answer = ScriptedModelPeer::Answer;
    ScriptedModelPeer peer;
    ASSERT_TRUE(peer.isRunning());
    const TrustedCertificate trust(peer.certificatePath());

    const QString closedUnanswered =
        QStringLiteral("The model service closed the connection before answering. Wobblefen talks "
                       "to model services over HTTP/1.1: check that the service accepts HTTP/1.1.");
    const QByteArray busy = R"({"error":{"message":"busy"}})";
    const Answer whole{.body = SseTranscript::event(SseTranscript::textChunk(QStringLiteral("The answer"))) +
                               SseTranscript::event(finishChunk("stop")) + "data: [DONE]\n\n",
                       .framing = "close"};
    struct Row {
        std::string name;
        Transport transport;
        QByteArray framing;
        bool complete;
        QByteArray ending; // of the failed status, and of the unanswered request unless said below
        int status = 502;
        QByteArray unansweredEnding = {};
        int tries = 1;
    };
    const QList<Row> rows{
        {"plain, framed by the close, a FIN", Transport::plain, "close", true, "fin"},
        {"TLS, framed by the close, close_notify", Transport::tls, "close", true, "notify"},
        {"TLS, framed by the close, a FIN without close_notify", Transport::tls, "close", true, "nonotify"},
        {"plain, chunks cut by a FIN", Transport::plain, "chunked", false, "fin"},
        {"plain, chunks cut by a reset", Transport::plain, "chunked", false, "reset"},
        {"plain, a length cut by a FIN", Transport::plain, "length", false, "fin"},
        {"TLS, chunks cut by close_notify", Transport::tls, "chunked", false, "notify"},
        // Qt holds the head of these back until their body has ended, and on a channel whose resends
        // are used up ends one framed by the close as a closed connection, at times: tried again.
        {"plain, 401 framed by the close, a FIN", Transport::plain, "close", true, "fin", 401, {}, 3},
        {"plain, 401 framed by the close, after a reset", Transport::plain, "close", true, "fin", 401,
         "reset", 3},
        {"plain, 407 framed by the close, a FIN", Transport::plain, "close", true, "fin", 407, {}, 3},
        {"plain, 407 framed by the close, after a reset", Transport::plain, "close", true, "fin", 407,
         "reset", 3},
        {"TLS, 401 framed by the close, close_notify", Transport::tls, "close", true, "notify", 401},
        {"TLS, 407 framed by the close, close_notify", Transport::tls, "close", true, "notify", 407},
        {"plain, 401 with a length", Transport::plain, "length", true, "fin", 401},
        {"plain, 407 with a length", Transport::plain, "length", true, "fin", 407},
    };
    int number = 0;
    for (const Row& row : rows) {
        for (int attempt = 1; attempt <= row.tries; ++attempt) {
            SCOPED_TRACE(testing::Message() << row.name << ", try " << attempt);
            const QString closes = QStringLiteral("failed%1closes").arg(++number);
            const QString failed = QStringLiteral("failed%1").arg(number);
            ASSERT_TRUE(peer.script(
                closes, {Answer{.ending = row.unansweredEnding.isEmpty() ? row.ending : row.unansweredEnding,
                                .unanswered = true}}));
            ASSERT_TRUE(peer.script(failed, {Answer{.status = row.status,
                                                    .body = busy,
                                                    .framing = row.framing,
                                                    .complete = row.complete,
                                                    .ending = row.ending},
                                             whole}));
            useService(peer.baseURL(row.transport, closes), std::chrono::seconds(20));
            startOver();
            submitAndWait(QStringLiteral("first"));
            EXPECT_EQ(service->lastError(), closedUnanswered);
            // On the same manager, as the chat's provider is made anew for another address.
            LLMConfiguration configuration = direct(server, QStringLiteral("main-model"));
            configuration.baseURL = peer.baseURL(row.transport, failed);
            mainProvider =
                std::make_shared<OpenAICompatibleProvider>(configuration, &network, std::chrono::seconds(20));
            reconfigure();
            startOver();
            log.clear();
            submitAndWait(QStringLiteral("second"));
            EXPECT_EQ(service->lastError(), std::nullopt)
                << service->lastError().value_or(QString()).toStdString();
            expectStored(QStringLiteral("The answer"));
            EXPECT_EQ(log.count(QStringLiteral("request failed (API error %1: %2); auto-retrying once")
                                    .arg(row.status)
                                    .arg(QString::fromLatin1(busy))),
                      1)
                << log.lines().join(u'\n').toStdString();
            EXPECT_EQ(peer.served(failed), 2);
        }
    }
}

} // namespace
