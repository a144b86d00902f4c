// A model's reply, streamed from a fake model service through the chat engine, drives the
// coordinator's actions.
#include "ActionsFixture.h"
#include "chat/ChatService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryStore.h"
#include "records/SettingsStore.h"
#include "support/FakeModelServer.h"
#include "support/RecordingChatEnvironment.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace wobblefen::test {
namespace {

// The coordinator's own answers as the chat environment, with the test's model for its main lane.
class CoordinatorWithModel final : public RecordingChatEnvironment {
public:
    explicit CoordinatorWithModel(VovCoordinator& coordinator) : m_coordinator(coordinator) {}

    QCoro::Task<VovSettings> currentSettings() override { return m_coordinator.currentSettings(); }
    QCoro::Task<void> applyActions(QList<RurezAction> actions) override {
        return m_coordinator.applyActions(std::move(actions));
    }

private:
    VovCoordinator& m_coordinator;
};

class ModelReplyTest : public ActionsTest {
protected:
    void SetUp() override {
        coordinator = makeActionsCoordinator();
        const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                             .baseURL = server.baseURL(),
                                             .modelID = QStringLiteral("test-model"),
                                             .apiKey = QStringLiteral("sk-test")};
        environment = std::make_unique<CoordinatorWithModel>(*coordinator);
        environment->mainModel = std::make_shared<OpenAICompatibleProvider>(configuration, &network);
        coordinator->chat().configure(*environment);
    }

    void scriptReply() {
        const QString block = QStringLiteral(
            "```rurez-actions\n"
            R"({"actions":[{"type":"propose_calendar_event","proposalId":"dentist","title":"Dentist",)"
            R"("start":"2025-03-07T14:00:00Z","end":"2025-03-07T15:00:00Z"},)"
            R"({"type":"propose_reminder","proposalId":"call","title":"Call back"},)"
            R"({"type":"set_mascot","proposalId":"look","mascot":"axolotl","colorScheme":"blue"}]})"
            "\n```");
        server.replyStream(SseTranscript()
                               .text(QStringLiteral("Done: the dentist is in your calendar.\n\n"))
                               .pause()
                               .text(block.left(40))
                               .text(block.mid(40))
                               .done());
    }

    void say(const QString& text) {
        ChatService& chat = coordinator->chat();
        chat.submit(text, false);
        ASSERT_TRUE(QTest::qWaitFor([&chat] { return !chat.isBusy(); }, 8000)) << "the turn did not end";
    }

    FakeModelServer server;
    QNetworkAccessManager network;
    std::unique_ptr<VovCoordinator> coordinator;
    std::unique_ptr<CoordinatorWithModel> environment;
};

TEST_F(ModelReplyTest, AReplysActionsAreOrderedQueuedOrMadeAtOnceAndARepeatedTurnAddsNothing) {
    VovCoordinator& c = *coordinator;
    c.settings().update([](VovSettings& s) {
        s.mascot = QStringLiteral("mouse");
        s.actionConfirmations = {{QStringLiteral("calendar_write"), false},
                                 {QStringLiteral("settings_change"), false}};
    });
    scriptReply();
    say(QStringLiteral("dentist at 3, and remind me to call back"));

    // The mascot change first (its scheme is then checked against the new form), the event made at
    // once, the reminder queued; the notes follow the reply in the chat.
    ASSERT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(calendar->savedEvents.first().title, QStringLiteral("Dentist"));
    EXPECT_EQ(c.settings().settings().mascot, QStringLiteral("axolotl"));
    EXPECT_EQ(c.settings().settings().mascotColorScheme, QStringLiteral("blue"));
    const QStringList told = chatTexts(c);
    ASSERT_EQ(told.size(), 6);
    EXPECT_EQ(told[1], QStringLiteral("Done: the dentist is in your calendar."));
    EXPECT_TRUE(
        told[2].startsWith(QStringLiteral("My desktop form changed: I was a mouse, now I'm an axolotl.")));
    EXPECT_EQ(told[3], QStringLiteral("Added 'Dentist' to your calendar for Mar 7, 2025, 3:00 PM."));
    EXPECT_EQ(told[4], QStringLiteral(
                           "Queued for your confirmation: Call back \u2014 confirm it in the banner above."));
    EXPECT_TRUE(told[5].startsWith(QStringLiteral("My color scheme changed: ")));
    EXPECT_EQ(pendingIDs(c), QStringList{QStringLiteral("call")});

    // The user asks again and the model answers the same: nothing is saved or queued twice.
    scriptReply();
    say(QStringLiteral("did you add it?"));
    EXPECT_EQ(calendar->savedEvents.size(), 1);
    EXPECT_EQ(chatTexts(c).size(), 8);
    EXPECT_EQ(pendingIDs(c), QStringList{QStringLiteral("call")});

    // The user confirms the reminder on its card.
    runTask(c.confirmProposal(QStringLiteral("call")));
    EXPECT_EQ(calendar->savedReminders.size(), 1);
    EXPECT_TRUE(c.pendingProposals().isEmpty());
}

} // namespace
} // namespace wobblefen::test
