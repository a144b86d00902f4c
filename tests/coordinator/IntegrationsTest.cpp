// The poll's Canvas, Classroom and calendar ticks and the settings pages' manual syncs over the
// real services, against loopback servers standing in for Canvas, Google Classroom and the
// backend's Classroom proxy.
#include "IntegrationsFixture.h"

#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasService.h"
#include "integrations/GoogleClassroomService.h"
#include "memory/ReferenceMemoryStore.h"
#include "records/SettingsStore.h"
#include "situation/InterventionService.h"

#include <QRegularExpression>
#include <QTest>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kCanvasFailed = QStringLiteral("rurez: canvas sync failed");
const QString kClassroomFailed = QStringLiteral("rurez: classroom sync failed: ");

QStringList paths(const LoopbackHttpServer& server) {
    QStringList out;
    for (const RecordedRequest& request : server.requests())
        out << QString::fromUtf8(request.path.split('?').first());
    return out;
}

// The backend's Classroom proxy requests (it is asked for the community memes too).
QStringList proxyPaths(const LoopbackHttpServer& backend) {
    return paths(backend).filter(QRegularExpression(QStringLiteral("^/classroom/")));
}

} // namespace

// The one due rule, through the Canvas tick: a sync stamps lastSyncAt at the clock's time, the
// poll then runs `secondsLater` after it with the interval given.
TEST_F(IntegrationsTest, TheDueRuleDecidesWhetherATickSyncs) {
    auto coordinator = make();
    storeSecret(KeychainHelper::canvasAPITokenAccount, QStringLiteral("canvas-1"));
    coordinator->settings().update([](VovSettings& s) {
        s.canvasSyncEnabled = true;
        s.canvasDeadlineRemindersEnabled = false;
    });
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(canvas.requestCount(), 2) << "never synced: due on the first poll";

    struct Case {
        qint64 interval;
        qint64 secondsLater;
        bool due;
    };
    const Case cases[] = {
        {0, 59, false},       {0, 60, true},   // 0 counts as one minute
        {-5, 60, true},                        // so does a negative interval
        {15, 14 * 60, false}, {15, 15 * 60, true},
        {60, -120, false},                     // a lastSyncAt in the future
    };
    for (const Case& c : cases) {
        clock->advance(86400);
        runTask(coordinator->syncCanvasNow());
        ASSERT_EQ(coordinator->canvas().state().lastSyncAt, clock->now());
        coordinator->settings().update([&](VovSettings& s) { s.canvasSyncIntervalMinutes = c.interval; });
        clock->advance(c.secondsLater);
        const int before = canvas.requestCount();
        runTask(coordinator->pollOnce(clock->now()));
        EXPECT_EQ(canvas.requestCount() - before, c.due ? 2 : 0)
            << "interval " << c.interval << ", " << c.secondsLater << " s later";
        clock->advance(-c.secondsLater);
    }
}

// Without a token anywhere the Canvas tick syncs nothing and says nothing, but still reminds of
// the deadline already stored and republishes the state with the key it marked; with Canvas sync
// off the next day's poll reminds again from what is stored.
TEST_F(IntegrationsTest, TheCanvasCheckInRunsWithoutATokenAndWithSyncOff) {
    auto coordinator = make();
    runTask(coordinator->saveCanvasAPIToken(QStringLiteral("canvas-1")));
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()), QStringLiteral("synced 1 courses, 1 deadlines"));
    runTask(coordinator->saveCanvasAPIToken(QString()));
    EXPECT_FALSE(runTask(keychain->read(KeychainHelper::canvasAPITokenAccount)));
    coordinator->settings().update([](VovSettings& s) { s.canvasSyncEnabled = true; });
    clock->advance(2 * 3600); // due again
    canvas.setHandler({});
    const int synced = canvas.requestCount();
    log.clear();

    server.replyStream(SseTranscript().text(QStringLiteral("Lab report due tomorrow noon.")).done());
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(canvas.requestCount(), synced);
    EXPECT_EQ(log.count(kCanvasFailed), 0);
    EXPECT_EQ(fired, QStringList{QStringLiteral("Lab report due tomorrow noon.")});
    EXPECT_EQ(coordinator->canvasStatus().remindedKeys, coordinator->canvas().state().remindedKeys);
    EXPECT_EQ(coordinator->canvasStatus().remindedKeys.size(), 1) << "published after the check-in";

    coordinator->settings().update([](VovSettings& s) { s.canvasSyncEnabled = false; });
    clock->set(at("2026-03-06T01:00:00Z")); // a new day, still before the deadline
    server.replyStream(SseTranscript().text(QStringLiteral("Lab report today.")).done());
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(fired.size(), 2);
    EXPECT_EQ(coordinator->canvasStatus().remindedKeys.size(), 2);
    EXPECT_EQ(canvas.requestCount(), synced);
}

// The Classroom tick's roads: signed out the pasted token goes direct; signed in the proxy runs
// alone; a failing proxy falls back to the pasted token without a log line; without a pasted
// token its failure is logged once per due poll.
TEST_F(IntegrationsTest, TheClassroomTickTakesTheProxyFirstAndFallsBackQuietly) {
    auto coordinator = make();
    coordinator->settings().update([](VovSettings& s) {
        s.classroomSyncEnabled = true;
        s.classroomDeadlineRemindersEnabled = false;
    });
    const auto poll = [&] { runTask(coordinator->pollOnce(clock->now())); };
    const auto nextHour = [&] {
        clock->advance(3600);
        poll();
    };

    poll(); // neither token: nothing asked, nothing said
    EXPECT_EQ(classroom.requestCount() + proxyPaths(backend).size(), 0);
    EXPECT_FALSE(coordinator->classroom().state().lastSyncAt);

    pasteClassroomToken();
    nextHour();
    EXPECT_EQ(paths(classroom), (QStringList{"/v1/courses", "/v1/courses/c1/courseWork"}));
    EXPECT_EQ(bearer(classroom.requests().first()), QByteArray("Bearer ya29.pasted"));
    EXPECT_TRUE(proxyPaths(backend).isEmpty());
    EXPECT_EQ(coordinator->classroomStatus().deadlineCount, 1);

    signIn();
    nextHour();
    EXPECT_EQ(proxyPaths(backend), (QStringList{"/classroom/courses", "/classroom/courses/c1/courseWork"}));
    EXPECT_EQ(bearer(backend.requests().last()), QByteArray("Bearer session-1"));
    EXPECT_EQ(classroom.requestCount(), 2) << "the pasted token is not used";

    backendFails = true;
    nextHour();
    EXPECT_EQ(proxyPaths(backend).size(), 3);
    EXPECT_EQ(classroom.requestCount(), 4);
    EXPECT_EQ(coordinator->classroomStatus().lastStatus, QStringLiteral("ok"));
    EXPECT_EQ(log.count(kClassroomFailed), 0);

    runTask(coordinator->saveClassroomAccessToken(QString()));
    nextHour();
    clock->advance(20);
    poll(); // not due: the failed sync was stamped too
    nextHour();
    EXPECT_EQ(log.count(kClassroomFailed), 2);
    EXPECT_TRUE(log.contains(kClassroomFailed + QStringLiteral("Classroom error 500: proxy down")));
    EXPECT_EQ(coordinator->classroomStatus().lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(classroom.requestCount(), 4);
}

// A backend address that is no URL fails before anything is stamped: the line comes back at every
// poll, and it names neither the address nor a token.
TEST_F(IntegrationsTest, ABackendURLThatIsNoURLIsLoggedAtEveryPollWithoutIt) {
    const QString bad = QStringLiteral("http://exa mple.invalid/secret-path");
    writeMarket(bad);
    auto coordinator = make();
    signIn();
    coordinator->settings().update([](VovSettings& s) { s.classroomSyncEnabled = true; });
    for (int i = 0; i < 3; ++i) {
        runTask(coordinator->pollOnce(clock->now()));
        clock->advance(20);
    }
    EXPECT_EQ(log.count(kClassroomFailed), 3);
    EXPECT_TRUE(log.contains(kClassroomFailed + QStringLiteral("Classroom not configured: bad backend URL")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret-path")));
    EXPECT_FALSE(log.contains(QStringLiteral("session-1")));
    EXPECT_FALSE(coordinator->classroom().state().lastSyncAt);
}

// Events off and reminders on syncs reminders only; both off leaves the published state alone.
TEST_F(IntegrationsTest, TheCalendarTickSyncsTheKindsSwitchedOn) {
    ReminderDTO reminder;
    reminder.title = QStringLiteral("Buy reagents");
    reminder.dueDate = at("2026-03-06T09:00:00Z");
    calendarStore->reminders << reminder;
    auto coordinator = make();
    coordinator->refresh();
    const CalendarSyncState initial = coordinator->calendarStatus();

    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(calendarStore->reminderFetches + calendarStore->eventFetches.size(), 0);
    EXPECT_EQ(coordinator->calendarStatus(), initial);

    coordinator->settings().update([](VovSettings& s) { s.remindersSyncEnabled = true; });
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(calendarStore->reminderFetches, 1);
    EXPECT_TRUE(calendarStore->eventFetches.isEmpty()) << "includeEvents false";
    EXPECT_EQ(coordinator->calendarStatus(), coordinator->calendar().state());
    EXPECT_EQ(coordinator->calendarStatus().lastSyncAt, clock->now());
    EXPECT_EQ(coordinator->reference().items(CalendarSyncLogic::remindersPath()).size(), 1);

    clock->advance(20);
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(calendarStore->reminderFetches, 1) << "not due";
}

// Every text of the manual syncs. The missing-credential texts come at once and publish nothing;
// the others publish the service's state through a refresh. Neither the sync switches nor a
// failure leave a log line.
TEST_F(IntegrationsTest, TheManualSyncsTellHowTheyWent) {
    auto coordinator = make();
    coordinator->refresh();
    coordinator->settings().update([](VovSettings& s) { s.memoryEnabled = !s.memoryEnabled; });
    const VovSettings before = coordinator->settingsSnapshot();

    EXPECT_EQ(runTask(coordinator->syncCanvasNow()),
              QStringLiteral("no Canvas token \u2014 paste one above first"));
    EXPECT_EQ(runTask(coordinator->syncClassroomNow()),
              QStringLiteral("no Classroom access \u2014 connect Google with Classroom scope or paste a dev "
                             "access token"));
    EXPECT_EQ(coordinator->settingsSnapshot(), before) << "no refresh";
    EXPECT_EQ(canvas.requestCount() + classroom.requestCount() + proxyPaths(backend).size(), 0);

    // Canvas sync is off in the settings; the manual sync runs all the same.
    runTask(coordinator->saveCanvasAPIToken(QStringLiteral("canvas-1")));
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()), QStringLiteral("synced 1 courses, 1 deadlines"));
    EXPECT_EQ(coordinator->canvasStatus().courseCount, 1);
    canvasCourses = {};
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()), QStringLiteral("synced 0 courses, 0 deadlines"));
    canvas.setHandler([](const RecordedRequest&) { return ScriptedResponse::withBody(401, "{}"); });
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()),
              QStringLiteral("Canvas token rejected (401) \u2014 generate a fresh token"));
    EXPECT_EQ(coordinator->canvasStatus().lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(coordinator->canvasStatus(), coordinator->canvas().state());

    runTask(coordinator->saveClassroomAccessToken(QStringLiteral("ya29.pasted")));
    EXPECT_EQ(runTask(coordinator->syncClassroomNow()), QStringLiteral("synced 1 Classroom courses, 1 deadlines"));
    signIn();
    EXPECT_EQ(runTask(coordinator->syncClassroomNow()),
              QStringLiteral("synced 1 Classroom courses, 1 deadlines (via Google)"));
    EXPECT_EQ(classroom.requestCount(), 2) << "the pasted token waits behind the proxy";
    backendFails = true;
    EXPECT_EQ(runTask(coordinator->syncClassroomNow()), QStringLiteral("synced 1 Classroom courses, 1 deadlines"));
    runTask(coordinator->saveClassroomAccessToken(QString()));
    EXPECT_EQ(runTask(coordinator->syncClassroomNow()), QStringLiteral("Classroom error 500: proxy down"));
    EXPECT_EQ(coordinator->classroomStatus().lastStatus, QStringLiteral("failed"));
    EXPECT_EQ(coordinator->classroomStatus().lastError, QStringLiteral("Classroom error 500: proxy down"));
    EXPECT_EQ(log.count(QStringLiteral("sync failed")), 0) << log.lines().join('\n').toStdString();

    // Stored exactly as typed.
    runTask(coordinator->saveCanvasAPIToken(QStringLiteral("  ")));
    EXPECT_EQ(runTask(keychain->read(KeychainHelper::canvasAPITokenAccount)), QStringLiteral("  "));
}

// One Canvas sync at a time: a tick during a slow manual sync leaves the sync to it (and still
// checks deadlines); a manual sync during a slow tick waits, then runs and tells its own.
TEST_F(IntegrationsTest, OverlappingSyncsOfOneServiceDoNotRunTogether) {
    auto coordinator = make();
    storeSecret(KeychainHelper::canvasAPITokenAccount, QStringLiteral("canvas-1"));
    coordinator->settings().update([](VovSettings& s) {
        s.canvasSyncEnabled = true;
        s.canvasDeadlineRemindersEnabled = false;
    });
    canvas.setHandler([this](const RecordedRequest& request) {
        ScriptedResponse response = canvasAnswer(request);
        response.headerDelayMs = 300;
        return response;
    });

    QCoro::Task<QString> manual = coordinator->syncCanvasNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->isCanvasSyncRunning(); }, 5000));
    runTask(coordinator->pollOnce(clock->now()));
    EXPECT_EQ(runTask(std::move(manual)), QStringLiteral("synced 1 courses, 1 deadlines"));
    EXPECT_EQ(canvas.requestCount(), 2);
    EXPECT_FALSE(coordinator->isCanvasSyncRunning());

    clock->advance(3600);
    QCoro::Task<void> poll = coordinator->pollOnce(clock->now());
    ASSERT_TRUE(canvas.waitForRequests(3));
    canvasCourses = {};
    QCoro::Task<QString> later = coordinator->syncCanvasNow();
    runTask(std::move(poll));
    EXPECT_EQ(runTask(std::move(later)), QStringLiteral("synced 0 courses, 0 deadlines"))
        << "its own sync, after the tick's";
    EXPECT_EQ(canvas.requestCount(), 5);
}

// The access requests ask the store for their kind and republish both permissions.
TEST_F(IntegrationsTest, AccessRequestsAskTheStoreAndRepublish) {
    calendarStore->access = {{CalendarEntity::events, PermissionState::notRequested},
                             {CalendarEntity::reminders, PermissionState::notRequested}};
    auto coordinator = make();
    coordinator->refresh();
    runTask(coordinator->requestCalendarAccess());
    EXPECT_EQ(calendarStore->accessRequests, QList<CalendarEntity>{CalendarEntity::events});
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::granted);
    EXPECT_EQ(coordinator->remindersPermission(), PermissionState::notRequested);

    calendarStore->grantsRequests = false;
    runTask(coordinator->requestRemindersAccess());
    EXPECT_EQ(calendarStore->accessRequests.last(), CalendarEntity::reminders);
    EXPECT_EQ(coordinator->remindersPermission(), PermissionState::denied);
}
