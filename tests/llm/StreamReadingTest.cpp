#include "llm/StreamBodyReader.h"
#include "llm/ToolCallAccumulator.h"
#include "wire/StreamChunk.h"

#include "LLMPrinters.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

TEST(ServerSentEventData, OnlyDataLinesCarryAPayload) {
    struct Case {
        QByteArray line;
        std::optional<QByteArray> payload;
    };
    const Case cases[] = {
        {"data: {\"a\":1}", QByteArray("{\"a\":1}")},
        {"data:[DONE]", QByteArray("[DONE]")},
        {"data: \t[DONE] \t", QByteArray("[DONE]")},
        {"data:", QByteArray("")},
        {": keep-alive", std::nullopt},
        {"event: message", std::nullopt},
        {" data: x", std::nullopt},
        {"Data: x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto payload = serverSentEventData(c.line);
        EXPECT_EQ(payload.has_value(), c.payload.has_value()) << c.line.constData();
        if (payload && c.payload) {
            EXPECT_EQ(payload->toByteArray(), *c.payload) << c.line.constData();
        }
    }
}

TEST(LineSplitter, SplitsOnBytesAcrossPiecesAndKeepsTheRest) {
    LineSplitter lines;
    // "é" is split between two pieces; CRLF and LF both end a line.
    lines.append("data: caf\xC3");
    EXPECT_FALSE(lines.nextLine());
    lines.append("\xA9\r\n\nsecond\nthird");
    EXPECT_EQ(QString::fromUtf8(*lines.nextLine()), QStringLiteral("data: café"));
    EXPECT_EQ(*lines.nextLine(), QByteArray());
    EXPECT_EQ(*lines.nextLine(), QByteArray("second"));
    EXPECT_FALSE(lines.nextLine());
    EXPECT_EQ(lines.takeRest(), QByteArray("third"));
    EXPECT_FALSE(lines.takeRest());
}

TEST(LineSplitter, ALineLongerThanTheLimitIsDroppedAsItComes) {
    LineSplitter lines(8);
    // Unended and growing past the limit in pieces: what was held goes, and so does the rest of
    // the line up to its end; the lines around it come through.
    lines.append("first\nabcde");
    lines.append("fghij");
    EXPECT_EQ(lines.pendingBytes(), 0);
    lines.append(QByteArray(1000, 'x'));
    EXPECT_EQ(lines.pendingBytes(), 0);
    lines.append("xyz\nnext\n");
    EXPECT_EQ(*lines.nextLine(), QByteArray("first"));
    EXPECT_EQ(*lines.nextLine(), QByteArray("next"));
    EXPECT_FALSE(lines.nextLine());
    EXPECT_EQ(lines.droppedLines(), 1);
    // Whole in one piece, and at the limit exactly, also when its "\r\n" comes apart.
    lines.append("123456789\n12345678\r\nlast\n12345678\r");
    EXPECT_EQ(*lines.nextLine(), QByteArray("12345678"));
    EXPECT_EQ(*lines.nextLine(), QByteArray("last"));
    EXPECT_FALSE(lines.nextLine());
    lines.append("\n");
    EXPECT_EQ(lines.nextLine(), QByteArray("12345678"));
    EXPECT_EQ(lines.droppedLines(), 2);
    // The body ends inside a line past the limit: nothing is left of it.
    lines.append("123456789");
    EXPECT_FALSE(lines.takeRest());
    EXPECT_EQ(lines.droppedLines(), 3);
}

// A line past the limit ends the body's reading wherever it lies and however its bytes come: whole
// in one read with what follows it, in pieces, or as the unended last line. One of exactly the
// limit is read; "[DONE]" before a long line ends the body first.
TEST(StreamBodyReader, ALinePastTheLimitEndsTheReadingWhereverItLiesAndHoweverItArrives) {
    constexpr qsizetype kLimit = 100;
    using Next = StreamBodyReader::Next;
    const QByteArray head = R"(data: {"choices":[{"delta":{"content":")";
    const QByteArray tail = R"("}}]})";
    const auto lineOf = [&](qsizetype bytes) -> QByteArray {
        return head + QByteArray(bytes - head.size() - tail.size(), 'x') + tail;
    };
    const QByteArray hello = "data: {\"choices\":[{\"delta\":{\"content\":\"Hello \"}}]}\r\n\r\n";
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
        for (const bool last : {false, true}) {
            for (const qsizetype size : {kLimit, kLimit + 1, 5 * kLimit}) {
                SCOPED_TRACE(testing::Message() << "pieces of " << piece << (last ? ", last" : ", mid-body")
                                                << ", " << size << " bytes");
                QList<LLMStreamEvent> events;
                StreamBodyReader reader([&](LLMStreamEvent event) { events << event; }, kLimit);
                const QByteArray body =
                    hello + lineOf(size) + (last ? QByteArray() : QByteArray("\r\n\r\ndata: [DONE]\r\n"));
                Next next = Next::more;
                for (qsizetype at = 0; next == Next::more && at < body.size();
                     at += piece ? piece : body.size())
                    next = reader.append(QByteArrayView(body).sliced(
                        at, std::min(piece ? piece : body.size(), body.size() - at)));
                if (next == Next::more)
                    next = reader.end();
                if (size > kLimit) {
                    EXPECT_EQ(next, Next::overlong);
                } else {
                    EXPECT_EQ(next, last ? Next::more : Next::done);
                    ASSERT_EQ(events.size(), 2);
                    EXPECT_EQ(events[1], LLMStreamEvent::token(
                                             QString(size - head.size() - tail.size(), QLatin1Char('x'))));
                }
                EXPECT_EQ(events.value(0), LLMStreamEvent::token(QStringLiteral("Hello ")));
            }
        }
    }
    // "[DONE]" first: nothing after it counts, a long line in the same read neither.
    StreamBodyReader reader([](LLMStreamEvent) {}, kLimit);
    EXPECT_EQ(reader.append(QByteArray("data: [DONE]\n" + lineOf(5 * kLimit) + "\n")), Next::done);
    StreamBodyReader unended([](LLMStreamEvent) {}, kLimit);
    EXPECT_EQ(unended.append(QByteArray("data: [DONE]\n" + lineOf(5 * kLimit))), Next::done);
}

TEST(StreamChunk, DecodesTheKnownShapeAndRejectsWrongTypes) {
    const auto chunk = StreamChunk::decode(
        R"({"id":"x","choices":[{"delta":{"content":"Hi","tool_calls":[{"index":1,"id":"c","function":{"name":"f","arguments":"{\""},"extra_content":{"google":{"thought_signature":"sig"}}}]}},{"finish_reason":"stop"}],"usage":{"prompt_tokens":7,"completion_tokens":null}})");
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->choices->size(), 2);
    const StreamChunk::Delta& delta = *chunk->choices->at(0).delta;
    EXPECT_EQ(delta.content, QStringLiteral("Hi"));
    const StreamChunk::ToolCallDelta& call = delta.toolCalls->at(0);
    EXPECT_EQ(call.index, 1);
    EXPECT_EQ(call.function->arguments, QStringLiteral("{\""));
    EXPECT_EQ(call.thoughtSignature, QStringLiteral("sig"));
    EXPECT_FALSE(chunk->choices->at(1).delta);
    EXPECT_EQ(chunk->usage->promptTokens, 7);
    EXPECT_FALSE(chunk->usage->completionTokens);

    EXPECT_TRUE(StreamChunk::decode(R"({"choices":null,"other":[1]})"));
    // A finish reason is read only when it is a string, and fails nothing otherwise.
    EXPECT_EQ(chunk->choices->at(1).finishReason, QStringLiteral("stop"));
    const auto oddReason =
        StreamChunk::decode(R"({"choices":[{"finish_reason":1,"delta":{"content":"x"}}]})");
    ASSERT_TRUE(oddReason);
    EXPECT_FALSE(oddReason->choices->at(0).finishReason);
    for (const char* bad : {
             R"({"choices":{}})",
             R"({"choices":[{"delta":{"content":5}}]})",
             R"({"choices":[1]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"index":0.5}]}}]})",
             R"({"choices":[{"delta":{"tool_calls":[{"extra_content":{"google":"x"}}]}}]})",
             R"({"usage":{"prompt_tokens":"7"}})",
             "[DONE]",
             "[done]",
             "[1]",
             "{\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}",
         })
        EXPECT_FALSE(StreamChunk::decode(QByteArrayView(bad))) << bad;
}

TEST(StreamChunk, ContentPartsGiveTheTextOfTheirTextPartsInOrder) {
    struct Case {
        const char* payload;
        std::optional<QString> content; // nothing: the line does not decode
    };
    const Case cases[] = {
        {R"({"choices":[{"delta":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"1."}]},
            {"type":"text","text":"3"},{"type":"text","text":"9"}]}}]})",
         QStringLiteral("39")},
        {R"({"choices":[{"delta":{"content":[{"type":"thinking","thinking":[{"type":"text","text":"no"}]}]}}]})",
         QString()},
        {R"({"choices":[{"delta":{"content":[{"type":"text"},{"type":"image_url","text":5}]}}]})", QString()},
        {R"({"choices":[{"delta":{"content":[]}}]})", QString()},
        {R"({"choices":[{"delta":{"content":[{"type":"text","text":7}]}}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":["3"]}}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":{"type":"text","text":"3"}}}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chunk = StreamChunk::decode(QByteArrayView(c.payload));
        if (!c.content) {
            EXPECT_FALSE(chunk) << c.payload;
            continue;
        }
        ASSERT_TRUE(chunk) << c.payload;
        EXPECT_EQ(chunk->choices->at(0).delta->content, c.content) << c.payload;
    }
}

TEST(StreamChunk, ATopLevelErrorObjectIsReadWhateverElseTheChunkHolds) {
    struct Case {
        const char* payload;
        QString message;
        std::optional<int> code;
    };
    const Case cases[] = {
        {R"({"error":{"code":400,"message":"Token limit reached"},"choices":[{"delta":{"content":""}}]})",
         QStringLiteral("Token limit reached"), 400},
        {R"({"error":{"code":"rate_limit_exceeded","message":"Slow down"}})", QStringLiteral("Slow down"),
         std::nullopt},
        {R"({"error":{"code":-32000,"message":"x"}})", QStringLiteral("x"), std::nullopt},
        {R"({"error":{"code":503}})", QStringLiteral(R"({"code":503})"), 503},
        // The rest of the chunk does not decode; the error still counts.
        {R"({"error":{"message":"boom"},"choices":{}})", QStringLiteral("boom"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chunk = StreamChunk::decode(QByteArrayView(c.payload));
        ASSERT_TRUE(chunk && chunk->error) << c.payload;
        EXPECT_EQ(chunk->error->message, c.message) << c.payload;
        EXPECT_EQ(chunk->error->code, c.code) << c.payload;
    }
    // Only an object is an error.
    for (const char* other : {R"({"error":null})", R"({"error":"oops"})"}) {
        const auto chunk = StreamChunk::decode(QByteArrayView(other));
        ASSERT_TRUE(chunk) << other;
        EXPECT_FALSE(chunk->error) << other;
    }
}

StreamChunk::ToolCallDelta fragment(std::optional<qint64> index, std::optional<QString> id,
                                    std::optional<QString> name, std::optional<QString> arguments,
                                    std::optional<QString> signature = std::nullopt) {
    std::optional<StreamChunk::Function> function;
    if (name || arguments)
        function = StreamChunk::Function{std::move(name), std::move(arguments)};
    return {index, std::move(id), std::move(function), std::move(signature)};
}

TEST(ToolCallAccumulator, AssemblesCallsFromFragments) {
    ToolCallAccumulator calls;
    // Call 1 arrives first; call 0's fragments come without ids or further names.
    calls.add(fragment(1, QStringLiteral("call-b"), QStringLiteral("second"), QStringLiteral("{\"n\":"),
                       QStringLiteral("sig-1")),
              0);
    calls.add(fragment(0, std::nullopt, QStringLiteral("first"), QStringLiteral("{\"title\":")), 1);
    calls.add(fragment(0, QString(), QString(), QStringLiteral("\"Essay\",")), 0);
    calls.add(fragment(0, std::nullopt, std::nullopt, QStringLiteral("\"hours\":2}")), 0);
    calls.add(fragment(1, std::nullopt, std::nullopt, QStringLiteral("1}"), QStringLiteral("sig-2")), 0);
    // A call that never gets a name is dropped; one with broken arguments keeps its text.
    calls.add(fragment(5, QStringLiteral("nameless"), std::nullopt, QStringLiteral("{}")), 0);
    calls.add(fragment(3, std::nullopt, QStringLiteral("broken"), QStringLiteral("{\"a\":")), 0);

    const QList<LLMToolCall> done = calls.complete();
    ASSERT_EQ(done.size(), 3);
    EXPECT_EQ(done[0], LLMToolCall(QStringLiteral("call_0"), QStringLiteral("first"),
                                   QStringLiteral("{\"title\":\"Essay\",\"hours\":2}")));
    EXPECT_EQ(done[0].arguments.at(QStringLiteral("hours")), JSONValue(2));
    EXPECT_EQ(done[1], LLMToolCall(QStringLiteral("call-b"), QStringLiteral("second"),
                                   QStringLiteral("{\"n\":1}"), std::nullopt, QStringLiteral("sig-1")));
    EXPECT_EQ(done[2].id, QStringLiteral("call_3"));
    EXPECT_EQ(done[2].argumentsJSON, QStringLiteral("{\"a\":"));
    EXPECT_TRUE(done[2].arguments.empty());
}

TEST(ToolCallAccumulator, IndexlessDeltasAreKeyedByPosition) {
    ToolCallAccumulator calls;
    calls.add(fragment(std::nullopt, QStringLiteral("a"), QStringLiteral("one"), QStringLiteral("{")), 0);
    calls.add(fragment(std::nullopt, QStringLiteral("b"), QStringLiteral("two"), QStringLiteral("{")), 1);
    calls.add(fragment(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("}")), 0);
    calls.add(fragment(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("\"x\":1}")), 1);
    const QList<LLMToolCall> done = calls.complete();
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[0].argumentsJSON, QStringLiteral("{}"));
    EXPECT_EQ(done[1].argumentsJSON, QStringLiteral("{\"x\":1}"));
    EXPECT_EQ(done[1].name, QStringLiteral("two"));
}

} // namespace
