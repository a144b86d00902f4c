#include "LanesFixture.h"

#include "chat/UsageCounter.h"
#include "core/Uuid.h"
#include "memory/DailySessionStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"
#include "support/FakeCalendarProvider.h"
#include "support/RunTask.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace wobblefen;
using namespace wobblefen::test;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<QString> fixedCheckIn(AccountabilityRule, double) {
    co_return u"Still there?"_s;
}

// Coordinators over their own folders, with a keyring, a calendar store and an environment the
// test sets; each diagnostics record is the one a refresh builds. The clock stands at 10:30 AM in
// the tests' zone (Europe/Berlin), the locale is American English.
class DiagnosticsTest : public LanesTest {
protected:
    DiagnosticsTest() { keychain = std::make_shared<KeychainHelper>(secrets); }

    std::unique_ptr<VovCoordinator> make(const TempDataDir& folder, Environment environment = {}) {
        environment.insert(u"MARKET_CONFIG_PATH"_s, marketDir.file(u"market.json"_s));
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        dependencies.calendar = calendarStore;
        dependencies.environment = std::move(environment);
        return std::make_unique<VovCoordinator>(folder.path(), dependencies);
    }

    const DiagnosticsInfo& diagnose(VovCoordinator& c) {
        c.refresh(clock->now());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c.isBuildingDiagnostics(); }));
        return c.diagnostics();
    }

    AccountabilityRule editorRule(const QString& name, int thresholdMinutes, int cooldownMinutes) {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = name;
        rule.enabled = true;
        rule.trigger.applicationNames = {u"editor"_s};
        rule.trigger.thresholdMinutes = thresholdMinutes;
        rule.cooldownMinutes = cooldownMinutes;
        return rule;
    }

    // Opens an Editor session `milliseconds` long.
    void openEditorSession(VovCoordinator& c, qint64 milliseconds) {
        frontmost->set(FrontmostVov{u"Editor"_s, u"org.editor"_s});
        c.activity().poll(clock->now().addMSecs(-milliseconds));
        c.activity().poll(clock->now());
    }

    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeCalendarProvider> calendarStore = std::make_shared<FakeCalendarProvider>();
};

TEST_F(DiagnosticsTest, ActivityModeAndPause) {
    struct Case {
        const char* name;
        std::optional<qint64> sessionMilliseconds;
        QString frontmost;
        QString duration;
    };
    const Case cases[] = {
        {"no open session", std::nullopt, u"unknown"_s, u"none"_s},
        {"125.9 s", 125900, u"Editor (org.editor)"_s, u"2 min 5 s"_s},
        {"59 s", 59000, u"Editor (org.editor)"_s, u"0 min 59 s"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDataDir folder;
        auto c = make(folder);
        if (test.sessionMilliseconds)
            openEditorSession(*c, *test.sessionMilliseconds);
        const DiagnosticsInfo& info = diagnose(*c);
        EXPECT_EQ(info.frontmostVov, test.frontmost);
        EXPECT_EQ(info.currentSessionDuration, test.duration);
        EXPECT_EQ(info.activeMode, u"Open-ended"_s);
        EXPECT_FALSE(info.observationPaused);
    }

    TempDataDir folder;
    auto c = make(folder);
    c->settings().update([&](VovSettings& s) {
        s.mode = CoachMode::studying;
        s.pausedUntil = clock->now().addSecs(60);
    });
    EXPECT_EQ(diagnose(*c).activeMode, u"Studying"_s);
    EXPECT_TRUE(c->diagnostics().observationPaused);
    clock->advance(60);
    EXPECT_FALSE(diagnose(*c).observationPaused) << "a pause that ends now is over";
}

// Every reason in the engine's order, from a real firing history: a rule in its cooldown, one
// already fired in this session, a deleted rule's firing under its short id.
TEST_F(DiagnosticsTest, RuleDecisionsAndLastFirings) {
    TempDataDir folder;
    auto c = make(folder);
    EXPECT_TRUE(diagnose(*c).matchingRules.isEmpty());
    EXPECT_TRUE(c->diagnostics().cooldowns.isEmpty());

    c->rules().add(editorRule(u"Editor"_s, 1, 0));
    EXPECT_EQ(diagnose(*c).matchingRules, QStringList{u"Editor: noMatch"_s}) << "no open session";

    openEditorSession(*c, 10 * 60 * 1000);
    const AccountabilityRule cooling = editorRule(u"Cooling"_s, 1, 60);
    const AccountabilityRule once = editorRule(u"Once"_s, 1, 0);
    const AccountabilityRule gone = editorRule(u"Gone"_s, 1, 60);
    c->rules().remove(c->rules().rules().first().id);
    for (const AccountabilityRule& rule : {cooling, once, gone})
        c->rules().add(rule);
    c->interventions().setCompose(&fixedCheckIn);
    RuleEvaluationContext context;
    context.now = clock->now();
    context.currentSession = c->activity().currentSession();
    for (int firing = 0; firing < 3; ++firing)
        ASSERT_TRUE(runTask(c->interventions().tick(c->rules().rules(), context)));
    c->rules().remove(gone.id);

    AccountabilityRule disabled = editorRule(u"Disabled"_s, 1, 0);
    disabled.enabled = false;
    AccountabilityRule excluded = editorRule(u"Excluded"_s, 1, 0);
    excluded.excludedModes = {CoachMode::openEnded};
    AccountabilityRule night = editorRule(u"Night"_s, 1, 0);
    night.activeTimeWindow = TimeWindow{0, 1};
    AccountabilityRule browser = editorRule(u"Browser"_s, 1, 0);
    browser.trigger.applicationNames = {u"browser"_s};
    for (const AccountabilityRule& rule :
         {disabled, excluded, night, browser, editorRule(u"Long"_s, 600, 0), editorRule(u"Ready"_s, 5, 0)})
        c->rules().add(rule);

    const DiagnosticsInfo& info = diagnose(*c);
    EXPECT_EQ(
        info.matchingRules,
        (QStringList{u"Cooling: withinCooldown"_s, u"Once: alreadyFiredThisSession"_s,
                     u"Disabled: ruleDisabled"_s, u"Excluded: modeExcluded"_s, u"Night: outsideTimeWindow"_s,
                     u"Browser: noMatch"_s, u"Long: belowThreshold"_s, u"Ready: WOULD FIRE"_s}));
    QStringList cooldowns = info.cooldowns;
    cooldowns.sort();
    QStringList expected{u"Cooling: last fired 10:30 AM"_s, u"Once: last fired 10:30 AM"_s,
                         uuidText(gone.id).left(8) + u": last fired 10:30 AM"_s};
    expected.sort();
    EXPECT_EQ(cooldowns, expected);

    struct Global {
        const char* name;
        std::function<void(VovSettings&)> change;
        QString reason;
    };
    const Global globals[] = {
        {"paused", [](VovSettings& s) { s.pausedIndefinitely = true; }, u"observationPaused"_s},
        {"do not disturb", [](VovSettings& s) { s.mode = CoachMode::doNotDisturb; }, u"doNotDisturbMode"_s},
    };
    for (const Global& global : globals) {
        SCOPED_TRACE(global.name);
        c->settings().update(global.change);
        const QStringList lines = diagnose(*c).matchingRules;
        ASSERT_EQ(lines.size(), 8);
        for (const QString& line : lines)
            EXPECT_TRUE(line.endsWith(QString(u": "_s + global.reason))) << line.toStdString();
        c->settings().update([](VovSettings& s) { s = VovSettings(); });
    }
}

TEST_F(DiagnosticsTest, ModelLanesAndKey) {
    struct Case {
        const char* name;
        QString backend; // the deployment's managed lanes; empty: none
        Environment environment;
        QString main, librarian, vision, key;
    };
    const QString noMain = u"not configured: no managed main lane, and MAIN_MODEL_ID is not set"_s;
    const QString noKey = u"no key: MAIN_MODEL_API_KEY is not set (or withheld from a plain-http endpoint)"_s;
    const QString defaultLibrarian =
        u"dev env: https://api.deepinfra.com/v1/openai, model: "_s + SettingsStore::kDefaultLibrarianModelID;
    const QString noVision = u"not set \u2014 screenshots use the main model"_s;
    const Case cases[] = {
        {"managed, its URL without user info and query",
         u"https://me:pw@cloud.example.com/api?token=t"_s,
         {{u"MAIN_MODEL_ID"_s, u"direct"_s}, {u"MAIN_MODEL_API_KEY"_s, u"sk-abcdef"_s}},
         u"wobblefen-cloud @ https://cloud.example.com/api, model: managed-main"_s,
         u"https://cloud.example.com/api, model: managed-librarian"_s,
         u"wobblefen-cloud @ https://cloud.example.com/api, model: managed-vision"_s,
         u"managed backend credentials (the account's session)"_s},
        {"dev env override",
         QString(),
         {{u"MAIN_MODEL_ID"_s, u"m1"_s},
          {u"MAIN_MODEL_PROVIDER"_s, u"acme"_s},
          {u"MAIN_MODEL_BASE_URL"_s, u"https://user:secret@llm.example.com/v1?key=abc"_s},
          {u"MAIN_MODEL_API_KEY"_s, u"sk-abcdef"_s},
          {u"VISION_MODEL_ID"_s, u"v1"_s},
          {u"LIBRARIAN_MODEL_ID"_s, u"lib"_s}},
         u"dev env override: acme @ https://llm.example.com/v1, model: m1"_s,
         // Without keys of their own the other lanes go where the main key goes.
         u"dev env: https://llm.example.com/v1, model: lib"_s,
         u"dev env override: deepinfra @ https://llm.example.com/v1, model: v1"_s,
         u"dev env key set (\u2026cdef)"_s},
        {"a key of 4 characters is not shown",
         QString(),
         {{u"MAIN_MODEL_ID"_s, u"m1"_s}, {u"MAIN_MODEL_API_KEY"_s, u"abcd"_s}},
         u"dev env override: deepinfra @ https://api.deepinfra.com/v1/openai, model: m1"_s,
         defaultLibrarian,
         noVision,
         u"dev env key set (\u2026)"_s},
        {"nothing configured", QString(), {}, noMain, defaultLibrarian, noVision, noKey},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        writeMarket(test.backend);
        TempDataDir folder;
        auto c = make(folder, test.environment);
        const DiagnosticsInfo& info = diagnose(*c);
        EXPECT_EQ(info.mainModelSummary, test.main);
        EXPECT_EQ(info.librarianModelSummary, test.librarian);
        EXPECT_EQ(info.visionModelSummary, test.vision);
        EXPECT_EQ(info.apiKeySummary, test.key);
    }
}

TEST_F(DiagnosticsTest, Integrations) {
    const QString canvasSynced =
        uR"({"lastSyncAt": "2025-03-07T09:00:00Z", "lastStatus": "failed", "lastError": "HTTP 500"})"_s;
    struct Case {
        const char* name;
        std::function<void(VovSettings&)> settings;
        QMap<QString, QString> keyring; // account → value
        Environment environment;
        QMap<QString, QString> files; // data file → content
        QString canvas, classroom, calendar, cloud;
    };
    const auto none = [](VovSettings&) {};
    const Case cases[] = {
        {"nothing on", none, {}, {}, {}, u"disabled"_s, u"disabled"_s, u"disabled"_s, u"disabled"_s},
        {"tokens, sync off",
         none,
         {{KeychainHelper::canvasAPITokenAccount, u"canvas"_s},
          {KeychainHelper::sessionTokenAccount, u"session"_s},
          {KeychainHelper::classroomTokenAccount, u"pasted"_s}},
         {},
         {},
         u"sync off \u00B7 token present"_s,
         u"sync off \u00B7 Google connected"_s,
         u"disabled"_s,
         u"disabled"_s},
        {"sync on, no tokens; a failed sync of nothing shows no counts",
         [](VovSettings& s) {
             s.canvasSyncEnabled = true;
             s.classroomSyncEnabled = true;
             s.remindersSyncEnabled = true;
             s.cloudSyncEnabled = true;
         },
         {},
         {},
         {{u"canvas.json"_s, canvasSynced},
          {u"cloudsync.json"_s,
           uR"({"lastSyncAt": "2025-03-07T08:00:00Z", "blobCount": 0, "lastError": "offline"})"_s}},
         u"sync on \u00B7 no token \u00B7 last sync 10:00 AM: failed \u00B7 error: HTTP 500"_s,
         u"sync on \u00B7 no token"_s,
         u"events off \u00B7 reminders on \u00B7 calendar access denied \u00B7 reminders access "
         u"granted \u00B7 0 events, 0 reminders"_s,
         u"sync on, every 15 min \u00B7 last sync 9:00 AM \u00B7 0 files in last sync \u00B7 error: offline"_s},
        {"counts, an environment token and a direct Classroom token",
         [](VovSettings& s) {
             s.classroomSyncEnabled = true;
             s.calendarSyncEnabled = true;
             s.cloudSyncEnabled = true;
             s.cloudSyncIntervalMinutes = 30;
         },
         {},
         {{u"CANVAS_API_TOKEN"_s, u"from-env"_s}, {u"CLASSROOM_API_TOKEN"_s, u"direct"_s}},
         {{u"canvas.json"_s, uR"({"lastStatus": "ok", "courseCount": 0, "deadlineCount": 2})"_s},
          {u"classroom.json"_s,
           uR"({"lastSyncAt": "2025-03-07T09:15:00Z", "lastStatus": "ok", "courseCount": 3})"_s},
          {u"calendar.json"_s,
           uR"({"lastSyncAt": "2025-03-07T09:20:00Z", "lastStatus": "partial", "eventCount": 4,
                "lastError": "reminders access not granted"})"_s},
          {u"cloudsync.json"_s, uR"({"blobCount": 2})"_s}},
         u"sync off \u00B7 token present \u00B7 0 courses, 2 deadlines"_s,
         u"sync on \u00B7 direct token present \u00B7 last sync 10:15 AM: ok \u00B7 3 courses, 0 deadlines"_s,
         u"events on \u00B7 reminders off \u00B7 calendar access denied \u00B7 reminders access "
         u"granted \u00B7 last sync 10:20 AM: partial \u00B7 4 events, 0 reminders \u00B7 error: reminders "
         u"access not granted"_s,
         u"sync on, every 30 min \u00B7 2 files in last sync"_s},
    };
    calendarStore->access[CalendarEntity::events] = PermissionState::denied;
    calendarStore->access[CalendarEntity::reminders] = PermissionState::granted;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDataDir folder;
        for (auto it = test.files.begin(); it != test.files.end(); ++it)
            folder.write(it.key(), it.value().toUtf8());
        for (const QString& account :
             {KeychainHelper::canvasAPITokenAccount, KeychainHelper::sessionTokenAccount,
              KeychainHelper::classroomTokenAccount})
            secrets->put(KeychainHelper::kService, account, test.keyring.value(account));
        auto c = make(folder, test.environment);
        c->settings().update(test.settings);
        const DiagnosticsInfo& info = diagnose(*c);
        EXPECT_EQ(info.canvasSummary, test.canvas);
        EXPECT_EQ(info.classroomSummary, test.classroom);
        EXPECT_EQ(info.calendarSummary, test.calendar);
        EXPECT_EQ(info.cloudSyncSummary, test.cloud);
    }
}

// Permissions, the newest check-in, the librarian, usage, the daily session and the summaries.
TEST_F(DiagnosticsTest, PermissionsMemoryAndUsage) {
    TempDataDir folder;
    auto c = make(folder);
    DiagnosticsInfo info = diagnose(*c);
    EXPECT_EQ(info.screenCapturePermission, u"notRequested"_s);
    EXPECT_EQ(info.accessibilityPermission, u"not granted (optional)"_s);
    EXPECT_EQ(info.lastIntervention, u"none"_s);
    EXPECT_EQ(info.dailySessionID, u"none"_s);
    EXPECT_EQ(info.dailySessionStart, QString());
    EXPECT_EQ(info.latestDailySummary, u"none"_s);
    EXPECT_EQ(info.vovDataSourceSummary, u"none"_s);
    EXPECT_EQ(info.migrationSummary, u"no migration needed"_s);
    EXPECT_EQ(info.lastRollover, u"never"_s);
    EXPECT_EQ(info.lastLibrarianRun, u"never"_s);
    EXPECT_EQ(info.retrievedToolsLastRequest, u"none"_s);

    c->settings().update([](VovSettings& s) {
        s.screenCaptureRequestedBefore = true;
        VovDataSource notes;
        notes.name = u"Notes"_s;
        notes.enabled = true;
        s.vovDataSources = {notes, VovDataSource()};
    });
    EXPECT_EQ(diagnose(*c).screenCapturePermission, u"denied"_s);
    permissions->screenCapture = true;
    permissions->accessibility = true;

    const QString long121 = QString(120, u'a') + u"b"_s; // 121 characters
    c->interventions().recordFired(u"daily_briefing"_s, clock->now().addSecs(-1800), long121);
    c->usage().addMainUsage(100, 20);
    c->usage().addMainUsage(50, 10);
    c->usage().addVisionUsage(7, 3);
    c->usage().addIntervention();
    const DailySession daily = c->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    PeriodSummary day;
    day.id = QUuid::createUuid();
    day.periodType = PeriodType::day;
    day.startDate = at("2025-03-06T09:00:00Z");
    day.endDate = day.startDate.addDays(1);
    day.summary = QString(80, u'x');
    day.createdAt = day.endDate;
    c->summaries().add(day);
    PeriodSummary week = day;
    week.id = QUuid::createUuid();
    week.periodType = PeriodType::week;
    week.endDate = day.startDate.addDays(7);
    week.summary = QString(81, u'y');
    c->summaries().add(week);

    info = diagnose(*c);
    EXPECT_EQ(info.screenCapturePermission, u"granted"_s);
    EXPECT_EQ(info.accessibilityPermission, u"granted"_s);
    EXPECT_EQ(info.lastIntervention, QString(QString(120, u'a') + u" (10:00 AM)"_s))
        << "cut to 120 characters";
    EXPECT_EQ(info.usageSummary, u"chat calls: 2 (150 in / 30 out), vision calls: 1 (7 in / 3 out), "
                                 u"librarian calls: 0, interventions: 1"_s);
    EXPECT_EQ(info.dailySessionID, uuidText(daily.id).left(8));
    EXPECT_EQ(info.dailySessionStart, QString(daily.dayKey + u" 10:30 AM"_s));
    EXPECT_EQ(info.dailySessionTurns, 0);
    EXPECT_EQ(info.latestDailySummary, QString(u"Mar 6, 2025: "_s + QString(80, u'x')))
        << "80 characters shown whole";
    EXPECT_EQ(info.latestWeeklySummary, QString(u"Mar 6, 2025: "_s + QString(80, u'y')));
    EXPECT_EQ(info.vovDataSourceSummary, u"1 enabled of 2"_s);
    EXPECT_EQ(info.memoryTokenEstimate, c->memoryTokenEstimate());
}

// The three keyring reads start together; refreshes during a build fold into one more build,
// whose record is that of the latest refresh.
TEST_F(DiagnosticsTest, RefreshesDuringABuildFoldIntoOne) {
    TempDataDir folder;
    auto c = make(folder);
    QSignalSpy changed(c.get(), &VovCoordinator::diagnosticsChanged);
    secrets->clearCalls();
    c->refresh(clock->now());
    ASSERT_TRUE(c->isBuildingDiagnostics());
    EXPECT_EQ(secrets->calls().size(), 3) << "all three asked before the first answer";

    openEditorSession(*c, 30000);
    c->refresh(clock->now());
    frontmost->set(FrontmostVov{u"Browser"_s, u"org.browser"_s});
    c->activity().poll(clock->now());
    c->refresh(clock->now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isBuildingDiagnostics(); }));
    EXPECT_EQ(secrets->calls().size(), 6) << "two builds for three refreshes";
    EXPECT_EQ(c->diagnostics().frontmostVov, u"Browser (org.browser)"_s);
    EXPECT_EQ(changed.count(), 2);

    diagnose(*c);
    EXPECT_EQ(changed.count(), 2) << "an unchanged record is not published again";
}

// Every poll ends with the diagnostics rebuilt, as a refresh does; only the first asks the keyring,
// later polls go by its answer until a refresh asks again.
TEST_F(DiagnosticsTest, EachPollRebuildsTheRecordAskingTheKeyringOnlyOnce) {
    TempDataDir folder;
    auto c = make(folder);
    frontmost->set(FrontmostVov{u"Editor"_s, u"org.editor"_s});
    runTask(c->pollOnce(clock->now()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->isBuildingDiagnostics(); }));
    EXPECT_EQ(c->diagnostics().frontmostVov, u"Editor (org.editor)"_s);
    EXPECT_EQ(c->diagnostics().currentSessionDuration, u"0 min 0 s"_s);
    EXPECT_FALSE(c->diagnostics().mainModelSummary.isEmpty());
    EXPECT_EQ(secrets->calls().size(), 3);

    secrets->clearCalls();
    secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount, u"canvas"_s);
    QSignalSpy changed(c.get(), &VovCoordinator::diagnosticsChanged);
    clock->advance(20);
    runTask(c->pollOnce(clock->now()));
    EXPECT_FALSE(c->isBuildingDiagnostics()) << "built without waiting for anything";
    EXPECT_EQ(c->diagnostics().currentSessionDuration, u"0 min 20 s"_s);
    EXPECT_EQ(c->diagnostics().canvasSummary, u"disabled"_s) << "the token is not known yet";
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(secrets->calls().isEmpty());

    EXPECT_EQ(diagnose(*c).canvasSummary, u"sync off \u00B7 token present"_s);
    EXPECT_EQ(secrets->calls().size(), 3);
    clock->advance(20);
    runTask(c->pollOnce(clock->now()));
    EXPECT_EQ(c->diagnostics().canvasSummary, u"sync off \u00B7 token present"_s);
    EXPECT_EQ(c->diagnostics().currentSessionDuration, u"0 min 40 s"_s);
    EXPECT_EQ(secrets->calls().size(), 3);
}

} // namespace
