#include "llm/LLMError.h"
#include "llm/LLMMessage.h"
#include "llm/LLMProvider.h"
#include "llm/NetworkError.h"

#include "LLMPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::runTask;

namespace {

TEST(LLMError, DescriptionsShowAtMost300CharactersOfTheBody) {
    const QString longBody = QString(1000, QLatin1Char('x'));
    EXPECT_EQ(LLMError::http(503, longBody).description(),
              QStringLiteral("API error 503: ") + QString(300, QLatin1Char('x')));
    // Characters are grapheme clusters: a flag is one character of four code units.
    const QString flags = QString(400, QLatin1Char('-')).replace(QLatin1Char('-'), QStringLiteral("🇩🇪"));
    EXPECT_EQ(LLMError::http(500, flags).description().size(),
              QStringLiteral("API error 500: ").size() + 300 * 4);
    EXPECT_EQ(LLMError::http(401, QStringLiteral("{\"error\":\"bad key\"}")).description(),
              QStringLiteral("API error 401: {\"error\":\"bad key\"}"));
    EXPECT_EQ(LLMError::notConfigured(QStringLiteral("set X")).description(),
              QStringLiteral("Model not configured: set X"));
    EXPECT_EQ(LLMError::invalidResponse(QStringLiteral("not an HTTP response")).description(),
              QStringLiteral("Invalid response: not an HTTP response"));
    EXPECT_EQ(LLMError::http(401, QStringLiteral("a")), LLMError::http(401, QStringLiteral("a")));
    EXPECT_FALSE(LLMError::http(401, QStringLiteral("a")) == LLMError::http(403, QStringLiteral("a")));
}

TEST(LLMMessage, RolesReadOnlyTheirExactNames) {
    EXPECT_EQ(LLMMessage::roleFromName(QStringLiteral("system")), LLMMessage::Role::system);
    EXPECT_EQ(LLMMessage::roleFromName(QStringLiteral("tool")), LLMMessage::Role::tool);
    for (const char* other : {"User", "ASSISTANT", "Tool", "", "function"})
        EXPECT_FALSE(LLMMessage::roleFromName(QString::fromUtf8(other))) << other;
    EXPECT_EQ(LLMMessage::roleName(LLMMessage::Role::assistant), QStringLiteral("assistant"));
}

TEST(LLMToolCall, DecodesArgumentsOnlyFromAnObject) {
    const LLMToolCall call(QStringLiteral("c1"), QStringLiteral("plan"),
                           QStringLiteral(R"({"title":"Essay","hours":2.5})"));
    EXPECT_EQ(call.arguments.at(QStringLiteral("title")), JSONValue(QStringLiteral("Essay")));
    EXPECT_EQ(call.arguments.at(QStringLiteral("hours")), JSONValue(2.5));
    for (const char* text : {"[1,2]", "", "\"text\"", "{\"broken\":", "null"}) {
        const LLMToolCall other(QStringLiteral("c"), QStringLiteral("n"), QString::fromUtf8(text));
        EXPECT_TRUE(other.arguments.empty()) << text;
        EXPECT_EQ(other.argumentsJSON, QString::fromUtf8(text));
    }
    const JSONValue::Object given{{QStringLiteral("k"), JSONValue(true)}};
    EXPECT_EQ(LLMToolCall(QStringLiteral("c"), QStringLiteral("n"), QStringLiteral("{}"), given).arguments,
              given);
}

// A provider that plays back prepared events, to test what every provider gets on top.
class ScriptedProvider final : public LLMProvider {
public:
    explicit ScriptedProvider(QList<LLMStreamEvent> events, std::exception_ptr error = nullptr)
        : m_events(std::move(events)), m_error(std::move(error)) {}

    LLMConfiguration configuration() const override { return {}; }
    EventStream<LLMStreamEvent> streamChat(QList<LLMMessage> messages, qint64, double, LLMResponseFormat,
                                           QList<LLMToolDefinition> tools) override {
        lastMessages = messages;
        lastTools = tools;
        EventStream<LLMStreamEvent> stream;
        for (const LLMStreamEvent& event : m_events)
            stream.push(event);
        if (m_error)
            stream.fail(m_error);
        else
            stream.finish();
        return stream;
    }

    QList<LLMMessage> lastMessages;
    QList<LLMToolDefinition> lastTools{LLMToolDefinition{}};

private:
    QList<LLMStreamEvent> m_events;
    std::exception_ptr m_error;
};

const QList<LLMMessage> kAsk{LLMMessage{LLMMessage::Role::user, QStringLiteral("hi")}};

TEST(LLMProvider, CompleteWithUsageDrainsTheStream) {
    using E = LLMStreamEvent;
    struct Case {
        const char* name;
        QList<LLMStreamEvent> events;
        LLMCompletion expected;
    };
    const LLMToolCall call(QStringLiteral("c"), QStringLiteral("n"), QStringLiteral("{}"));
    const Case cases[] = {
        {"two tokens",
         {E::token(QStringLiteral("Hel")), E::token(QStringLiteral("lo")), E::finished({.done = true})},
         {QStringLiteral("Hello"), 0, 0, {.done = true}}},
        {"usage twice keeps the last",
         {E::token(QStringLiteral("a")), E::usage(10, 2), E::usage(12, 5),
          E::finished({.finishReason = true})},
         {QStringLiteral("a"), 12, 5, {.finishReason = true}}},
        {"only tool calls",
         {E::calls({call}), E::usage(3, 1), E::finished({.fullLength = true})},
         {QString(), 3, 1, {.fullLength = true}}},
    };
    for (const Case& c : cases) {
        ScriptedProvider provider(c.events);
        EXPECT_EQ(runTask(provider.completeWithUsage(kAsk, 100, 0.2, LLMResponseFormat::text())), c.expected)
            << c.name;
        EXPECT_EQ(provider.lastMessages, kAsk);
        EXPECT_TRUE(provider.lastTools.isEmpty()) << "no tools are offered";
    }
    ScriptedProvider provider(cases[0].events);
    EXPECT_EQ(runTask(provider.complete(kAsk, 100, 0.2, LLMResponseFormat::text())), QStringLiteral("Hello"));
}

// A stream that ends without a `finished` showing its reply whole was cut: whatever it delivered is
// not the reply, and the caller gets the same error as for a cut the client saw itself.
TEST(LLMProvider, CompleteThrowsForAStreamThatNeverShowedItsReplyWhole) {
    using E = LLMStreamEvent;
    const struct {
        const char* name;
        QList<LLMStreamEvent> events;
    } cases[] = {
        {"no finished", {E::token(QStringLiteral("The first part")), E::usage(3, 1)}},
        {"finished showing nothing", {E::token(QStringLiteral("The first part")), E::finished({})}},
        {"nothing at all", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProvider provider(c.events);
        try {
            runTask(provider.complete(kAsk, 100, 0.2, LLMResponseFormat::text()));
            ADD_FAILURE() << "the cut reply was taken as whole";
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.code(), QNetworkReply::RemoteHostClosedError);
            EXPECT_EQ(error.description(), NetworkError::replyCut().description());
        }
    }
}

TEST(LLMProvider, CompleteThrowsTheStreamErrorAndDropsPartialText) {
    ScriptedProvider provider({LLMStreamEvent::token(QStringLiteral("partial"))},
                              std::make_exception_ptr(LLMError::http(500, QStringLiteral("down"))));
    try {
        runTask(provider.complete(kAsk, 100, 0.2, LLMResponseFormat::text()));
        FAIL() << "expected an error";
    } catch (const LLMError& error) {
        EXPECT_EQ(error, LLMError::http(500, QStringLiteral("down")));
    }
}

} // namespace
