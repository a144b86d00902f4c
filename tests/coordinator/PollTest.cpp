#include "LanesFixture.h"

#include "core/Async.h"
#include "librarian/LibrarianService.h"
#include "llm/OpenAICompatibleProvider.h"

#include "librarian/SessionRolloverService.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/JSONFileStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"
#include "support/HeldModelProvider.h"
#include "support/RunTask.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class PollTest : public CoordinatorTest {
protected:
    void SetUp() override { clock->setTimeZone(QTimeZone::utc()); }

    static int pollTimers(const VovCoordinator& coordinator) {
        int count = 0;
        for (const QTimer* timer : coordinator.findChildren<QTimer*>())
            count += timer->interval() == VovCoordinator::kPollIntervalMs && timer->isActive();
        return count;
    }
};

class BusyPollTest : public LanesTest {
protected:
    void SetUp() override { clock->setTimeZone(QTimeZone::utc()); }

    static QTimer* pollTimer(const VovCoordinator& coordinator) {
        for (QTimer* timer : coordinator.findChildren<QTimer*>())
            if (timer->interval() == VovCoordinator::kPollIntervalMs)
                return timer;
        return nullptr;
    }

    // The librarian's lane on the fake model server.
    void useLibrarianOnServer(VovCoordinator& coordinator) {
        LibrarianCollaborators librarian;
        const auto provider = std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = server.baseURL(),
                             .modelID = QStringLiteral("librarian-model"),
                             .apiKey = QStringLiteral("sk-lib")},
            &network);
        librarian.providerProvider = [provider] { return readyTask(std::shared_ptr<LLMProvider>(provider)); };
        coordinator.librarian().configure(std::move(librarian));
    }

    QNetworkAccessManager network;
};

} // namespace

TEST_F(PollTest, OnlyATurnedOverDayIsClosed) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    runTask(coordinator->runStartUp());
    ASSERT_EQ(coordinator->sessions().sessions().size(), 1);

    coordinator->sessions().touch(at("2025-03-07T23:00:00Z"));
    const auto pollAt = [&](const char* time) {
        clock->set(at(time));
        runTask(coordinator->pollOnce(clock->now()));
    };
    pollAt("2025-03-07T23:59:00Z");
    pollAt("2025-03-08T02:00:00Z"); // next day, idle under five hours
    EXPECT_EQ(coordinator->sessions().sessions().size(), 1);
    EXPECT_TRUE(coordinator->summaries().summaries().isEmpty());

    pollAt("2025-03-08T09:00:00Z");
    EXPECT_EQ(coordinator->sessions().sessions().size(), 2);
    EXPECT_EQ(coordinator->summaries().summaries().size(), 1);
    EXPECT_EQ(coordinator->sessions().activeSession()->dayKey, QStringLiteral("2025-03-08"));
    EXPECT_FALSE(coordinator->isPolling());
}

TEST_F(PollTest, StartingTwiceLeavesOneTimer) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    coordinator->start();
    coordinator->start();
    EXPECT_EQ(pollTimers(*coordinator), 1);
    EXPECT_TRUE(coordinator->liveRetrieval()) << "the start-up task wired the services";
    // Both start-up tasks end with their poll; none is left suspended when the coordinator goes.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return frontmost->frontmostCalls() == 2 && !coordinator->isPolling(); }));
    QTest::qWait(100);
}

// A tick that comes while a poll still closes the day (here waiting on the librarian's day
// summary) samples the frontmost application, and leaves the day to that poll.
TEST_F(BusyPollTest, ATickWhileAPollClosesTheDaySamplesAndLeavesTheDayToIt) {
    const std::unique_ptr<VovCoordinator> coordinator = makeWith({});
    coordinator->start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return frontmost->frontmostCalls() == 1 && !coordinator->isPolling();
    })) << "the start-up poll";
    QTimer* timer = pollTimer(*coordinator);
    ASSERT_TRUE(timer);

    useLibrarianOnServer(*coordinator);
    server.replyStatus(500, "{}");
    coordinator->sessions().touch(at("2025-03-07T23:00:00Z"));
    clock->set(at("2025-03-08T09:00:00Z"));

    QCoro::Task<void> closing = coordinator->pollOnce(clock->now());
    ASSERT_TRUE(coordinator->isPolling());
    clock->advance(20);
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(frontmost->frontmostCalls(), 2) << "the tick's poll sampled while the day closes";

    runTask(std::move(closing));
    EXPECT_EQ(frontmost->frontmostCalls(), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator->isPolling(); }));
    EXPECT_EQ(coordinator->summaries().summaries().size(), 1);
    ASSERT_EQ(coordinator->sessions().sessions().size(), 2);
    EXPECT_EQ(coordinator->sessions().activeSession()->dayKey, QStringLiteral("2025-03-08"));
}

// The poll that closes the day goes on after the librarian's closeout at the time it goes on: the
// ticks meanwhile sampled newer times, and the activity history never runs backwards. What it
// publishes is of that time too, not of the moment it started.
TEST_F(BusyPollTest, ThePollThatClosesTheDayGoesOnAtTheTimeItResumes) {
    const std::unique_ptr<VovCoordinator> coordinator = makeWith({});
    coordinator->start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return frontmost->frontmostCalls() == 1 && !coordinator->isPolling();
    })) << "the start-up poll";
    QTimer* timer = pollTimer(*coordinator);
    ASSERT_TRUE(timer);
    useLibrarianOnServer(*coordinator);
    ScriptedResponse closeout = ScriptedResponse::withBody(500, "{}", "application/json");
    closeout.headerDelayMs = 1500;
    server.reply(closeout);
    coordinator->sessions().touch(at("2025-03-07T23:00:00Z"));
    coordinator->settings().update([](VovSettings& s) { s.pausedUntil = at("2025-03-08T09:00:30Z"); });
    clock->set(at("2025-03-08T09:00:00Z"));

    QCoro::Task<void> closing = coordinator->pollOnce(clock->now());
    ASSERT_TRUE(coordinator->isPolling());
    int samples = frontmost->frontmostCalls();
    for (const char* app : {"Browser", "Mail"}) {
        clock->advance(20);
        frontmost->set(
            FrontmostVov{QString::fromLatin1(app), QStringLiteral("org.") + QString::fromLatin1(app)});
        QMetaObject::invokeMethod(timer, "timeout");
        ASSERT_EQ(frontmost->frontmostCalls(), ++samples) << app << ": one sample for the tick";
    }
    const QDateTime lastSample = clock->now();
    frontmost->set(FrontmostVov{QStringLiteral("Notes"), QStringLiteral("org.Notes")});
    runTask(std::move(closing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isPolling(); }));
    EXPECT_EQ(server.requests().size(), 1) << "the closeout";
    EXPECT_EQ(coordinator->summaries().summaries().size(), 1);
    EXPECT_EQ(frontmost->frontmostCalls(), samples + 1) << "the closing poll sampled once";

    QStringList closed;
    for (const ActivitySession& session : coordinator->activity().history()) {
        closed << session.applicationName;
        ASSERT_TRUE(session.endedAt);
        EXPECT_GE(session.durationSeconds, 0) << qPrintable(session.applicationName);
        EXPECT_GE(*session.endedAt, session.startedAt) << qPrintable(session.applicationName);
    }
    EXPECT_EQ(closed, (QStringList{QStringLiteral("Mail"), QStringLiteral("Browser")}));
    const std::optional<QList<ActivitySession>> stored =
        JSONFileStore(dir.file(QStringLiteral("activity.json"))).load<QList<ActivitySession>>();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, coordinator->activity().history());
    ASSERT_TRUE(coordinator->activity().currentSession());
    EXPECT_EQ(coordinator->activity().currentSession()->applicationName, QStringLiteral("Notes"));
    EXPECT_GE(coordinator->activity().currentSession()->startedAt, lastSample);
    EXPECT_EQ(coordinator->currentSession(), coordinator->activity().currentSession());
    EXPECT_FALSE(coordinator->isPaused()) << "the pause ended before the ticks";
}

// Polls are not serialised: while a rule check-in waits a minute of fake time for its text, every
// tick still samples, so three switches of application meanwhile are three sessions. The check-in
// is not composed a second time meanwhile.
TEST_F(BusyPollTest, AppSwitchesDuringASlowCheckInAreEachASession) {
    const std::unique_ptr<VovCoordinator> coordinator = makeWith(directMain());
    const auto model = std::make_shared<HeldModelProvider>();
    coordinator->setMainProviderOverride(model);
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    coordinator->start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return frontmost->frontmostCalls() == 1 && !coordinator->isPolling();
    })) << "the start-up poll";
    QTimer* timer = pollTimer(*coordinator);
    ASSERT_TRUE(timer);

    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = QStringLiteral("Editor time");
    rule.enabled = true;
    rule.trigger.applicationNames = {QStringLiteral("editor")};
    rule.trigger.thresholdMinutes = 1;
    rule.cooldownMinutes = 120;
    coordinator->rules().add(rule);

    // A minute in the editor: the third poll's check-in asks the model, which does not answer yet.
    for (int i = 0; i < 2; ++i) {
        clock->advance(20);
        runTask(coordinator->pollOnce(clock->now()));
    }
    clock->advance(20);
    QCoro::Task<void> checkIn = coordinator->pollOnce(clock->now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->calls() == 1; }));

    int samples = frontmost->frontmostCalls();
    for (const char* app : {"Browser", "Mail", "Notes"}) {
        clock->advance(20);
        frontmost->set(
            FrontmostVov{QString::fromLatin1(app), QStringLiteral("org.") + QString::fromLatin1(app)});
        QMetaObject::invokeMethod(timer, "timeout");
        ASSERT_EQ(frontmost->frontmostCalls(), ++samples) << app;
    }

    model->answer(QStringLiteral("Still editing?"));
    runTask(std::move(checkIn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isPolling(); }));
    EXPECT_EQ(model->calls(), 1);
    EXPECT_EQ(coordinator->interventions().records().size(), 1);
    QStringList closed;
    for (const ActivitySession& session : coordinator->activity().history())
        closed << session.applicationName;
    EXPECT_EQ(closed,
              (QStringList{QStringLiteral("Mail"), QStringLiteral("Browser"), QStringLiteral("Editor")}));
    ASSERT_TRUE(coordinator->activity().currentSession());
    EXPECT_EQ(coordinator->activity().currentSession()->applicationName, QStringLiteral("Notes"));
    EXPECT_EQ(coordinator->recentSessions().size(), 3) << "published by the polls";
}

// A desktop that answers later is asked at once and its answers taken at the next whole second,
// when the pet's tick wakes the app anyway: the sample is the desktop as it was when asked.
TEST_F(PollTest, ALateDesktopIsAnsweredAtTheNextWholeSecond) {
    using namespace std::chrono;
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    frontmost->answerLater();
    frontmost->set(FrontmostVov{QStringLiteral("Paint"), QStringLiteral("org.example.Paint")});
    QCoro::Task<void> poll = coordinator->pollOnce(clock->now());
    EXPECT_EQ(frontmost->frontmostCalls(), 0) << "asked, not yet answered";
    frontmost->set(FrontmostVov{QStringLiteral("Notes"), QStringLiteral("org.example.Notes")});
    runTask(std::move(poll));
    EXPECT_EQ(frontmost->frontmostCalls(), 1);
    ASSERT_TRUE(coordinator->currentSession());
    EXPECT_EQ(coordinator->currentSession()->applicationName, QStringLiteral("Paint"));
    const auto asked = duration_cast<milliseconds>(frontmost->askedAt().time_since_epoch());
    const auto answered = duration_cast<milliseconds>(frontmost->answeredAt().time_since_epoch());
    EXPECT_GE(answered - asked, milliseconds(VovCoordinator::kSampleSlackMs));
    EXPECT_GT(answered.count() / 1000, asked.count() / 1000) << "taken past the next whole second";
}

// Every poll samples the frontmost application, whatever the pause, right after the day check;
// the published sessions follow.
TEST_F(PollTest, EveryPollSamplesTheFrontmostApplication) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    coordinator->settings().update([](VovSettings& s) { s.pausedIndefinitely = true; });
    QDateTime now = clock->now();
    for (int i = 0; i < 12; ++i) {
        frontmost->set(FrontmostVov{QStringLiteral("App %1").arg(i), QStringLiteral("org.app%1").arg(i)});
        runTask(coordinator->pollOnce(now));
        now = now.addSecs(20);
    }
    EXPECT_EQ(frontmost->frontmostCalls(), 12);
    ASSERT_TRUE(coordinator->currentSession());
    EXPECT_EQ(coordinator->currentSession()->applicationName, QStringLiteral("App 11"));
    ASSERT_EQ(coordinator->activity().history().size(), 11);
    ASSERT_EQ(coordinator->recentSessions().size(), 10) << "the ten newest of eleven";
    EXPECT_EQ(coordinator->recentSessions().first().applicationName, QStringLiteral("App 10"));
    EXPECT_EQ(coordinator->recentSessions().last().applicationName, QStringLiteral("App 1"));
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/activity.json")));

    // With three closed sessions, all three are shown.
    dir.write(QStringLiteral("activity.json"), "[]");
    const std::unique_ptr<VovCoordinator> again = makeCoordinator();
    for (int i = 0; i < 4; ++i) {
        frontmost->set(FrontmostVov{QStringLiteral("App %1").arg(i), QStringLiteral("org.app%1").arg(i)});
        runTask(again->pollOnce(now));
        now = now.addSecs(20);
    }
    EXPECT_EQ(again->recentSessions().size(), 3);
}

// A clock set back an hour (by hand, or stepped back after running ahead): the session open at the
// jump ends at the last time taken and the hour after it is tracked; a poll a few seconds late,
// from a tick that waited, is still ignored. No session runs backwards either way.
TEST_F(PollTest, AClockSetBackKeepsTrackingAndALatePollIsIgnored) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    const ActivityTracker& activity = coordinator->activity();
    const auto pollAt = [&](const QDateTime& time, const char* app) {
        clock->set(time);
        frontmost->set(
            FrontmostVov{QString::fromLatin1(app), QStringLiteral("org.") + QString::fromLatin1(app)});
        runTask(coordinator->pollOnce(clock->now()));
    };
    const auto trackedToday = [&] {
        double seconds = 0;
        for (const double s : activity.categoryDurations(clock->now(), QTimeZone::utc()))
            seconds += s;
        return seconds;
    };
    pollAt(at("2025-03-07T10:00:00Z"), "Code");
    pollAt(at("2025-03-07T10:00:20Z"), "Slack");

    const QDateTime setBack = at("2025-03-07T09:00:40Z");
    for (int i = 0; i <= 180; ++i)
        pollAt(setBack.addSecs(20 * i), "Spotify");
    ASSERT_TRUE(activity.currentSession());
    EXPECT_EQ(activity.currentSession()->applicationName, QStringLiteral("Spotify"));
    EXPECT_EQ(activity.currentSession()->startedAt, setBack);
    EXPECT_DOUBLE_EQ(activity.currentSession()->durationSeconds, 3600) << "the hour is tracked";
    EXPECT_DOUBLE_EQ(trackedToday(), 3620);
    ASSERT_EQ(activity.history().size(), 2);
    const ActivitySession& slack = activity.history()[0];
    EXPECT_EQ(slack.applicationName, QStringLiteral("Slack"));
    EXPECT_EQ(slack.endedAt, at("2025-03-07T10:00:20Z")) << "closed at the last time taken before the jump";
    EXPECT_DOUBLE_EQ(slack.durationSeconds, 0);
    EXPECT_DOUBLE_EQ(activity.history()[1].durationSeconds, 20) << "Code";

    // A poll that waited and comes 5 s behind the latest (10:00:40) changes nothing.
    const std::optional<ActivitySession> open = activity.currentSession();
    pollAt(at("2025-03-07T10:00:35Z"), "Mail");
    EXPECT_EQ(activity.currentSession(), open);
    EXPECT_EQ(activity.history().size(), 2);

    pollAt(at("2025-03-07T10:01:00Z"), "Mail");
    ASSERT_EQ(activity.history().size(), 3);
    EXPECT_EQ(activity.history()[0].applicationName, QStringLiteral("Spotify"));
    EXPECT_DOUBLE_EQ(activity.history()[0].durationSeconds, 3620);
    const std::optional<QList<ActivitySession>> stored =
        JSONFileStore(dir.file(QStringLiteral("activity.json"))).load<QList<ActivitySession>>();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, activity.history());
    for (const ActivitySession& session : *stored) {
        EXPECT_GE(session.durationSeconds, 0) << qPrintable(session.applicationName);
        EXPECT_GE(*session.endedAt, session.startedAt) << qPrintable(session.applicationName);
    }
}
