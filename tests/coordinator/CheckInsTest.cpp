#include "LanesFixture.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "coordinator/CoordinatorClosures.h"
#include "core/DisplayDates.h"
#include "core/Json.h"
#include "integrations/CalendarSyncLogic.h"
#include "llm/LLMError.h"
#include "memory/DailySessionStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/KeychainHelper.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// A coordinator on the fake model server, its poll driven by the test's clock.
class CheckInsTest : public LanesTest {
protected:
    void SetUp() override {
        clock->setTimeZone(QTimeZone::utc());
        coordinator = makeWith(directMain());
        coordinator->onInterventionFired = [this](const QString& text) { fired << text; };
        runTask(coordinator->wireAsyncServices());
        coordinator->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    }

    void addEditorRule() {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Editor time");
        rule.enabled = true;
        rule.trigger.applicationNames = {QStringLiteral("editor")};
        rule.trigger.thresholdMinutes = 30;
        rule.cooldownMinutes = 120;
        coordinator->rules().add(rule);
    }

    // Polls every 20 seconds for `minutes`, as the timer would.
    void pollFor(int minutes) {
        for (int t = 0; t < minutes * 60; t += 20) {
            clock->advance(20);
            runTask(coordinator->pollOnce(clock->now()));
        }
    }

    void reply(const QString& text) { server.replyStream(SseTranscript().text(text).done()); }

    QList<ChatMessage> checkInMessages() const {
        QList<ChatMessage> found;
        for (const ChatMessage& message : coordinator->chat().messages())
            if (message.relatedInterventionID)
                found << message;
        return found;
    }

    std::unique_ptr<VovCoordinator> coordinator;
    QStringList fired;
};

} // namespace

// Half an hour in a matched application gives one check-in through the poll: in the log, memory
// and the chat, with one callback; the cooldown and a pause keep a second one away.
TEST_F(CheckInsTest, ThirtyMinutesInAMatchedApplicationGiveOneCheckIn) {
    addEditorRule();
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    reply(QStringLiteral(" Still editing? "));
    pollFor(29);
    EXPECT_TRUE(server.requests().isEmpty());
    pollFor(2);

    ASSERT_EQ(server.requests().size(), 1);
    ASSERT_EQ(coordinator->interventions().records().size(), 1);
    const InterventionRecord record = coordinator->interventions().records().first();
    EXPECT_EQ(record.message, QStringLiteral("Still editing?"));
    const QList<ChatMessage> messages = checkInMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().relatedInterventionID, record.id);
    EXPECT_EQ(messages.first().text, record.message);
    EXPECT_EQ(coordinator->history().messages().size(), 1) << "written through the chat service";
    EXPECT_EQ(fired, QStringList{record.message});
    const auto observations = coordinator->observations().search(std::nullopt, std::nullopt, std::nullopt,
                                                                 {QStringLiteral("intervention")}, 10);
    ASSERT_EQ(observations.size(), 1);
    EXPECT_EQ(observations.first().summary, QStringLiteral("Accountability check-in: Still editing?"));
    EXPECT_TRUE(coordinator->sessions().activeSession()->observationIDs.contains(observations.first().id));
    EXPECT_EQ(coordinator->recentInterventions(), QList<InterventionRecord>{record}) << "published";

    pollFor(60); // within the two-hour cooldown
    coordinator->settings().update([](VovSettings& s) { s.pausedIndefinitely = true; });
    pollFor(150); // past the cooldown, but paused
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(coordinator->interventions().records().size(), 1);
    EXPECT_EQ(fired.size(), 1);
}

// With no rule on, a poll composes nothing and writes no log.
TEST_F(CheckInsTest, AnIdlePollWritesNoInterventionLog) {
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    pollFor(40);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("interventions.json"))));
}

// The rule compose and the memory tools' proactive messages reach the live coordinator, and give
// their fallbacks once it is gone.
TEST_F(CheckInsTest, TheComposeAndProactiveMessagesClosures) {
    const CoordinatorClosures closures = VovCoordinator::closures(coordinator.get());
    EXPECT_EQ(runTask(closures.proactiveMessages()), QStringLiteral("no proactive messages yet"));
    coordinator->interventions().recordFired(QStringLiteral("daily_briefing"), at("2025-03-07T08:30:00Z"),
                                             QStringLiteral("Morning!"));
    EXPECT_EQ(runTask(closures.proactiveMessages()), QStringLiteral("- 2025-03-07T08:30:00Z: Morning!"));

    AccountabilityRule rule;
    rule.name = QStringLiteral("Focus");
    reply(QStringLiteral("Back to it?"));
    EXPECT_EQ(runTask(closures.compose(rule, 1800)), QStringLiteral("Back to it?"));

    coordinator.reset();
    EXPECT_EQ(runTask(closures.proactiveMessages()), QStringLiteral("(unavailable)"));
    try {
        runTask(closures.compose(rule, 1800));
        ADD_FAILURE() << "composed without a coordinator";
    } catch (const LLMError& error) {
        EXPECT_EQ(error, LLMError::notConfigured(QStringLiteral("vov is shutting down")));
    }
}

TEST_F(CheckInsTest, RefreshPublishesTheFiveNewestProactiveMessages) {
    for (int i = 0; i < 7; ++i)
        coordinator->interventions().recordFired(QStringLiteral("daily_briefing"), clock->now().addSecs(i),
                                                 QString::number(i));
    coordinator->refresh();
    QStringList shown;
    for (const InterventionRecord& record : coordinator->recentInterventions())
        shown << record.message;
    EXPECT_EQ(shown, (QStringList{"6", "5", "4", "3", "2"}));
}

// The chat's situation is the builder's: the form line, the session line, the Canvas token.
TEST_F(CheckInsTest, TheSituationIsBuiltFromTheStores) {
    SituationSnapshot situation = runTask(coordinator->buildSituation());
    EXPECT_EQ(situation.currentForm, QStringLiteral("mouse (original color scheme)"));
    EXPECT_TRUE(situation.summary.endsWith(QStringLiteral("No active app session right now.")));
    EXPECT_FALSE(situation.canvasConnected);

    runTask(keychain->write(KeychainHelper::canvasAPITokenAccount, QStringLiteral("tok")));
    situation = runTask(coordinator->buildSituation());
    EXPECT_TRUE(situation.canvasConnected);
}

// The briefing goes through the coordinator's composer and recorder: once a day, into the log and
// the chat, without the mascot's callback.
TEST_F(CheckInsTest, TheDailyBriefingIsRecordedOncePerDay) {
    reply(QStringLiteral("Good morning."));
    runTask(coordinator->deliverDailyBriefingIfDue(clock->now()));
    runTask(coordinator->deliverDailyBriefingIfDue(clock->now().addSecs(60)));
    EXPECT_EQ(server.requests().size(), 1);
    ASSERT_EQ(coordinator->interventions().records().size(), 1);
    EXPECT_EQ(coordinator->interventions().records().first().triggerType, QStringLiteral("daily_briefing"));
    ASSERT_EQ(checkInMessages().size(), 1);
    EXPECT_EQ(checkInMessages().first().text, QStringLiteral("Good morning."));
    EXPECT_TRUE(fired.isEmpty());
}

// An empty answer is a failed briefing: nothing reaches the intervention log, the chat or their
// files, and the day is not used up, so after a restart a model that answers still briefs that day.
TEST_F(CheckInsTest, AnEmptyBriefingIsAFailureThatLeavesTheDayOpen) {
    LogCapture log;
    for (const SseTranscript& empty :
         {SseTranscript().done(), SseTranscript().text(QStringLiteral(" \n ")).done()}) {
        server.replyStream(empty);
        runTask(coordinator->deliverDailyBriefingIfDue(clock->now()));
    }
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("rurez: daily briefing compose failed: ")), 2);
    EXPECT_TRUE(coordinator->interventions().records().isEmpty());
    EXPECT_TRUE(coordinator->history().messages().isEmpty());
    EXPECT_FALSE(coordinator->settings().settings().lastDailyBriefingDayKey);
    const auto stored = [this](const char* name) {
        return QJsonDocument::fromJson(dir.read(QString::fromLatin1(name)));
    };
    EXPECT_TRUE(stored("interventions.json").array().isEmpty());
    EXPECT_TRUE(stored("chat.json").array().isEmpty());
    EXPECT_FALSE(stored("settings.json").object().contains(QStringLiteral("lastDailyBriefingDayKey")));

    coordinator.reset();
    SetUp();
    reply(QStringLiteral("Good morning."));
    runTask(coordinator->deliverDailyBriefingIfDue(clock->now()));
    ASSERT_EQ(coordinator->interventions().records().size(), 1);
    EXPECT_EQ(coordinator->interventions().records().first().message, QStringLiteral("Good morning."));
    ASSERT_EQ(checkInMessages().size(), 1);
    EXPECT_EQ(checkInMessages().first().text, QStringLiteral("Good morning."));
}

// The briefing and the deadline check-in read the zone at each use: after the computer's zone
// changed while the app ran, today is the new zone's day and times are shown in it.
TEST_F(CheckInsTest, ProactiveTextsFollowAZoneChangedWhileRunning) {
    const QTimeZone brisbane(QByteArrayLiteral("Australia/Brisbane"));
    // Friday evening in UTC, Saturday morning in Brisbane.
    clock->set(at("2025-03-07T20:00:00Z"));
    coordinator->settings().update([](VovSettings& s) { s.calendarSyncEnabled = true; });
    const QDateTime standup = at("2025-03-07T22:00:00Z");
    const QDateTime dinner = at("2025-03-08T02:00:00Z");
    const QDateTime due = at("2025-03-08T01:00:00Z");
    ReferenceItem essay;
    essay.id = QUuid::createUuid();
    essay.path = QStringLiteral("academics.deadlines");
    essay.title = QStringLiteral("Essay");
    essay.details = {{QStringLiteral("dueAt"), JSONValue(isoDateText(due))},
                     {QStringLiteral("course"), JSONValue(QStringLiteral("BIO 101"))},
                     {QStringLiteral("source"), JSONValue(QStringLiteral("canvas_sync"))}};
    essay.source = QStringLiteral("canvas_sync");
    essay.createdAt = essay.updatedAt = clock->now();
    coordinator->reference().upsertItems(
        {CalendarSyncLogic::eventItem({QStringLiteral("a"), QStringLiteral("Standup"), standup, std::nullopt,
                                       std::nullopt, std::nullopt, false},
                                      clock->now()),
         CalendarSyncLogic::eventItem({QStringLiteral("b"), QStringLiteral("Dinner"), dinner, std::nullopt,
                                       std::nullopt, std::nullopt, false},
                                      clock->now()),
         essay});
    clock->setTimeZone(brisbane);
    const auto prompt = [this] {
        return server.lastBody()
            .value(QStringLiteral("messages"))
            .toArray()
            .first()
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    };

    reply(QStringLiteral("Good morning."));
    runTask(coordinator->deliverDailyBriefingIfDue(clock->now()));
    ASSERT_EQ(server.requests().size(), 1);
    const QString briefing = prompt();
    EXPECT_TRUE(briefing.contains(QStringLiteral("Dinner"))) << "today in Brisbane";
    EXPECT_TRUE(briefing.contains(QStringLiteral(" \u2014 ") + DisplayDates::shortTime(standup, brisbane)))
        << briefing.toStdString();
    EXPECT_TRUE(briefing.contains(DisplayDates::abbreviatedDateTime(due, brisbane)))
        << briefing.toStdString();

    reply(QStringLiteral("The essay is due soon."));
    runTask(coordinator->checkDeadlineReminder(clock->now()));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(prompt().contains(DisplayDates::abbreviatedDateTime(due, brisbane)))
        << prompt().toStdString();
}
