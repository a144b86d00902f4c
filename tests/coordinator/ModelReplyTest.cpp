// A model's reply, streamed from a fake model service, read for its actions and applied.
#include "ActionsFixture.h"
#include "actions/ActionParser.h"
#include "llm/OpenAICompatibleProvider.h"
#include "records/SettingsStore.h"
#include "support/FakeModelServer.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>

namespace wobblefen::test {
namespace {

// What the chat engine hands the coordinator: the actions of the reply's closing block, then those
// of its native action calls.
QCoro::Task<QList<RurezAction>> replyActions(EventStream<LLMStreamEvent> stream, const Clock* clock) {
    QString text;
    QList<LLMToolCall> calls;
    while (const auto event = co_await stream.next()) {
        if (event->kind == LLMStreamEvent::Kind::token)
            text += event->text;
        else if (event->kind == LLMStreamEvent::Kind::toolCalls)
            calls += event->toolCalls;
    }
    QList<RurezAction> actions = ActionParser::parse(text, *clock).actions;
    for (const LLMToolCall& call : calls)
        actions += ActionParser::actionsFromToolCall(call, *clock);
    co_return actions;
}

class ModelReplyTest : public ActionsTest {
protected:
    void scriptReply() {
        const QString block = QStringLiteral(
            "```rurez-actions\n"
            R"({"actions":[{"type":"propose_calendar_event","proposalId":"dentist","title":"Dentist",)"
            R"("start":"2025-03-07T14:00:00Z","end":"2025-03-07T15:00:00Z"},)"
            R"({"type":"set_mascot","proposalId":"look","mascot":"axolotl","colorScheme":"blue"}]})"
            "\n```");
        server.replyStream(
            SseTranscript()
                .text(QStringLiteral("Done: the dentist is in your calendar.\n\n"))
                .pause()
                .text(block.left(40))
                .text(block.mid(40))
                .toolCalls({{.index = 0,
                             .id = QStringLiteral("call-1"),
                             .name = QStringLiteral("propose_reminder"),
                             .arguments = QStringLiteral(R"({"proposalId":"call","title":"Call back"})")}})
                .done());
    }

    QList<RurezAction> streamReply() {
        const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                             .baseURL = server.baseURL(),
                                             .modelID = QStringLiteral("test-model"),
                                             .apiKey = QStringLiteral("sk-test")};
        OpenAICompatibleProvider provider(configuration, &network);
        return runTask(replyActions(
            provider.streamChat({LLMMessage{LLMMessage::Role::user, QStringLiteral("dentist at 3")}}, 512,
                                0.7, LLMResponseFormat::text()),
            clock.get()));
    }

    FakeModelServer server;
    QNetworkAccessManager network;
};

TEST_F(ModelReplyTest, AReplysActionsAreOrderedQueuedOrMadeAtOnceAndARetriedTurnAddsNothing) {
    auto c = makeActionsCoordinator();
    c->settings().update([](VovSettings& s) {
        s.mascot = QStringLiteral("mouse");
        s.actionConfirmations = {{QStringLiteral("calendar_write"), false},
                                 {QStringLiteral("settings_change"), false}};
    });
    scriptReply();
    runTask(c->apply(streamReply()));

    // The mascot change first (its scheme is then checked against the new form), the event made at
    // once, the reminder queued.
    ASSERT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(calendar->savedEvents.first().title, QStringLiteral("Dentist"));
    EXPECT_EQ(c->settings().settings().mascot, QStringLiteral("axolotl"));
    EXPECT_EQ(c->settings().settings().mascotColorScheme, QStringLiteral("blue"));
    const QStringList told = chatTexts(*c);
    ASSERT_EQ(told.size(), 4);
    EXPECT_TRUE(
        told[0].startsWith(QStringLiteral("My desktop form changed: I was a mouse, now I'm an axolotl.")));
    EXPECT_EQ(told[1], QStringLiteral("Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM."));
    EXPECT_TRUE(told[2].startsWith(QStringLiteral("My color scheme changed: ")));
    EXPECT_EQ(told[3], QStringLiteral(
                           "Queued for your confirmation: Call back \u2014 confirm it in the banner above."));
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("call")});

    // The turn is retried and the model says the same again.
    scriptReply();
    runTask(c->apply(streamReply()));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(chatTexts(*c).size(), 4);
    EXPECT_EQ(pendingIDs(*c), QStringList{QStringLiteral("call")});

    // The user confirms the reminder on its card.
    runTask(c->confirmProposal(QStringLiteral("call")));
    EXPECT_EQ(calendar->savedReminders.size(), 1);
    EXPECT_TRUE(c->pendingProposals().isEmpty());
}

} // namespace
} // namespace wobblefen::test
