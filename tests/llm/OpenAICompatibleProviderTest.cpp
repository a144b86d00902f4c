#include "llm/OpenAICompatibleProvider.h"
#include "llm/NetworkError.h"

#include "LLMPrinters.h"
#include "support/FakeModelServer.h"
#include "support/ReplyPieces.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <time.h>

using namespace wobblefen;
using namespace std::chrono_literals;
using wobblefen::test::FakeModelServer;
using wobblefen::test::RecordedRequest;
using wobblefen::test::runTask;
using wobblefen::test::ScriptedResponse;
using wobblefen::test::SseTranscript;
using Fragment = SseTranscript::ToolCallFragment;

namespace {

struct Outcome {
    QList<LLMStreamEvent> events;
    std::exception_ptr error;

    QList<LLMStreamEvent> tokens() const {
        QList<LLMStreamEvent> out;
        for (const LLMStreamEvent& e : events) {
            if (e.kind == LLMStreamEvent::Kind::token)
                out << e;
        }
        return out;
    }
    QString text() const {
        QString out;
        for (const LLMStreamEvent& e : tokens())
            out += e.text;
        return out;
    }
    bool finished() const {
        return !events.isEmpty() && events.last().kind == LLMStreamEvent::Kind::finished;
    }
};

QCoro::Task<Outcome> collect(EventStream<LLMStreamEvent> stream) {
    Outcome outcome;
    try {
        while (auto event = co_await stream.next())
            outcome.events << *event;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template <typename E> std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

const QList<LLMMessage> kHello{LLMMessage{LLMMessage::Role::user, QStringLiteral("hello")}};

class OpenAICompatibleProviderTest : public ::testing::Test {
protected:
    LLMConfiguration direct() const {
        return LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                                .baseURL = server.baseURL(),
                                .modelID = QStringLiteral("test-model"),
                                .apiKey = QStringLiteral("sk-test-key"),
                                .includeStreamUsage = true};
    }
    LLMConfiguration managed(const QString& lane, std::optional<QString> token) const {
        return LLMConfiguration{.providerName = QStringLiteral("wobblefen-cloud"),
                                .baseURL = server.baseURL(),
                                .modelID = QStringLiteral("managed-model"),
                                .includeStreamUsage = true,
                                .sessionToken = std::move(token),
                                .completionsPath = lane == QLatin1String("vision")
                                                       ? QStringLiteral("vision/completions")
                                                       : QStringLiteral("chat/completions"),
                                .lane = lane};
    }
    Outcome run(const LLMConfiguration& configuration, QList<LLMMessage> messages = kHello,
                LLMResponseFormat format = LLMResponseFormat::text(), QList<LLMToolDefinition> tools = {}) {
        OpenAICompatibleProvider provider(configuration, &network);
        return runTask(
            collect(provider.streamChat(std::move(messages), 512, 0.7, std::move(format), std::move(tools))));
    }
    void replyHello() { server.replyStream(SseTranscript().text(QStringLiteral("ok")).done()); }

    FakeModelServer server;
    QNetworkAccessManager network;
};

TEST_F(OpenAICompatibleProviderTest, DirectRequestCarriesTheConversationToolsAndKey) {
    replyHello();
    const LLMToolCall earlier(QStringLiteral("call-1"), QStringLiteral("memory_search"),
                              QStringLiteral("{\"q\":\"exam\"}"), std::nullopt, QStringLiteral("sig-a"));
    const QList<LLMMessage> messages{
        {LLMMessage::Role::system, QStringLiteral("be kind")},
        {LLMMessage::Role::user, QStringLiteral("what is this?"), QByteArray("\xFF\xD8jpeg", 6),
         QList<LLMToolCall>{earlier}},
        {LLMMessage::Role::assistant, QString(), std::nullopt, QList<LLMToolCall>{earlier}},
        {LLMMessage::Role::tool, QStringLiteral("found 2 notes"), std::nullopt, std::nullopt,
         QStringLiteral("call-1")},
        {LLMMessage::Role::tool, QString()},
        {LLMMessage::Role::assistant, QStringLiteral("and"), QByteArray("img"),
         QList<LLMToolCall>{LLMToolCall(QStringLiteral("c2"), QStringLiteral("f"), QStringLiteral("{}"))}},
    };
    const QList<LLMToolDefinition> tools{
        {QStringLiteral("memory_search"), QStringLiteral("Search memory"),
         JSONValue::Object{
             {QStringLiteral("type"), JSONValue(QStringLiteral("object"))},
             {QStringLiteral("required"), JSONValue(JSONValue::Array{JSONValue(QStringLiteral("q"))})}}}};
    const Outcome outcome = run(direct(), messages, LLMResponseFormat::text(), tools);
    ASSERT_FALSE(outcome.error);

    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-test-key"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(request.header("X-Tarvo-Lane"));

    const QJsonObject body = server.lastBody();
    EXPECT_EQ(body[QStringLiteral("model")], QStringLiteral("test-model"));
    EXPECT_EQ(body[QStringLiteral("max_tokens")], 512);
    EXPECT_EQ(body[QStringLiteral("temperature")], 0.7);
    EXPECT_EQ(body[QStringLiteral("stream")], true);
    EXPECT_EQ(body[QStringLiteral("stream_options")], QJsonObject({{QStringLiteral("include_usage"), true}}));
    EXPECT_FALSE(body.contains(QStringLiteral("response_format")));
    EXPECT_EQ(body[QStringLiteral("tool_choice")], QStringLiteral("auto"));
    EXPECT_EQ(body[QStringLiteral("tools")], QJsonDocument::fromJson(R"([{"type":"function","function":{
        "name":"memory_search","description":"Search memory",
        "parameters":{"type":"object","required":["q"]}}}])")
                                                 .array());

    const QJsonArray sent = body[QStringLiteral("messages")].toArray();
    const auto expected = QJsonDocument::fromJson(R"([
        {"role":"system","content":"be kind"},
        {"role":"user","content":[{"type":"text","text":"what is this?"},
                                  {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9hqcGVn"}}]},
        {"role":"assistant","tool_calls":[{"id":"call-1","type":"function",
            "function":{"name":"memory_search","arguments":"{\"q\":\"exam\"}"},
            "extra_content":{"google":{"thought_signature":"sig-a"}}}]},
        {"role":"tool","tool_call_id":"call-1","content":"found 2 notes"},
        {"role":"tool","tool_call_id":"","content":""},
        {"role":"assistant","content":"and","tool_calls":[{"id":"c2","type":"function",
            "function":{"name":"f","arguments":"{}"}}]}
    ])")
                              .array();
    ASSERT_EQ(sent.size(), expected.size());
    for (qsizetype i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], expected[i])
            << "message " << i << ": " << QJsonDocument(sent[i].toObject()).toJson().constData();
}

TEST_F(OpenAICompatibleProviderTest, ManagedRequestsNameTheLaneAndUseTheSessionToken) {
    struct Case {
        const char* lane;
        std::optional<QString> token;
        const char* path;
        std::optional<QByteArray> authorization;
    };
    const Case cases[] = {
        {"vision", QStringLiteral("session-123"), "/v1/vision/completions", QByteArray("Bearer session-123")},
        {"librarian", std::nullopt, "/v1/chat/completions", std::nullopt},
        {"main", QString(), "/v1/chat/completions", std::nullopt},
    };
    for (const Case& c : cases) {
        replyHello();
        const Outcome outcome = run(managed(QString::fromUtf8(c.lane), c.token));
        ASSERT_FALSE(outcome.error) << c.lane;
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header("X-Tarvo-Lane"), QByteArray(c.lane));
        EXPECT_EQ(request.header("Authorization"), c.authorization) << c.lane;
        EXPECT_EQ(server.lastBody()[QStringLiteral("model")], QStringLiteral("managed-model"));
    }
    // A trailing "/" on the base URL gives the same address.
    LLMConfiguration slash = managed(QStringLiteral("main"), std::nullopt);
    slash.baseURL = QUrl(server.baseURL().toString() + QLatin1Char('/'));
    replyHello();
    run(slash);
    EXPECT_EQ(server.lastRequest().path, "/v1/chat/completions");
}

TEST_F(OpenAICompatibleProviderTest, ResponseFormatsAndUsageOption) {
    const JSONValue::Object schema{{QStringLiteral("type"), JSONValue(QStringLiteral("object"))}};
    struct Case {
        LLMResponseFormat format;
        QJsonValue expected;
    };
    const Case cases[] = {
        {LLMResponseFormat::text(), QJsonValue(QJsonValue::Undefined)},
        {LLMResponseFormat::jsonObject(),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}},
        {LLMResponseFormat::jsonSchema(QStringLiteral("extraction"), schema),
         QJsonDocument::fromJson(
             R"({"type":"json_schema","json_schema":{"name":"extraction","strict":true,"schema":{"type":"object"}}})")
             .object()},
    };
    LLMConfiguration quiet = direct();
    quiet.includeStreamUsage = false;
    for (const Case& c : cases) {
        replyHello();
        run(quiet, kHello, c.format, {});
        const QJsonObject body = server.lastBody();
        EXPECT_EQ(body.value(QStringLiteral("response_format")), c.expected);
        EXPECT_FALSE(body.contains(QStringLiteral("stream_options")));
        EXPECT_FALSE(body.contains(QStringLiteral("tools")));
        EXPECT_FALSE(body.contains(QStringLiteral("tool_choice")));
    }
}

TEST_F(OpenAICompatibleProviderTest, StreamsTokensThenToolCallsThenUsageThenFinished) {
    SseTranscript transcript;
    transcript.raw(": keep-alive\n\nevent: message\n")
        .text(QStringLiteral("Let me "))
        .pause()
        .text(QString())
        .chunk(QJsonObject{
            {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("delta"), QJsonObject()}}}}})
        .text(QStringLiteral("look."))
        .raw("data: {not json}\n\n")
        // Call 1 comes first; call 0's first fragment is split across two network reads.
        .toolCalls({Fragment{1, QStringLiteral("call-late"), QStringLiteral("memory_get"),
                             QStringLiteral("{\"id\":"), QStringLiteral("sig-first")}})
        .chunkSplit(SseTranscript::toolCallChunk(
                        {Fragment{0, QStringLiteral("call-early"), QStringLiteral("memory_search"),
                                  QStringLiteral("{\"query\":")}}),
                    40)
        .pause()
        .toolCalls({Fragment{0, std::nullopt, std::nullopt, QStringLiteral("\"exam\"}")},
                    Fragment{1, std::nullopt, std::nullopt, QStringLiteral("\"ab12\"}"),
                             QStringLiteral("sig-second")}})
        .usage(120, std::nullopt)
        .usage(std::nullopt, std::nullopt)
        .usage(120, 30)
        .done()
        .text(QStringLiteral("after done"));
    server.replyStream(transcript);
    const Outcome outcome = run(direct());
    ASSERT_FALSE(outcome.error) << describeException(outcome.error).toStdString();

    using E = LLMStreamEvent;
    const QList<E> expected{
        E::token(QStringLiteral("Let me ")),
        E::token(QStringLiteral("look.")),
        E::usage(120, 0),
        E::usage(120, 30),
        E::calls(
            {LLMToolCall(QStringLiteral("call-early"), QStringLiteral("memory_search"),
                         QStringLiteral("{\"query\":\"exam\"}")),
             LLMToolCall(QStringLiteral("call-late"), QStringLiteral("memory_get"),
                         QStringLiteral("{\"id\":\"ab12\"}"), std::nullopt, QStringLiteral("sig-first"))}),
        E::finished({.done = true}),
    };
    EXPECT_EQ(outcome.events, expected);
}

TEST_F(OpenAICompatibleProviderTest, IndexlessCallsAndABodyWithoutDone) {
    // Framed by a length and without "[DONE]": the end of the body finishes the stream normally.
    server.replyStream(
        SseTranscript()
            .toolCalls(
                {Fragment{std::nullopt, QStringLiteral("a"), QStringLiteral("one"), QStringLiteral("{")},
                 Fragment{std::nullopt, QStringLiteral("b"), QStringLiteral("two"), QStringLiteral("[")}})
            .pause()
            .toolCalls({Fragment{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("}")},
                        Fragment{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("]")}})
            .raw("data: " + QJsonDocument(SseTranscript::textChunk(QStringLiteral("tail")))
                                .toJson(QJsonDocument::Compact)),
        ScriptedResponse::Framing::contentLength);
    const Outcome outcome = run(direct());
    ASSERT_FALSE(outcome.error);
    const QList<LLMStreamEvent> expected{
        LLMStreamEvent::token(QStringLiteral("tail")),
        LLMStreamEvent::calls(
            {LLMToolCall(QStringLiteral("a"), QStringLiteral("one"), QStringLiteral("{}")),
             LLMToolCall(QStringLiteral("b"), QStringLiteral("two"), QStringLiteral("[]"))}),
        LLMStreamEvent::finished({.fullLength = true})};
    EXPECT_EQ(outcome.events, expected);
}

TEST_F(OpenAICompatibleProviderTest, CallsOnOneProviderRunSideBySide) {
    // Each request is answered with an echo of its question, slowly, so the two overlap.
    server.http().setHandler([](const RecordedRequest& request) {
        const QString asked =
            request.json()[QStringLiteral("messages")][0][QStringLiteral("content")].toString();
        return SseTranscript().text(asked).pause(30).text(QStringLiteral("!")).pause(30).done().response();
    });
    OpenAICompatibleProvider provider(direct(), &network);
    const auto ask = [&](const char* text) {
        return provider.streamChat({LLMMessage{LLMMessage::Role::user, QString::fromUtf8(text)}}, 10, 0,
                                   LLMResponseFormat::text());
    };
    QCoro::Task<Outcome> first = collect(ask("one"));
    QCoro::Task<Outcome> second = collect(ask("two"));
    EXPECT_EQ(runTask(std::move(second)).text(), QStringLiteral("two!"));
    EXPECT_EQ(runTask(std::move(first)).text(), QStringLiteral("one!"));
    EXPECT_EQ(server.http().connectionCount(), 2);
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A request that carries a chat of 30 long texts (1.3 MB of JSON) is encoded off the thread that
// asks for it: asking costs that thread a small part of encoding such a body once, measured in the
// same run in its CPU time, and the request arrives whole. Encoded where it was asked for, the
// request held the GUI thread longer than a frame at every message.
TEST_F(OpenAICompatibleProviderTest, ARequestCarryingAChatOfLongTextsIsEncodedOffTheThreadThatAsks) {
    const QString text =
        wobblefen::test::replyPieces(wobblefen::test::ReplyShape::paragraphs, 43'000).join(QString());
    QList<LLMMessage> messages;
    QJsonArray reference;
    for (int i = 0; i < 30; ++i) {
        const LLMMessage message{i % 2 ? LLMMessage::Role::assistant : LLMMessage::Role::user,
                                 QString::number(i) + u' ' + text};
        messages << message;
        reference.append(QJsonObject{
            {QStringLiteral("role"), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user")},
            {QStringLiteral("content"), message.content}});
    }
    // The machine's measure, in this run: the fastest of three encodings of such a body here.
    double encoding = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = threadCpuMs();
        const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("messages"), reference}})
                                     .toJson(QJsonDocument::Compact);
        encoding = std::min(encoding, threadCpuMs() - start);
        ASSERT_GT(bytes.size(), 1'000'000);
    }
    // Asking measured alike: the fastest of three requests.
    double asking = 1e9;
    for (int i = 0; i < 3; ++i) {
        replyHello();
        OpenAICompatibleProvider provider(direct(), &network);
        const double start = threadCpuMs();
        EventStream<LLMStreamEvent> stream =
            provider.streamChat(messages, 512, 0.7, LLMResponseFormat::text());
        asking = std::min(asking, threadCpuMs() - start);
        const Outcome outcome = runTask(collect(stream));
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.text(), QStringLiteral("ok"));
        const QJsonArray sent = server.lastBody()[QStringLiteral("messages")].toArray();
        ASSERT_EQ(sent.size(), 30);
        EXPECT_TRUE(sent.last()[QStringLiteral("content")].toString() == messages.last().content);
    }
    EXPECT_LT(asking, encoding / 3) << "asking took " << asking << " ms of CPU; one encoding takes "
                                    << encoding;
}

TEST_F(OpenAICompatibleProviderTest, ACharacterSplitAcrossReadsArrivesWhole) {
    const QJsonObject chunk = SseTranscript::textChunk(QStringLiteral("naïve 🦊 fox"));
    const QByteArray bytes = SseTranscript::event(chunk);
    const qsizetype fox = bytes.indexOf("\xF0\x9F\xA6\x8A");
    ASSERT_GT(fox, 0);
    server.replyStream(SseTranscript().chunkSplit(chunk, fox + 2, 60).done());
    const Outcome outcome = run(direct());
    EXPECT_EQ(outcome.text(), QStringLiteral("naïve 🦊 fox"));
    EXPECT_TRUE(outcome.finished());
}

// A router's stream: keep-alive comments, an empty-choices chunk, a reply cut off at its length
// limit, then an error object (with usage) instead of more text, then "[DONE]".
const QByteArray kErrorAfterFinish =
    ": ROUTER PROCESSING\n\n"
    ": ROUTER PROCESSING\n\n"
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"","reasoning":"thinking"},"finish_reason":null}]})"
    "\n\n"
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","choices":[],"usage":null})"
    "\n\n"
    ": ROUTER PROCESSING\n\n"
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hel"},"finish_reason":null}]})"
    "\n\n"
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"lo","tool_calls":[{"index":0,"id":"c1","function":{"name":"memory_search","arguments":"{}"}}]},"finish_reason":"length"}]})"
    "\n\n"
    R"(data: {"id":"gen-1","error":{"code":400,"message":"Token limit reached"},"object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}],"usage":{"prompt_tokens":43,"completion_tokens":10,"total_tokens":53}})"
    "\n\n"
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"after the error"}}]})"
    "\n\n"
    "data: [DONE]\n\n";

// A reply whose content comes as a plain string in some chunks and as an array of parts in
// others, a "thinking" part beside the "text" one: the reply is "391".
const QByteArray kMixedContent =
    R"(data: {"id":"m1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})"
    "\n\n"
    R"(data: {"id":"m1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"17 times 23"}],"closed":true}]},"finish_reason":null}],"p":"abc"})"
    "\n\n"
    R"(data: {"id":"m1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":[{"type":"thinking","thinking":[{"type":"text","text":" is 391."}],"closed":true},{"type":"text","text":"3"}]},"finish_reason":null}],"p":"abcd"})"
    "\n\n"
    R"(data: {"id":"m1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"91"},"finish_reason":"stop"}],"usage":{"prompt_tokens":28,"completion_tokens":139}})"
    "\n\n"
    "data: [DONE]\n\n";

TEST_F(OpenAICompatibleProviderTest, AnErrorSentInsideTheStreamEndsItAsAFailedStatusWould) {
    server.replyStream(
        SseTranscript().raw(kErrorAfterFinish.left(200)).pause().raw(kErrorAfterFinish.mid(200)));
    Outcome outcome = run(direct());
    // What came before the error was delivered as it came; the error ends the stream, with no
    // tool calls and no `finished`, and nothing after it is read.
    const QList<LLMStreamEvent> before{LLMStreamEvent::token(QStringLiteral("Hel")),
                                       LLMStreamEvent::token(QStringLiteral("lo")),
                                       LLMStreamEvent::usage(43, 10)};
    EXPECT_EQ(outcome.events, before);
    auto error = errorAs<LLMError>(outcome.error);
    ASSERT_TRUE(error) << describeException(outcome.error).toStdString();
    EXPECT_EQ(*error, LLMError::http(400, QStringLiteral("Token limit reached")));
    EXPECT_EQ(error->description(), QStringLiteral("API error 400: Token limit reached"));

    // An error without an HTTP-like code, as the last line of a close-delimited body.
    server.replyStream(SseTranscript()
                           .text(QStringLiteral("partial"))
                           .raw(R"(data: {"error":{"code":"server_error","message":"Upstream failed"}})"),
                       ScriptedResponse::Framing::closeDelimited);
    outcome = run(direct());
    EXPECT_EQ(outcome.text(), QStringLiteral("partial"));
    error = errorAs<LLMError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, LLMError::http(0, QStringLiteral("Upstream failed")));
    EXPECT_EQ(error->description(), QStringLiteral("API error: Upstream failed"));
}

TEST_F(OpenAICompatibleProviderTest, ContentGivenAsPartsAndAsStringsJoinsInOrder) {
    server.replyStream(SseTranscript().raw(kMixedContent));
    const Outcome outcome = run(direct());
    ASSERT_FALSE(outcome.error) << describeException(outcome.error).toStdString();
    const QList<LLMStreamEvent> expected{LLMStreamEvent::token(QStringLiteral("3")),
                                         LLMStreamEvent::usage(28, 139),
                                         LLMStreamEvent::token(QStringLiteral("91")),
                                         LLMStreamEvent::finished({.finishReason = true, .done = true})};
    EXPECT_EQ(outcome.events, expected);
    EXPECT_EQ(outcome.text(), QStringLiteral("391"));
}

TEST_F(OpenAICompatibleProviderTest, FailedStatusesCarryTheStatusAndTheFirstLinesOfTheBody) {
    server.replyStatus(401, R"({"error":{"message":"invalid api key"}})");
    Outcome outcome = run(direct());
    auto error = errorAs<LLMError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, LLMError::http(401, QStringLiteral(R"({"error":{"message":"invalid api key"}})")));
    EXPECT_TRUE(outcome.events.isEmpty());

    // 40 lines of 100 characters: reading stops after the line that reaches 2,001 characters.
    QByteArray body;
    for (int i = 0; i < 40; ++i)
        body += QByteArray(99, char('a' + i % 26)) + "é\n";
    server.replyStatus(500, body, "text/plain");
    outcome = run(direct());
    error = errorAs<LLMError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 500);
    EXPECT_EQ(error->body().size(), 2100);
    EXPECT_TRUE(error->body().startsWith(QString(99, QLatin1Char('a')) + QStringLiteral("é") +
                                         QString(99, QLatin1Char('b'))));
    EXPECT_EQ(error->description(), QStringLiteral("API error 500: ") + QString(99, QLatin1Char('a')) +
                                        QStringLiteral("é") + QString(99, QLatin1Char('b')) +
                                        QStringLiteral("é") + QString(99, QLatin1Char('c')) +
                                        QStringLiteral("é"));

    // Every failed status is a status error, also those Qt files under protocol errors (400, 405).
    for (const int status : {400, 403, 404, 405, 422, 429, 503}) {
        server.replyStatus(status, "nope");
        outcome = run(direct());
        EXPECT_EQ(errorAs<LLMError>(outcome.error), LLMError::http(status, QStringLiteral("nope"))) << status;
    }

    // A body of one line without end: its start is the text, and the reading stops there.
    ScriptedResponse endless = ScriptedResponse::withBody(502, "<html>");
    endless.framing = ScriptedResponse::Framing::closeDelimited;
    endless.repeatedStep(QByteArray(64 * 1024, 'z'), 4 * 1024);
    server.reply(endless);
    outcome = run(direct());
    error = errorAs<LLMError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 502);
    EXPECT_TRUE(error->body().startsWith(QStringLiteral("<html>zzz")));
    EXPECT_LE(error->body().size(), 64 * 1024);
    EXPECT_TRUE(server.http().waitForClientAborts(1));
}

TEST_F(OpenAICompatibleProviderTest, TransportFailuresEndTheStreamWithTheirError) {
    // A port nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    LLMConfiguration refused = direct();
    refused.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort));
    Outcome outcome = run(refused);
    auto error = errorAs<NetworkError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(outcome.events.isEmpty());

    // A server that goes silent mid-stream: the idle timeout cuts the request; the tokens so far
    // came, the tool calls assembled so far are lost. (A dropped connection is no sure test: Qt
    // at times takes a cut-off body for a complete one.)
    server.replyStream(
        SseTranscript()
            .text(QStringLiteral("half"))
            .toolCalls({Fragment{0, QStringLiteral("c"), QStringLiteral("f"), QStringLiteral("{}")}})
            .pause(5000)
            .done());
    // And one that never answers at all.
    server.reply(ScriptedResponse::silent());
    OpenAICompatibleProvider impatient(direct(), &network, 300ms);
    for (const bool answered : {true, false}) {
        outcome = runTask(collect(impatient.streamChat(kHello, 10, 0, LLMResponseFormat::text())));
        error = errorAs<NetworkError>(outcome.error);
        ASSERT_TRUE(error) << describeException(outcome.error).toStdString();
        EXPECT_EQ(error->code(), QNetworkReply::TimeoutError);
        EXPECT_EQ(error->description(), QStringLiteral("The request timed out."));
        const QList<LLMStreamEvent> expected =
            answered ? QList<LLMStreamEvent>{LLMStreamEvent::token(QStringLiteral("half"))}
                     : QList<LLMStreamEvent>{};
        EXPECT_EQ(outcome.events, expected);
    }
    EXPECT_TRUE(server.http().waitForClientAborts(2));
}

QCoro::Task<Outcome> takeOneThenCancel(EventStream<LLMStreamEvent> stream) {
    Outcome outcome;
    if (auto first = co_await stream.next())
        outcome.events << *first;
    stream.cancel();
    while (auto event = co_await stream.next())
        outcome.events << *event;
    co_return outcome;
}

TEST_F(OpenAICompatibleProviderTest, CancellingMidStreamEndsQuietlyAndClosesTheConnection) {
    server.replyStream(
        SseTranscript().text(QStringLiteral("first")).pause(5000).text(QStringLiteral("never")).done());
    OpenAICompatibleProvider provider(direct(), &network);
    const Outcome outcome =
        runTask(takeOneThenCancel(provider.streamChat(kHello, 10, 0, LLMResponseFormat::text())));
    EXPECT_EQ(outcome.events, QList<LLMStreamEvent>{LLMStreamEvent::token(QStringLiteral("first"))});
    EXPECT_TRUE(server.http().waitForClientAborts(1));
}

TEST_F(OpenAICompatibleProviderTest, ANetworkManagerThatGoesEndsItsStreams) {
    server.replyStream(SseTranscript().text(QStringLiteral("first")).pause(5000).done());
    auto doomed = std::make_unique<QNetworkAccessManager>();
    OpenAICompatibleProvider provider(direct(), doomed.get());
    const EventStream<LLMStreamEvent> stream = provider.streamChat(kHello, 10, 0, LLMResponseFormat::text());
    EXPECT_EQ(runTask(stream.next()), LLMStreamEvent::token(QStringLiteral("first")));
    // What every owner of a manager does before it goes.
    for (QNetworkReply* reply : doomed->findChildren<QNetworkReply*>())
        reply->abort();
    doomed.reset();
    const Outcome outcome = runTask(collect(stream));
    EXPECT_TRUE(outcome.events.isEmpty());
    const auto error = errorAs<NetworkError>(outcome.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("The network session was closed."));
    EXPECT_TRUE(server.http().waitForClientAborts(1));
    // A provider whose manager is gone fails at once.
    EXPECT_TRUE(errorAs<NetworkError>(
        runTask(collect(provider.streamChat(kHello, 10, 0, LLMResponseFormat::text()))).error));
}

// A number that is not finite cannot be sent as JSON: the request fails with an encoding error,
// made off the calling thread, and nothing goes out.
TEST_F(OpenAICompatibleProviderTest, ANumberThatIsNotFiniteFailsTheRequestBeforeAnyTraffic) {
    const JSONValue::Object schema{{QStringLiteral("maximum"), JSONValue(qInf())}};
    struct Case {
        const char* name;
        double temperature;
        QList<LLMToolDefinition> tools;
    };
    const Case cases[] = {
        {"temperature NaN", qQNaN(), {}},
        {"temperature infinite", qInf(), {}},
        {"schema infinite", 0.7, {{QStringLiteral("f"), QStringLiteral("d"), schema}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAICompatibleProvider provider(direct(), &network);
        const Outcome outcome = runTask(
            collect(provider.streamChat(kHello, 512, c.temperature, LLMResponseFormat::text(), c.tools)));
        const auto error = errorAs<EncodeError>(outcome.error);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->description().contains(QStringLiteral("not finite")))
            << error->description().toStdString();
        EXPECT_TRUE(outcome.events.isEmpty());
    }
    EXPECT_EQ(server.http().requestCount(), 0);
}

TEST_F(OpenAICompatibleProviderTest, UnusableConfigurationsFailBeforeAnyTraffic) {
    LLMConfiguration noModel = direct();
    noModel.modelID.clear();
    LLMConfiguration noKey = direct();
    noKey.apiKey.clear();
    LLMConfiguration clearKey = direct();
    clearKey.baseURL = QUrl(QStringLiteral("http://models.example.com/v1"));
    LLMConfiguration clearToken = managed(QStringLiteral("main"), QStringLiteral("session"));
    clearToken.baseURL = clearKey.baseURL;
    struct Case {
        LLMConfiguration configuration;
        const char* mentions;
    };
    const Case cases[] = {{noModel, "MAIN_MODEL_ID"},
                          {noKey, "MAIN_MODEL_API_KEY"},
                          {clearKey, "https"},
                          {clearToken, "https"}};
    for (const Case& c : cases) {
        const Outcome outcome = run(c.configuration);
        const auto error = errorAs<LLMError>(outcome.error);
        ASSERT_TRUE(error) << c.mentions;
        EXPECT_EQ(error->kind(), LLMError::Kind::notConfigured);
        EXPECT_TRUE(error->description().startsWith(QStringLiteral("Model not configured: ")));
        EXPECT_TRUE(error->message().contains(QLatin1String(c.mentions))) << error->message().toStdString();
    }
    EXPECT_EQ(server.http().requestCount(), 0);
    // Without a token a managed lane may use plain http, and a loopback address may carry one.
    EXPECT_FALSE(OpenAICompatibleProvider::configurationProblem([&] {
        LLMConfiguration c = managed(QStringLiteral("main"), std::nullopt);
        c.baseURL = clearKey.baseURL;
        return c;
    }()));
    EXPECT_FALSE(
        OpenAICompatibleProvider::configurationProblem(managed(QStringLiteral("main"), QStringLiteral("t"))));
}

} // namespace
