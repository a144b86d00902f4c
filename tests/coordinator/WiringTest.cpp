#include "CoordinatorFixture.h"

#include "coordinator/CoordinatorClosures.h"
#include "librarian/MemoryToolExecutor.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "memes/MemeLibrary.h"
#include "memory/DailySessionStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

using namespace wobblefen;
using namespace wobblefen::test;

TEST(RulesText, OneLinePerRuleOrASayThereAreNone) {
    EXPECT_EQ(VovCoordinator::rulesText({}), QStringLiteral("no rules configured"));
    AccountabilityRule focus;
    focus.name = QStringLiteral("Focus");
    focus.enabled = true;
    focus.trigger.thresholdMinutes = 30;
    focus.cooldownMinutes = 120;
    AccountabilityRule late = focus;
    late.name = QStringLiteral("Late");
    late.enabled = false;
    EXPECT_EQ(VovCoordinator::rulesText({focus, late}),
              QStringLiteral("- Focus: enabled, threshold 30 min, cooldown 120 min\n"
                             "- Late: disabled, threshold 30 min, cooldown 120 min"));
}

// Names come from the user and the desktop: whatever they hold stays as it is, and the numbers
// after them land where they belong.
TEST(RulesText, NamesThatLookLikePlaceholdersStayAsTheyAre) {
    const QDateTime day = at("2025-03-07T09:00:00Z");
    for (const QString name :
         {QStringLiteral("Deep work %1 of the day"), QStringLiteral("Top 10%2"), QStringLiteral("%L1 sprint"),
          QStringLiteral("100%% focus %3%4"), QStringLiteral("%99")}) {
        SCOPED_TRACE(name.toStdString());
        AccountabilityRule rule;
        rule.name = name;
        rule.enabled = true;
        rule.trigger.thresholdMinutes = 45;
        rule.cooldownMinutes = 90;
        EXPECT_EQ(VovCoordinator::rulesText({rule}),
                  QStringLiteral("- ") + name +
                      QStringLiteral(": enabled, threshold 45 min, cooldown 90 min"));
        const ActivitySession session(QUuid::createUuid(), name, QStringLiteral("app"), day, 25 * 60, false);
        EXPECT_EQ(VovCoordinator::activityText({session}, day, day.addSecs(3600)),
                  name + QStringLiteral(" 25 min"));
    }
}

class WiringTest : public CoordinatorTest {};

TEST_F(WiringTest, TheToolsReachTheCoordinatorOnlyOnceWired) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    const QList<MemoryToolCall> calls{{QStringLiteral("rules_list"), {}}};
    EXPECT_EQ(runTask(coordinator->memoryTools().executeAll(calls)).value(0).text,
              QStringLiteral("(rules unavailable)"));
    EXPECT_FALSE(coordinator->liveRetrieval());

    runTask(coordinator->wireAsyncServices());
    EXPECT_TRUE(coordinator->liveRetrieval());
    EXPECT_EQ(runTask(coordinator->memoryTools().executeAll(calls)).value(0).text,
              QStringLiteral("no rules configured"));
    EXPECT_EQ(runTask(coordinator->activitySummary(clock->now().addDays(-1), clock->now())), QString());
}

TEST(ActivityText, TheSixLongestApplicationsOfTheSessionsStartedInTheWindow) {
    const QDateTime from = at("2025-03-07T00:00:00Z");
    const QDateTime to = at("2025-03-07T23:59:59Z");
    const auto session = [](const char* name, const QDateTime& start, double minutes) {
        return ActivitySession(QUuid::createUuid(), QString::fromLatin1(name),
                               QString::fromLatin1(name).toLower(), start, minutes * 60, false);
    };
    QList<ActivitySession> sessions;
    const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    for (int i = 0; i < 8; ++i)
        sessions << session(names[i], from.addSecs(3600 * (i + 1)), 10 + i);
    sessions << session("Editor", from, 60) << session("Editor", to, 35.9); // both ends count: 95 min
    sessions << session("Browser", from.addSecs(-1), 600);                  // began before: left out
    sessions << session("Tiny", from.addSecs(60), 0.5);

    EXPECT_EQ(VovCoordinator::activityText(sessions, from, to),
              QStringLiteral("Editor 95 min; H 17 min; G 16 min; F 15 min; E 14 min; D 13 min"));
    EXPECT_EQ(VovCoordinator::activityText({session("Tiny", from, 0.5)}, from, to),
              QStringLiteral("Tiny 0 min"));
    EXPECT_EQ(VovCoordinator::activityText(sessions, to.addSecs(1), to.addDays(1)), QString());
}

// The wired closures reach the coordinator while it lives and give their fallbacks once it is gone.
TEST_F(WiringTest, TheClosuresGiveTheirFallbacksOnceTheCoordinatorIsGone) {
    std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    const CoordinatorClosures closures = VovCoordinator::closures(coordinator.get());
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    coordinator->activity().poll(clock->now());
    coordinator->activity().poll(clock->now().addSecs(600)); // the same application: still open
    frontmost->set(std::nullopt);
    coordinator->activity().poll(clock->now().addSecs(1200));
    coordinator->settings().update([](VovSettings& s) {
        s.vovDataSources = {
            VovDataSource{QUuid::createUuid(), QStringLiteral("Notes"), QStringLiteral("/tmp")}};
    });

    EXPECT_EQ(runTask(closures.activityText(clock->now().addSecs(-1), clock->now().addDays(1))),
              QStringLiteral("Editor 20 min"));
    EXPECT_EQ(runTask(closures.rulesText()), QStringLiteral("no rules configured"));
    EXPECT_NE(runTask(closures.situation()), QStringLiteral("(unavailable)"));
    EXPECT_EQ(runTask(closures.dataSources()).size(), 1);
    coordinator->sessions().ensureActiveSession(clock->now(), QTimeZone::utc());
    const QUuid observation = QUuid::createUuid();
    runTask(closures.observationLink(observation));
    EXPECT_TRUE(coordinator->sessions().activeSession()->observationIDs.contains(observation));

    coordinator.reset();
    EXPECT_FALSE(runTask(closures.librarianProvider()));
    EXPECT_EQ(runTask(closures.librarianConfig()), LibrarianCollaborators::defaultConfig());
    EXPECT_EQ(runTask(closures.activityText(clock->now().addDays(-1), clock->now().addDays(1))), QString());
    EXPECT_EQ(runTask(closures.situation()), QStringLiteral("(unavailable)"));
    EXPECT_EQ(runTask(closures.rulesText()), QStringLiteral("(unavailable)"));
    EXPECT_TRUE(runTask(closures.dataSources()).isEmpty());
    runTask(closures.observationLink(QUuid::createUuid())); // does nothing
    runTask(closures.newObservation(DatedObservation()));
}

TEST_F(WiringTest, WiringLoadsTheMemeLibrary) {
    const std::unique_ptr<VovCoordinator> coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->memeLibrary().userDirectory(), dir.path() + QStringLiteral("/memes"));
    EXPECT_EQ(coordinator->memeLibrary().bundledDirectory(), MemeLibrary::bundledMemesDirectory());
    EXPECT_FALSE(coordinator->memeLibrary().hasLoaded());
    runTask(coordinator->wireAsyncServices());
    EXPECT_TRUE(coordinator->memeLibrary().hasLoaded());
    EXPECT_EQ(coordinator->memeLibrarySummary(), QStringLiteral("empty — add memes to get started"));
}
