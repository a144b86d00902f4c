// Tool rounds of a chat turn answered by the real memory tool executor over real stores.

#include "chat/ChatServiceFixture.h"

#include "core/IDPrefix.h"
#include "core/Uuid.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Fragment = SseTranscript::ToolCallFragment;

QCoro::Task<QString> situationText() {
    co_return QStringLiteral("(live context available in chat)");
}

// A reply that makes native tool calls: id, name and JSON arguments each.
SseTranscript nativeCalls(const QList<std::tuple<const char*, const char*, const char*>>& calls) {
    QList<Fragment> fragments;
    qint64 index = 0;
    for (const auto& [id, name, arguments] : calls)
        fragments << Fragment{index++, QString::fromLatin1(id), QString::fromLatin1(name),
                              QString::fromUtf8(arguments)};
    return SseTranscript().toolCalls(fragments).done();
}

SseTranscript says(const QString& text) {
    return SseTranscript().text(text).done();
}

class ChatToolRoundTest : public ChatServiceFixture {
protected:
    ChatToolRoundTest() {
        reference.upsertItem(ReferenceItem{newUuid(),
                                           QStringLiteral("people"),
                                           QStringLiteral("Mom"),
                                           QStringLiteral("Lives in Berlin"),
                                           {},
                                           QStringLiteral("test"),
                                           clock.now(),
                                           clock.now()});
        tea = memory
                  .addNote(QStringLiteral("Likes tea"), MemoryCategory::preferences, MemoryKind::preference,
                           MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock.now())
                  ->id;
        environment.executor = tools;
        service->configure(environment);
    }

    QString toolMessage(int request, const char* callID) const {
        for (const QJsonValue& message : messagesOf(server.requests()[request])) {
            if (message[QStringLiteral("tool_call_id")] == QLatin1String(callID))
                return message[QStringLiteral("content")].toString();
        }
        return QStringLiteral("(no answer to %1)").arg(QLatin1String(callID));
    }

    ReferenceMemoryStore reference{std::nullopt};
    ObservationStore observations{std::nullopt};
    PeriodSummaryStore summaries{std::nullopt};
    DailySessionStore sessions{std::nullopt};
    QUuid tea;
    std::shared_ptr<MemoryToolExecutor> tools = std::make_shared<MemoryToolExecutor>(
        std::make_shared<NativeMemoryRetrieval>(reference, observations, summaries, sessions, memory,
                                                [] { return situationText(); }),
        observations, memory, clock);
};

TEST_F(ChatToolRoundTest, ANativeRoundIsAnsweredFromMemory) {
    server.replyStream(
        nativeCalls({{"r1", "memory_read_section", R"({"path":"people"})"},
                     {"r2", "memory_add_observation", R"({"summary":"Had a rough day","tags":["mood"]})"},
                     {"r3", "memory_find_notes", R"({"query":"TEA"})"},
                     {"r4", "memory_get_daily_session", "{}"}}));
    server.replyStream(says(QStringLiteral("Tea helps. Noted.")));
    submitAndWait(QStringLiteral("rough day, what do you know about me?"));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(toolMessage(1, "r1").startsWith(QLatin1String("# People (people)\n")));
    EXPECT_TRUE(toolMessage(1, "r1").endsWith(QLatin1String("] Mom: Lives in Berlin")));
    ASSERT_EQ(observations.count(), 1);
    EXPECT_EQ(observations.observations()[0].tags, QStringList{QStringLiteral("mood")});
    EXPECT_EQ(toolMessage(1, "r2"),
              QStringLiteral("recorded observation ") + uuidText(observations.observations()[0].id));
    EXPECT_EQ(toolMessage(1, "r3"),
              QStringLiteral("- [id:%1] (preferences) Likes tea").arg(IDPrefix::shortId(tea)));
    EXPECT_EQ(toolMessage(1, "r4"), QStringLiteral("error: No active daily session"));
    EXPECT_EQ(tools->totalCalls(), 4);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Tea helps. Noted."));
}

TEST_F(ChatToolRoundTest, AFencedRoundRunsFourCallsAndRefusesTheRest) {
    server.replyStream(
        says(QStringLiteral("```rurez-tools\n{\"tools\":["
                            "{\"name\":\"memory_find_notes\",\"args\":{\"query\":\"tea\"}},"
                            "{\"name\":\"memory_list_period_summaries\",\"args\":{}},"
                            "{\"name\":\"apps_list_sources\",\"args\":{}},"
                            "{\"name\":\"memory_search_observations\",\"args\":{\"from\":\"yesterday\"}},"
                            "{\"name\":\"rules_list\",\"args\":{}},"
                            "{\"name\":\"memory_find_notes\",\"args\":{}}]}\n```")));
    server.replyStream(says(QStringLiteral("You like tea.")));
    submitAndWait(QStringLiteral("what do I like?"));

    ASSERT_EQ(server.requests().size(), 2);
    const QJsonArray messages = messagesOf(server.requests()[1]);
    const QString results = messages.last()[QStringLiteral("content")].toString();
    EXPECT_TRUE(results.contains(QStringLiteral("### memory_find_notes\n- [id:%1] (preferences) Likes tea\n")
                                     .arg(IDPrefix::shortId(tea))))
        << results.toStdString();
    EXPECT_TRUE(
        results.contains(QLatin1String("### memory_list_period_summaries\nno period summaries yet\n")));
    EXPECT_TRUE(results.contains(QLatin1String("### apps_list_sources\n(app data tools unavailable)\n")));
    EXPECT_TRUE(results.contains(
        QLatin1String("### memory_search_observations\nerror: not an ISO-8601 date: yesterday\n")));
    EXPECT_EQ(results.count(QLatin1String("refused: max 4 tool calls per request")), 2);
    EXPECT_EQ(tools->totalCalls(), 6);
}

TEST_F(ChatToolRoundTest, TheAutomaticRetryDoesNotWriteAnObservationTwice) {
    server.replyStream(nativeCalls({{"o1", "memory_add_observation", R"({"summary":"Had a rough day"})"}}));
    server.replyStatus(500, "boom");
    server.replyStream(nativeCalls({{"o2", "memory_add_observation", R"({"summary":"had a rough  day"})"},
                                    {"o3", "memory_add_observation", R"({"summary":"Slept badly"})"}}));
    server.replyStream(says(QStringLiteral("Noted, take care.")));
    submitAndWait(QStringLiteral("rough day"));

    ASSERT_EQ(server.requests().size(), 4);
    ASSERT_EQ(observations.count(), 2);
    EXPECT_EQ(observations.observations()[0].summary, QStringLiteral("Had a rough day"));
    EXPECT_EQ(observations.observations()[1].summary, QStringLiteral("Slept badly"));
    EXPECT_EQ(toolMessage(3, "o2"),
              QStringLiteral("recorded observation ") + uuidText(observations.observations()[0].id));
}

} // namespace
