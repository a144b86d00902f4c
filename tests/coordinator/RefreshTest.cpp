#include "CoordinatorFixture.h"

#include "actions/ProposalManager.h"
#include "meetings/MeetingNotesStore.h"
#include "memes/MemeLibrary.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/RuleStore.h"
#include "support/FakeCalendarProvider.h"
#include "support/RunTask.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace wobblefen;
using namespace wobblefen::test;

using RefreshTest = CoordinatorTest;

TEST_F(RefreshTest, PublishesThePendingProposals) {
    {
        auto coordinator = makeCoordinator();
        RuleProposal proposal;
        proposal.id = QUuid::createUuid();
        proposal.proposalId = QStringLiteral("less-youtube");
        proposal.name = QStringLiteral("Less YouTube");
        proposal.createdAt = clock->now();
        coordinator->proposals().registerProposal(proposal);
        EXPECT_TRUE(coordinator->pendingProposals().isEmpty()) << "published at the next refresh";
    }
    // The proposals file is in the coordinator's data folder.
    auto coordinator = makeCoordinator();
    QSignalSpy changed(coordinator.get(), &VovCoordinator::pendingProposalsChanged);
    coordinator->refresh();
    ASSERT_EQ(coordinator->pendingProposals().size(), 1);
    EXPECT_EQ(coordinator->pendingProposals().first().proposalId, QStringLiteral("less-youtube"));
    EXPECT_EQ(changed.count(), 1);
    coordinator->refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";

    coordinator->proposals().reject(QStringLiteral("less-youtube"));
    coordinator->refresh();
    EXPECT_TRUE(coordinator->pendingProposals().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RefreshTest, PublishesTheCalendarSyncStateAndAccess) {
    dir.write(QStringLiteral("calendar.json"),
              R"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "partial", "eventCount": 3,
                  "lastError": "reminders access not granted"})");
    auto store = std::make_shared<FakeCalendarProvider>();
    store->access[CalendarEntity::reminders] = PermissionState::denied;
    VovCoordinatorDependencies dependencies;
    dependencies.clock = clock;
    dependencies.scheduler = scheduler;
    dependencies.keychain = keychain;
    dependencies.calendar = store;
    VovCoordinator coordinator(dir.path(), dependencies);
    EXPECT_EQ(coordinator.calendarStatus(), CalendarSyncState());
    EXPECT_EQ(coordinator.calendarPermission(), PermissionState::notRequested);
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::notRequested);

    QSignalSpy changed(&coordinator, &VovCoordinator::calendarStateChanged);
    coordinator.refresh();
    EXPECT_EQ(coordinator.calendarStatus(),
              (CalendarSyncState{at("2025-03-07T09:00:00Z"), QStringLiteral("partial"),
                                 QStringLiteral("reminders access not granted"), 3, 0}));
    EXPECT_EQ(coordinator.calendarPermission(), PermissionState::granted);
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::denied);
    EXPECT_EQ(changed.count(), 1);
    coordinator.refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";

    store->access[CalendarEntity::reminders] = PermissionState::granted;
    coordinator.refresh();
    EXPECT_EQ(coordinator.remindersPermission(), PermissionState::granted);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RefreshTest, WithoutACalendarStoreTheDesktopsIsUsed) {
    // The user agreed to calendar access in an earlier run; the store has not answered yet (there is
    // no bus), and asking what is known takes none.
    dir.write(QStringLiteral("calendar-access.json"), R"({"events": true})");
    auto coordinator = makeCoordinator();
    coordinator->refresh();
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::checking);
    EXPECT_EQ(coordinator->remindersPermission(), PermissionState::notRequested);
    EXPECT_EQ(coordinator->calendarStatus().lastStatus, QStringLiteral("never synced"));
}

TEST_F(RefreshTest, PublishesTheSchoolSyncStates) {
    dir.write(QStringLiteral("canvas.json"),
              R"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "ok", "courseCount": 4,
                  "deadlineCount": 2, "remindedKeys": []})");
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->canvasStatus().lastStatus, QStringLiteral("never synced"));
    EXPECT_EQ(coordinator->classroomStatus(), ClassroomSyncState());

    QSignalSpy changed(coordinator.get(), &VovCoordinator::schoolStateChanged);
    coordinator->refresh();
    EXPECT_EQ(coordinator->canvasStatus().lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(coordinator->canvasStatus().courseCount, 4);
    EXPECT_EQ(coordinator->canvasStatus().lastSyncAt, at("2025-03-07T09:00:00Z"));
    EXPECT_EQ(coordinator->classroomStatus(), ClassroomSyncState()) << "no classroom.json: never synced";
    EXPECT_EQ(changed.count(), 1);
    coordinator->refresh();
    EXPECT_EQ(changed.count(), 1) << "nothing new, nothing published";
}

namespace {

// The names of the published state's change signals, in the order they came.
QStringList* recordSignals(VovCoordinator& c) {
    auto* order = new QStringList;
    QObject::connect(&c, &QObject::destroyed, [order] { delete order; });
    const auto record = [&](auto signal, const char* name) {
        QObject::connect(&c, signal, &c, [order, name] { *order << QString::fromLatin1(name); });
    };
    record(&VovCoordinator::settingsSnapshotChanged, "settingsSnapshot");
    record(&VovCoordinator::isPausedChanged, "isPaused");
    record(&VovCoordinator::currentSessionChanged, "currentSession");
    record(&VovCoordinator::recentSessionsChanged, "recentSessions");
    record(&VovCoordinator::ruleListChanged, "ruleList");
    record(&VovCoordinator::pendingProposalsChanged, "pendingProposals");
    record(&VovCoordinator::memoryNotesChanged, "memoryNotes");
    record(&VovCoordinator::memoryPatternsChanged, "memoryPatterns");
    record(&VovCoordinator::memoryTokenEstimateChanged, "memoryTokenEstimate");
    record(&VovCoordinator::capturePermissionsChanged, "capturePermissions");
    record(&VovCoordinator::dailySessionsChanged, "dailySessions");
    record(&VovCoordinator::referenceSectionsChanged, "referenceSections");
    record(&VovCoordinator::recentObservationsChanged, "recentObservations");
    record(&VovCoordinator::periodSummariesChanged, "periodSummaries");
    record(&VovCoordinator::schoolStateChanged, "schoolState");
    record(&VovCoordinator::authStatusChanged, "authStatus");
    record(&VovCoordinator::calendarStateChanged, "calendarState");
    record(&VovCoordinator::meetingRecordsChanged, "meetingRecords");
    record(&VovCoordinator::memeLibrarySummaryChanged, "memeLibrarySummary");
    return order;
}

PeriodSummary summary(PeriodType type, const QDateTime& start) {
    PeriodSummary s;
    s.id = QUuid::createUuid();
    s.periodType = type;
    s.startDate = start;
    s.endDate = start.addDays(type == PeriodType::day ? 1 : 7);
    s.summary = QStringLiteral("summary");
    s.createdAt = s.endDate;
    return s;
}

bool waitForMemeCheck(VovCoordinator& c) {
    return QTest::qWaitFor(
        [&] { return c.memeLibrary().hasLoaded() && c.memeLibrarySummary() != QString(); });
}

} // namespace

TEST_F(RefreshTest, BeforeTheFirstRefreshTheInitialValuesStand) {
    auto c = makeCoordinator();
    EXPECT_EQ(c->settingsSnapshot(), VovSettings());
    EXPECT_FALSE(c->isPaused());
    EXPECT_FALSE(c->currentSession());
    EXPECT_EQ(c->memoryTokenEstimate(), 0);
    EXPECT_EQ(c->diagnostics(), DiagnosticsInfo::placeholder());
    EXPECT_EQ(c->diagnostics().frontmostVov, QStringLiteral("unknown"));
    EXPECT_EQ(c->diagnostics().lastRollover, QStringLiteral("never"));
    EXPECT_EQ(c->diagnostics().cloudSyncSummary, QStringLiteral("disabled"));
    EXPECT_TRUE(c->diagnostics().activeMode.isEmpty());
    EXPECT_EQ(c->canvasStatus().lastStatus, QStringLiteral("never synced"));
    EXPECT_EQ(c->authStatus(), AuthState());
    EXPECT_EQ(c->memeLibrarySummary(), QString());
}

// Every row is read in its turn: settings, pause, activity, rules, proposals, memory, permissions,
// daily sessions, reference, observations, summaries, integrations, account, calendar, memes.
// A second refresh of the same stores publishes nothing.
TEST_F(RefreshTest, PublishesEveryRowInOrderAndThenOnlyWhatChanged) {
    auto c = makeCoordinator();
    c->settings().update([](VovSettings& s) { s.pausedIndefinitely = true; });
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    c->activity().poll(clock->now().addSecs(-60));
    frontmost->set(FrontmostVov{QStringLiteral("Browser"), QStringLiteral("org.browser")});
    c->activity().poll(clock->now());
    AccountabilityRule rule;
    rule.name = QStringLiteral("Focus");
    c->rules().add(rule);
    RuleProposal proposal;
    proposal.id = QUuid::createUuid();
    proposal.proposalId = QStringLiteral("focus");
    proposal.createdAt = clock->now();
    c->proposals().registerProposal(proposal);
    c->memory().addNote(QStringLiteral("Likes tea"), MemoryCategory::preferences, MemoryKind::fact,
                        MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock->now());
    permissions->screenCapture = true;
    c->sessions().ensureActiveSession(clock->now(), QTimeZone::utc());
    c->observations().add(QStringLiteral("Read a paper"), {}, std::nullopt, std::nullopt,
                          ObservationSource::systemObserved, {}, {}, {}, clock->now(), clock->now());
    c->summaries().add(summary(PeriodType::day, clock->now().addDays(-1)));
    for (int hoursAgo : {3, 1}) {
        MeetingRecord meeting;
        meeting.id = QUuid::createUuid();
        meeting.vovName = QStringLiteral("zoom.us");
        meeting.startedAt = clock->now().addSecs(-3600 * hoursAgo);
        meeting.status = MeetingRecord::Status::done;
        meeting.captureTarget = QStringLiteral("zoom");
        c->meetings().save(meeting);
    }

    QStringList* order = recordSignals(*c);
    c->refresh(clock->now());
    ASSERT_TRUE(waitForMemeCheck(*c));
    EXPECT_EQ(*order,
              (QStringList{"settingsSnapshot", "isPaused", "currentSession", "recentSessions", "ruleList",
                           "pendingProposals", "memoryNotes", "memoryTokenEstimate", "capturePermissions",
                           "dailySessions", "referenceSections", "recentObservations", "periodSummaries",
                           "meetingRecords", "memeLibrarySummary"}))
        << "no patterns, school states, account or calendar change";
    EXPECT_TRUE(c->isPaused());
    EXPECT_EQ(c->currentSession()->applicationName, QStringLiteral("Browser"));
    ASSERT_EQ(c->recentSessions().size(), 1);
    EXPECT_EQ(c->recentSessions().first().applicationName, QStringLiteral("Editor"));
    EXPECT_EQ(c->ruleList().size(), 1);
    EXPECT_EQ(c->memoryNotes().size(), 1);
    EXPECT_GT(c->memoryTokenEstimate(), 0);
    EXPECT_TRUE(c->screenCaptureGranted());
    EXPECT_FALSE(c->accessibilityGranted());
    EXPECT_EQ(c->activeDailySession(), c->sessions().activeSession());
    EXPECT_FALSE(c->previousDailySession());
    ASSERT_EQ(c->meetingRecords().size(), 2);
    EXPECT_EQ(c->meetingRecords().first().startedAt, clock->now().addSecs(-3600)) << "newest first";
    EXPECT_EQ(c->memeLibrarySummary(), QStringLiteral("empty — add memes to get started"));
    // The diagnostics record comes last, once the keyring has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isBuildingDiagnostics(); }));
    EXPECT_EQ(c->diagnostics().frontmostVov, QStringLiteral("Browser (org.browser)"));
    EXPECT_TRUE(c->diagnostics().observationPaused);

    order->clear();
    c->refresh(clock->now());
    c->refresh(clock->now());
    QTest::qWait(50); // the meme library checks its folders on a worker
    EXPECT_TRUE(order->isEmpty()) << order->join(u' ').toStdString();

    permissions->accessibility = true;
    c->memory().deleteNote(c->memoryNotes().first().id);
    c->refresh(clock->now());
    EXPECT_EQ(*order, (QStringList{"memoryNotes", "memoryTokenEstimate", "capturePermissions"}));
    EXPECT_TRUE(c->memoryNotes().isEmpty());
    EXPECT_EQ(c->memoryTokenEstimate(), 0) << "an empty memory";
    QTest::qWait(50);
}

TEST_F(RefreshTest, IsPausedByTheStrictRule) {
    const QDateTime now = clock->now();
    struct Case {
        const char* name;
        bool indefinitely;
        std::optional<QDateTime> until;
        bool paused;
    };
    const Case cases[] = {
        {"not paused", false, std::nullopt, false},
        {"until one second ahead", false, now.addSecs(1), true},
        {"until exactly now", false, now, false},
        {"until a moment past", false, now.addSecs(-1), false},
        {"indefinitely, no end", true, std::nullopt, true},
        {"indefinitely, an end long past", true, now.addDays(-3), true},
    };
    auto c = makeCoordinator();
    for (const Case& test : cases) {
        c->settings().update([&](VovSettings& s) {
            s.pausedIndefinitely = test.indefinitely;
            s.pausedUntil = test.until;
        });
        c->refresh(now);
        EXPECT_EQ(c->isPaused(), test.paused) << test.name;
        EXPECT_EQ(c->settingsSnapshot().pausedUntil, test.until) << test.name << ": a stale end stays";
    }
    QTest::qWait(50);
}

TEST_F(RefreshTest, PublishesBoundedListsOfTheLatest) {
    const QDateTime now = clock->now();
    {
        PeriodSummaryStore summaries(dir.path());
        for (int day = 16; day >= 1; --day) // added newest first: the list still runs by start date
            summaries.add(summary(PeriodType::day, now.addDays(-day)));
        for (int week = 1; week <= 9; ++week)
            summaries.add(summary(PeriodType::week, now.addDays(-7 * week)));
        ObservationStore observations(std::nullopt);
        for (int i = 0; i < 60; ++i)
            observations.add(QStringLiteral("seen %1").arg(i), {}, std::nullopt, std::nullopt,
                             ObservationSource::systemObserved, {}, {}, {}, now.addSecs(-60 * (i % 30) - i),
                             now);
        JSONFileStore(dir.path() + QStringLiteral("/observations.json")).save(observations.observations());
    }
    auto c = makeCoordinator();
    c->refresh(now);

    ASSERT_EQ(c->dailySummaries().size(), 14);
    EXPECT_EQ(c->dailySummaries().first().startDate, now.addDays(-14));
    EXPECT_EQ(c->dailySummaries().last().startDate, now.addDays(-1));
    ASSERT_EQ(c->weeklySummaries().size(), 8);
    EXPECT_EQ(c->weeklySummaries().first().startDate, now.addDays(-56));
    EXPECT_EQ(c->weeklySummaries().last().startDate, now.addDays(-7));

    ASSERT_EQ(c->recentObservations().size(), 50);
    for (qsizetype i = 1; i < c->recentObservations().size(); ++i)
        EXPECT_GE(c->recentObservations()[i - 1].occurredAt, c->recentObservations()[i].occurredAt);
    EXPECT_EQ(c->recentObservations().first().summary, QStringLiteral("seen 0"));
    QTest::qWait(50);
}

TEST_F(RefreshTest, TheMemeLibraryIsReloadedOnlyWhenItsFoldersChanged) {
    auto c = makeCoordinator();
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/memes/memes.json"))) << "seeded at construction";
    QSignalSpy reloaded(&c->memeLibrary(), &MemeLibrary::didChange);

    c->refresh();
    ASSERT_TRUE(waitForMemeCheck(*c)) << "the first refresh loads it";
    EXPECT_EQ(c->memeLibrarySummary(), QStringLiteral("empty — add memes to get started"));
    for (int i = 0; i < 3; ++i)
        runTask(c->pollOnce(clock->now()));
    EXPECT_EQ(reloaded.count(), 0) << "nothing changed on disk";

    // Written from outside the app: a manifest entry whose image is missing.
    QTest::qWait(1100); // file times have whole seconds on some file systems
    dir.write(QStringLiteral("memes/memes.json"),
              R"({"memes": [{"file": "gone.png", "emotions": ["amused"]}]})");
    runTask(c->pollOnce(clock->now()));
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(c->memeLibrarySummary(), QStringLiteral("0 memes · 1 skipped"));
}
