// The Connections page against the real coordinator and the settings window's Canvas operations,
// with Canvas scripted on a loopback server and fake calendar store and permissions.
#include "ConnectionsPageFixture.h"

#include "platform/linux/EdsCalendarProvider.h"
#include "platform/linux/X11PermissionService.h"
#include "support/LoopbackHttpServer.h"
#include "support/StalledCalendarBus.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/ToggleSwitch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen::test {
namespace {

// One course with one open assignment; every answer waits `delayMs` first.
class CanvasServer {
public:
    CanvasServer() {
        server.setHandler([this](const RecordedRequest& request) {
            ScriptedResponse response = ScriptedResponse::withBody(404, "no such page");
            if (request.path.startsWith("/api/v1/courses?"))
                response = ScriptedResponse::withJson(
                    200,
                    QJsonArray{QJsonObject{{"id", 11}, {"name", "Biology"}, {"course_code", "BIO-101"}}});
            else if (request.path.startsWith("/api/v1/courses/11/assignments?"))
                response = ScriptedResponse::withJson(
                    200,
                    QJsonArray{QJsonObject{{"id", 501},
                                           {"name", "Lab report"},
                                           {"due_at", "2025-03-20T12:00:00Z"},
                                           {"submission", QJsonObject{{"workflow_state", "unsubmitted"}}}}});
            response.headerDelayMs = delayMs;
            return response;
        });
    }
    QString url() const { return server.url().toString(); }

    int delayMs = 0;
    LoopbackHttpServer server;
};

class ConnectionsPageTest : public ConnectionsPrivacyTest {
protected:
    // The desktop's calendar store after the user agreed to calendar access in an earlier run, for
    // `openConnections` once the app has run for a moment.
    std::shared_ptr<EdsCalendarProvider> desktopStoreWithConsent() {
        dir.write(QStringLiteral("calendar-access.json"), R"({"events": true})");
        return std::make_shared<EdsCalendarProvider>(dir.path());
    }
    void openConnections(std::shared_ptr<EdsCalendarProvider> desktopStore) {
        VovCoordinatorDependencies services = dependencies();
        services.calendar = std::move(desktopStore);
        services.permissions = permissions;
        coordinator = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
        open();
        connections();
    }
    void typeToken(const QString& token) {
        auto* field = find<QLineEdit>("canvasTokenField");
        field->clear();
        QTest::keyClicks(field, token);
        settle();
    }
    void waitForCanvas() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !state().canvasSyncing; }, 10000)) << "never ended";
        ASSERT_TRUE(QTest::qWaitFor([this] { return coordinator->isCanvasSyncRunning() == false; }, 5000));
        settle();
    }
    QString text(const QString& name) const { return find<QLabel>(name)->text(); }
    bool isOn(const QString& name) const { return find<ToggleSwitch>(name)->isOn(); }

    CanvasServer canvas;
};

TEST_F(ConnectionsPageTest, OnlyANonBlankTokenEnablesConnectAndTheFieldIsMasked) {
    makeWith([](VovSettings& s) { s.canvasBaseURL = ""; });
    open();
    connections();
    EXPECT_TRUE(shown("canvasNotConnectedPill"));
    EXPECT_FALSE(shown("canvasConnectedRows"));
    EXPECT_FALSE(shown("canvasSyncNowButton"));
    EXPECT_EQ(find<QLineEdit>("canvasTokenField")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(enabled("canvasConnectButton"));

    struct Case {
        QString token;
        bool connectable;
    };
    // Pasted text may bring line breaks; the address field stays empty throughout.
    const Case cases[] = {{"   ", false}, {" \n\t\r\n ", false}, {"x", true}, {"  k  ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        state().canvasToken = c.token;
        state().notify();
        EXPECT_EQ(enabled("canvasConnectButton"), c.connectable);
    }
    // Typing goes to the window's state, and the button follows each key.
    typeToken(" ");
    EXPECT_FALSE(enabled("canvasConnectButton"));
    QTest::keyClicks(find<QLineEdit>("canvasTokenField"), "t");
    EXPECT_EQ(state().canvasToken, " t");
    EXPECT_TRUE(enabled("canvasConnectButton"));
    QTest::keyClicks(find<QLineEdit>("canvasURLField"), "https://x.example.edu");
    EXPECT_EQ(state().canvasBaseURL, "https://x.example.edu");
}

TEST_F(ConnectionsPageTest, AConnectShowsTheResultAndTheConnectedLayout) {
    canvas.delayMs = 400;
    makeWith();
    open();
    connections();
    find<QLineEdit>("canvasURLField")->clear();
    QTest::keyClicks(find<QLineEdit>("canvasURLField"), canvas.url());
    typeToken("secret-canvas-token");
    press("canvasConnectButton");

    // While it runs, the button is disabled and the fields are not.
    ASSERT_TRUE(state().canvasSyncing);
    EXPECT_FALSE(enabled("canvasConnectButton"));
    EXPECT_TRUE(enabled("canvasURLField"));
    EXPECT_TRUE(enabled("canvasTokenField"));
    waitForCanvas();
    ASSERT_TRUE(QTest::qWaitFor([this] { return state().hasCanvasToken; }, 5000));
    settle();

    EXPECT_TRUE(shown("canvasConnectedPill"));
    EXPECT_FALSE(shown("canvasConnectForm"));
    EXPECT_EQ(text("canvasMessage"), "synced 1 courses, 1 deadlines");
    EXPECT_TRUE(shown("canvasMessage"));
    EXPECT_EQ(text("canvasLastSync"), "ok");
    EXPECT_TRUE(find<QLineEdit>("canvasTokenField")->text().isEmpty()) << "emptied after the connect";
    EXPECT_TRUE(isOn("canvasSyncToggle"));
}

TEST_F(ConnectionsPageTest, WhileASyncRunsOnlyTheButtonsAreDisabled) {
    canvas.delayMs = 400;
    makeWith([&](VovSettings& s) {
        s.canvasBaseURL = canvas.url();
        s.canvasSyncEnabled = false;
    });
    storeCanvasToken();
    open();
    connections();
    EXPECT_EQ(text("canvasLastSync"), "never synced");
    EXPECT_FALSE(shown("canvasMessage"));

    // "Sync now" with the sync off turns it on.
    press("canvasSyncNowButton");
    ASSERT_TRUE(state().canvasSyncing);
    EXPECT_EQ(find<QPushButton>("canvasSyncNowButton")->text(), "Syncing\u2026");
    for (const char* name : {"canvasSyncNowButton", "canvasDisconnectButton"})
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : {"canvasSyncToggle", "canvasRemindersToggle"})
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_TRUE(isOn("canvasSyncToggle"));
    waitForCanvas();
    EXPECT_EQ(find<QPushButton>("canvasSyncNowButton")->text(), "Sync now");
    EXPECT_TRUE(enabled("canvasSyncNowButton"));
    EXPECT_EQ(text("canvasLastSync"), "ok");
}

TEST_F(ConnectionsPageTest, TheMessageShowsInBothLayoutsAboveTheCaptionAsPlainText) {
    makeWith();
    open();
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        state().hasCanvasToken = connected;
        state().canvasMessage = "<b>Invalid access token.</b>";
        state().notify();
        connections();
        auto* message = find<KitLabel>("canvasMessage");
        ASSERT_TRUE(shown("canvasMessage"));
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        // The caption is the section's last row.
        auto* section = view().findChild<SettingsSection*>("canvasSection");
        QLayoutItem* last = section->rows()->itemAt(section->rows()->count() - 1);
        ASSERT_TRUE(last && last->widget());
        EXPECT_LT(message->geometry().bottom(), last->widget()->geometry().top());
        state().canvasMessage.clear();
        state().notify();
        EXPECT_FALSE(shown("canvasMessage"));
    }
}

TEST_F(ConnectionsPageTest, TogglesWriteOneFlagAndStartNoSync) {
    makeWith([&](VovSettings& s) {
        s.canvasBaseURL = canvas.url();
        s.canvasSyncEnabled = false;
        s.canvasDeadlineRemindersEnabled = true;
    });
    storeCanvasToken();
    open();
    connections();
    press("canvasSyncToggle");
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_TRUE(isOn("canvasSyncToggle"));
    press("canvasRemindersToggle");
    EXPECT_FALSE(stored().canvasDeadlineRemindersEnabled);
    EXPECT_FALSE(isOn("canvasRemindersToggle"));
    QTest::qWait(50);
    EXPECT_EQ(canvas.server.requestCount(), 0);
    EXPECT_FALSE(state().canvasSyncing);
}

TEST_F(ConnectionsPageTest, DisconnectThenConnectLeavesDeadlineRemindersOff) {
    makeWith([&](VovSettings& s) {
        s.canvasBaseURL = canvas.url();
        s.canvasSyncEnabled = true;
        s.canvasDeadlineRemindersEnabled = true;
    });
    storeCanvasToken();
    open();
    connections();
    press("canvasDisconnectButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().hasCanvasToken; }, 5000));
    settle();
    EXPECT_TRUE(shown("canvasConnectForm"));
    EXPECT_FALSE(stored().canvasSyncEnabled);

    typeToken("new-token");
    press("canvasConnectButton");
    waitForCanvas();
    ASSERT_TRUE(QTest::qWaitFor([this] { return state().hasCanvasToken; }, 5000));
    settle();
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_FALSE(stored().canvasDeadlineRemindersEnabled);
    EXPECT_TRUE(isOn("canvasSyncToggle"));
    EXPECT_FALSE(isOn("canvasRemindersToggle"));
}

// ---- calendar, reminders, screen access ----

TEST_F(ConnectionsPageTest, NotAskedAndRefusedLookAlikeAndGrantedShowsTheSwitch) {
    struct Case {
        PermissionState state;
        bool granted;
    };
    const Case cases[] = {{PermissionState::notRequested, false},
                          {PermissionState::denied, false},
                          {PermissionState::granted, true}};
    makeWith();
    open();
    connections();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        calendarStore->access[CalendarEntity::events] = c.state;
        calendarStore->access[CalendarEntity::reminders] = c.state;
        reopen(SettingsCategory::connections);
        for (const QString prefix : {"calendar", "reminders"}) {
            EXPECT_EQ(shown(prefix + "AllowedPill"), c.granted);
            EXPECT_EQ(shown(prefix + "NotAllowedPill"), !c.granted);
            EXPECT_EQ(shown(prefix + "AllowButton"), !c.granted);
            EXPECT_EQ(shown(prefix + "ManageButton"), c.granted);
            EXPECT_EQ(shown(prefix + "SyncToggle"), c.granted);
        }
    }
}

// The desktop's calendar store with no session bus to reach it by (the unit wrapper has none), after
// the user agreed to calendar access in an earlier run: the consent alone is not shown as allowed.
TEST_F(ConnectionsPageTest, AnUnreachableStoreIsNotAllowedDespiteAnEarlierConsent) {
    auto desktopStore = desktopStoreWithConsent();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return desktopStore->authorizationStatus(CalendarEntity::events) == PermissionState::denied; },
        5000));
    openConnections(desktopStore);
    EXPECT_TRUE(shown("calendarNotAllowedPill"));
    EXPECT_FALSE(shown("calendarAllowedPill"));
    EXPECT_FALSE(shown("calendarSyncToggle"));
    EXPECT_TRUE(shown("calendarAllowButton"));
}

// A consent given in an earlier run and a calendar service whose start never completes: until the
// store answers, the row says it is being checked, and neither access nor withdrawing it is shown.
TEST_F(ConnectionsPageTest, AnEarlierConsentIsShownAsBeingCheckedUntilTheStoreAnswers) {
    StalledCalendarBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    auto desktopStore = desktopStoreWithConsent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.startBegun(); }, 10000)) << "the store was never asked";
    openConnections(desktopStore);
    QTest::qWait(1000);
    EXPECT_TRUE(shown("calendarCheckingPill"));
    EXPECT_FALSE(shown("calendarAllowedPill"));
    EXPECT_FALSE(shown("calendarManageButton")) << "Withdraw access";
    EXPECT_FALSE(shown("calendarSyncToggle"));
    EXPECT_FALSE(shown("calendarNotAllowedPill"));
    EXPECT_FALSE(shown("calendarAllowButton"));
    EXPECT_TRUE(shown("remindersNotAllowedPill")) << "never agreed to";
    EXPECT_FALSE(shown("remindersCheckingPill"));
}

TEST_F(ConnectionsPageTest, AllowWithdrawAndAllowAgain) {
    calendarStore->access[CalendarEntity::events] = PermissionState::notRequested;
    makeWith([](VovSettings& s) { s.calendarSyncEnabled = true; });
    open();
    connections();
    press("calendarAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("calendarAllowedPill"); }, 2000));
    EXPECT_EQ(calendarStore->accessRequests, QList<CalendarEntity>{CalendarEntity::events});
    EXPECT_TRUE(shown("calendarSyncToggle"));
    EXPECT_TRUE(find<ToggleSwitch>("calendarSyncToggle")->isOn());
    EXPECT_EQ(find<QPushButton>("calendarManageButton")->text(), "Withdraw access");

    // Withdrawn, the switch goes and the stored flag stays.
    press("calendarManageButton");
    EXPECT_EQ(calendarStore->withdrawals, QList<CalendarEntity>{CalendarEntity::events});
    EXPECT_TRUE(shown("calendarNotAllowedPill"));
    EXPECT_FALSE(shown("calendarSyncToggle"));
    EXPECT_TRUE(stored().calendarSyncEnabled);
    EXPECT_TRUE(shown("remindersAllowedPill")) << "the other kind keeps its access";

    // Taken back elsewhere, it shows at the next opening of the page.
    calendarStore->access[CalendarEntity::reminders] = PermissionState::denied;
    reopen(SettingsCategory::connections);
    EXPECT_FALSE(shown("remindersSyncToggle"));

    press("calendarAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("calendarAllowedPill"); }, 2000));
    EXPECT_TRUE(shown("calendarSyncToggle"));
    // The switch writes its flag only.
    press("remindersAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("remindersSyncToggle"); }, 2000));
    press("remindersSyncToggle");
    EXPECT_TRUE(stored().remindersSyncEnabled);
    EXPECT_EQ(calendarStore->reminderFetches, 0);
}

TEST_F(ConnectionsPageTest, ScreenAccessHasNoSwitchAndAsksThroughTheCoordinator) {
    permissions->grantOnRequest = true;
    makeWith();
    open();
    connections();
    EXPECT_EQ(find<QWidget>("screenAccessSection")->findChildren<ToggleSwitch*>().size(), 0);
    EXPECT_TRUE(shown("screenNotAllowedPill"));
    EXPECT_TRUE(shown("screenManageButton"));
    press("screenManageButton");
    EXPECT_EQ(permissions->settingsOpened, 1);
    press("screenAllowButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return shown("screenAllowedPill"); }, 2000));
    EXPECT_EQ(permissions->requests, 1);
    EXPECT_TRUE(stored().screenCaptureRequestedBefore);
    EXPECT_FALSE(shown("screenAllowButton"));
    EXPECT_TRUE(shown("screenManageButton")) << "in every state where the desktop has a page";
}

TEST_F(ConnectionsPageTest, OnX11ScreenAccessIsAllowedWithNothingToManage) {
    VovCoordinatorDependencies services = dependencies();
    services.permissions = std::make_shared<X11PermissionService>();
    coordinator = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
    open();
    connections();
    EXPECT_TRUE(shown("screenAllowedPill"));
    EXPECT_FALSE(shown("screenAllowButton"));
    EXPECT_FALSE(shown("screenManageButton"));
}

} // namespace
} // namespace wobblefen::test
