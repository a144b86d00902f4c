// The setup assistant's frame and steps, offscreen over the real settings, calendar and account
// stores in a temp data folder.
#include "SetupFixture.h"

#include "support/BackendServer.h"
#include "support/OpenedUrls.h"
#include "support/TestBrowser.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/SelectableCard.h"
#include "ui/setup/SetupAccountStep.h"
#include "ui/setup/SetupDoneStep.h"
#include "ui/setup/SetupPermissionsStep.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>

namespace wobblefen::test {
namespace {

QSet<QString> storedRoles(const QJsonObject& file) {
    QSet<QString> roles;
    for (const QJsonValue& role : file.value(QStringLiteral("roles")).toArray())
        roles.insert(role.toString());
    return roles;
}

using SetupAssistant = SetupFixture;

TEST_F(SetupAssistant, NavigationBarFollowsTheSteps) {
    makeView();
    EXPECT_EQ(view->step(), Step::welcome);
    EXPECT_TRUE(shown("setupSkipButton"));
    EXPECT_FALSE(shown("setupBackButton"));
    EXPECT_FALSE(shown("setupStepCounter"));
    EXPECT_EQ(primaryText(), "Get started");
    EXPECT_EQ(find("setupSkipButton")->text(), "Skip setup");

    const QStringList counters{"STEP 2 OF 6", "STEP 3 OF 6", "STEP 4 OF 6", "STEP 5 OF 6"};
    for (const QString& counter : counters) {
        press("setupPrimaryButton");
        SCOPED_TRACE(counter.toStdString());
        EXPECT_EQ(find<StampLabel>("setupStepCounter")->text(), counter);
        EXPECT_TRUE(shown("setupStepCounter"));
        EXPECT_TRUE(shown("setupBackButton"));
        EXPECT_FALSE(shown("setupSkipButton"));
        EXPECT_EQ(primaryText(), "Continue");
        EXPECT_TRUE(view->page(view->step())->isVisibleTo(view.get()));
    }
    press("setupPrimaryButton");
    EXPECT_EQ(view->step(), Step::done);
    EXPECT_EQ(primaryText(), "Start chatting");
    EXPECT_FALSE(shown("setupBackButton"));
    EXPECT_FALSE(shown("setupSkipButton"));
    EXPECT_FALSE(shown("setupStepCounter"));

    // Back: permissions to account, and roles to welcome.
    view->setStep(Step::permissions);
    press("setupBackButton");
    EXPECT_EQ(view->step(), Step::account);
    view->setStep(Step::roles);
    press("setupBackButton");
    EXPECT_EQ(view->step(), Step::welcome);
    // Moving between steps writes nothing.
    EXPECT_FALSE(dir.exists(QStringLiteral("settings.json")));
    EXPECT_EQ(finished + skipped, 0);
}

TEST_F(SetupAssistant, SkipAndFinishEachMarkOnboardingThenCallOnlyTheirClosure) {
    makeCoordinator();
    store([](VovSettings& settings) {
        settings.roles = {AssistantRole::accountabilityPartner};
        settings.companionPersona = CompanionPersona::devotedPet;
    });
    makeView();
    press("setupSkipButton");
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(finished, 0);
    QJsonObject file = settingsFile();
    EXPECT_TRUE(file.value("hasCompletedOnboarding").toBool());
    EXPECT_EQ(storedRoles(file), QSet<QString>{"accountabilityPartner"});
    EXPECT_EQ(file.value("companionPersona").toString(), "devotedPet");

    store([](VovSettings& settings) { settings.hasCompletedOnboarding = false; });
    makeView();
    view->setStep(Step::done);
    press("setupPrimaryButton");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(skipped, 1);
    EXPECT_TRUE(settingsFile().value("hasCompletedOnboarding").toBool());
}

TEST_F(SetupAssistant, AViewMadeByAFactoryKeepsItsCoordinator) {
    auto owned = std::make_unique<StoresSetupCoordinator>(dir.path(), calendar, clock);
    QPointer<StoresSetupCoordinator> watch(owned.get());
    auto made = std::make_unique<SetupAssistantView>(
        std::move(owned), [] {}, [] {});
    made->show();
    made->setStep(Step::permissions);
    QCoreApplication::processEvents();
    EXPECT_TRUE(made->isPolling());
    made.reset();
    EXPECT_FALSE(watch);
}

TEST_F(SetupAssistant, AccentComesFromTheSettingsAndFallsBackToCoral) {
    makeCoordinator();
    store([](VovSettings& settings) { settings.accentChoice = "lavender"; });
    makeView();
    EXPECT_EQ(view->accent(), AccentChoice::Lavender);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(find<QWidget>("setupPrimaryButton")),
              AccentChoice::Lavender);
    store([](VovSettings& settings) { settings.accentChoice = "chartreuse"; });
    EXPECT_EQ(view->accent(), AccentChoice::Coral);
}

TEST_F(SetupAssistant, RefreshesWhenShownAndEvery1500MsOnThePermissionsStepOnly) {
    makeView();
    EXPECT_GE(coordinator->refreshes, 1);
    view->setStep(Step::account);
    int before = coordinator->refreshes;
    QTest::qWait(1700);
    EXPECT_EQ(coordinator->refreshes, before);
    EXPECT_FALSE(view->isPolling());

    view->setStep(Step::permissions);
    EXPECT_EQ(coordinator->refreshes, before + 1); // at once
    EXPECT_TRUE(view->isPolling());
    QTest::qWait(1700);
    EXPECT_EQ(coordinator->refreshes, before + 2);

    // Leaving the step, or the window going away, stops it.
    press("setupPrimaryButton");
    EXPECT_FALSE(view->isPolling());
    view->setStep(Step::permissions);
    EXPECT_TRUE(view->isPolling());
    view->hide();
    EXPECT_FALSE(view->isPolling());
    before = coordinator->refreshes;
    QTest::qWait(1700);
    EXPECT_EQ(coordinator->refreshes, before);

    // Shown again where it was left, it refreshes and polls again.
    view->show();
    EXPECT_EQ(view->step(), Step::permissions);
    EXPECT_TRUE(view->isPolling());
}

TEST_F(SetupAssistant, ClosedOnTheAccountStepItReopensThere) {
    makeView();
    view->setStep(Step::account);
    view->close();
    view->show();
    EXPECT_EQ(view->step(), Step::account);
    EXPECT_TRUE(view->page(Step::account)->isVisibleTo(view.get()));
    EXPECT_FALSE(dir.exists(QStringLiteral("settings.json")));
}

TEST_F(SetupAssistant, TheRolesStepSavesTheWholeSetAtEachFlip) {
    makeView();
    view->setStep(Step::roles);
    ToggleSwitch* tutor = find<ToggleSwitch>("roleToggle_tutor");
    ASSERT_TRUE(tutor);
    EXPECT_EQ(view->findChildren<ToggleSwitch*>().size(), 1);
    EXPECT_FALSE(tutor->isOn());
    press("roleToggle_tutor");
    EXPECT_TRUE(tutor->isOn());
    EXPECT_EQ(storedRoles(settingsFile()), QSet<QString>{"tutor"});
    press("roleToggle_tutor");
    EXPECT_FALSE(tutor->isOn());
    EXPECT_TRUE(settingsFile().contains("roles"));
    EXPECT_TRUE(storedRoles(settingsFile()).isEmpty());
}

TEST_F(SetupAssistant, ARoleThatIsNotOfferedIsKept) {
    makeCoordinator();
    store([](VovSettings& settings) { settings.roles = {AssistantRole::accountabilityPartner}; });
    makeView();
    view->setStep(Step::roles);
    press("roleToggle_tutor");
    EXPECT_EQ(storedRoles(settingsFile()), (QSet<QString>{"accountabilityPartner", "tutor"}));
    press("roleToggle_tutor");
    EXPECT_EQ(storedRoles(settingsFile()), QSet<QString>{"accountabilityPartner"});
}

TEST_F(SetupAssistant, APersonaPressSavesAtOnceAndBackKeepsIt) {
    makeView();
    view->setStep(Step::persona);
    EXPECT_EQ(view->findChildren<SelectableCard*>().size(), 6);
    EXPECT_TRUE(find<SelectableCard>("personaCard_classic")->isSelected());
    press("personaCard_doomedCreature");
    EXPECT_EQ(settingsFile().value("companionPersona").toString(), "doomedCreature");
    EXPECT_TRUE(find<SelectableCard>("personaCard_doomedCreature")->isSelected());
    EXPECT_FALSE(find<SelectableCard>("personaCard_classic")->isSelected());
    press("setupBackButton");
    EXPECT_EQ(settingsFile().value("companionPersona").toString(), "doomedCreature");
    EXPECT_EQ(view->persona(), CompanionPersona::doomedCreature);

    // The selected card again saves again and changes nothing shown.
    view->setStep(Step::persona);
    const int saves = coordinator->refreshes;
    press("personaCard_doomedCreature");
    EXPECT_EQ(coordinator->refreshes, saves + 1);
    EXPECT_TRUE(find<SelectableCard>("personaCard_doomedCreature")->isSelected());
}

// Catches what the app opens in the browser.
class BrowserCatcher final : public QObject {
    Q_OBJECT
public:
    BrowserCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~BrowserCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(SetupAssistant, AccountStepSignsInThroughTheBrowserAndOut) {
    BackendServer backend;
    BrowserCatcher browserWindow;
    makeCoordinator(backend.baseUrl());
    makeView();
    view->setStep(Step::account);
    auto* step = static_cast<SetupAccountStep*>(view->page(Step::account));
    EXPECT_FALSE(step->showsSignedIn());
    EXPECT_EQ(step->signInButton()->text(), QString("Sign in\u2026"));

    press("setupSignInButton");
    ASSERT_EQ(browserWindow.opened.size(), 1);
    const QUrl page = browserWindow.opened.first();
    EXPECT_EQ(page.path(), QUrl(backend.baseUrl()).path() + "/auth/signin");
    // A sign-in of its own, never the bare page.
    const QUrlQuery query(page);
    EXPECT_FALSE(query.queryItemValue("state").isEmpty());
    EXPECT_FALSE(query.queryItemValue("code_challenge").isEmpty());
    EXPECT_FALSE(step->showsSignedIn());

    TestBrowser browser;
    const QByteArray handoff = browser.signIn(page).location();
    ASSERT_TRUE(handoff.startsWith("wobblefen://auth"));
    runTask(coordinator->handleAuthHandoff(QString::fromUtf8(handoff)));
    EXPECT_TRUE(step->showsSignedIn());
    EXPECT_EQ(step->accountText()->text(), "Signed in as ada@example.com");
    EXPECT_TRUE(shown("setupSignOutButton"));
    EXPECT_FALSE(shown("setupSignInButton"));

    press("setupSignOutButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !step->showsSignedIn(); }, 5000));
    EXPECT_TRUE(shown("setupSignInButton"));
    EXPECT_FALSE(coordinator->auth().isSignedIn());
}

TEST_F(SetupAssistant, AccountStepWithoutABackendSaysSoAndOpensNothing) {
    // Web addresses, and a bare path as a page without a host would be.
    OpenedUrls opened({QStringLiteral("http"), QStringLiteral("https"), QString()});
    makeCoordinator(QString());
    makeView();
    view->setStep(Step::account);
    auto* step = static_cast<SetupAccountStep*>(view->page(Step::account));
    EXPECT_FALSE(shown("setupSignInMessage"));
    press("setupSignInButton");
    EXPECT_TRUE(opened.urls().isEmpty());
    EXPECT_TRUE(shown("setupSignInMessage"));
    EXPECT_EQ(step->signInMessage()->text(), "No account server is set up for this build.");
    EXPECT_FALSE(step->showsSignedIn());
}

TEST(SetupAccountText, NamesTheAddressOnlyWhenThereIsOne) {
    AuthState state;
    state.accountID = "acct-1";
    EXPECT_EQ(SetupAccountStep::signedInText(state), "Signed in");
    state.email = "a@b.example";
    EXPECT_EQ(SetupAccountStep::signedInText(state), "Signed in as a@b.example");
}

TEST_F(SetupAssistant, TheAccountIsNamedWithinTwoLinesOrPlainlySignedIn) {
    BackendServer backend;
    BrowserCatcher browserWindow;
    makeCoordinator(backend.baseUrl());
    makeView();
    view->setStep(Step::account);
    auto* step = static_cast<SetupAccountStep*>(view->page(Step::account));
    const auto signIn = [&](std::optional<QString> email) {
        backend.provider().setUser(QStringLiteral("subject-") + email.value_or("none"), email);
        coordinator->openSignIn();
        TestBrowser browser;
        runTask(coordinator->handleAuthHandoff(
            QString::fromUtf8(browser.signIn(browserWindow.opened.last()).location())));
    };

    const QString longAddress = "a-very-long-student-address-that-keeps-going-and-going-on@a-rather-long-"
                                "school-district-domain.example.edu";
    signIn(longAddress);
    ASSERT_TRUE(step->showsSignedIn());
    ClampedText* text = step->accountText();
    EXPECT_EQ(text->text(), "Signed in as " + longAddress);
    EXPECT_GT(text->lineCount(text->width()), 2);
    EXPECT_EQ(text->visibleLineCount(), 2);

    runTask(coordinator->signOutAccount());
    signIn(std::nullopt);
    ASSERT_TRUE(step->showsSignedIn());
    EXPECT_EQ(step->accountText()->text(), "Signed in");
    view->setStep(Step::done);
    EXPECT_EQ(static_cast<SetupDoneStep*>(view->page(Step::done))->accountValue()->text(), "Signed in");
}

TEST_F(SetupAssistant, PermissionCardsFollowTheProviderBothWays) {
    makeView();
    view->setStep(Step::permissions);
    auto* step = static_cast<SetupPermissionsStep*>(view->page(Step::permissions));
    EXPECT_FALSE(step->screenStatus()->isGranted());
    EXPECT_EQ(step->screenStatus()->text(), "Not enabled yet");
    EXPECT_TRUE(shown("setupEnableScreenButton"));
    EXPECT_TRUE(shown("setupOpenScreenSettingsButton"));

    coordinator->screenCaptureAnswer = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return step->screenStatus()->isGranted(); }, 1600));
    EXPECT_EQ(step->screenStatus()->text(), "Enabled");
    EXPECT_FALSE(shown("setupEnableScreenButton"));
    EXPECT_TRUE(shown("setupOpenScreenSettingsButton"));

    coordinator->screenCaptureAnswer = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !step->screenStatus()->isGranted(); }, 1600));
    EXPECT_TRUE(shown("setupEnableScreenButton"));

    press("setupEnableScreenButton");
    EXPECT_EQ(coordinator->screenCaptureRequests, 1);
    EXPECT_TRUE(settingsFile().value("screenCaptureRequestedBefore").toBool());
    press("setupOpenScreenSettingsButton");
    EXPECT_EQ(coordinator->screenSettingsOpened, 1);
}

TEST_F(SetupAssistant, OnThisDesktopScreenRecordingIsEnabledWithNothingToOpen) {
    makeCoordinator();
    coordinator->screenCaptureAnswer = true;
    coordinator->hasScreenCaptureSettings = false;
    makeView();
    view->setStep(Step::permissions);
    auto* step = static_cast<SetupPermissionsStep*>(view->page(Step::permissions));
    EXPECT_TRUE(step->screenStatus()->isGranted());
    EXPECT_FALSE(shown("setupEnableScreenButton"));
    EXPECT_FALSE(shown("setupOpenScreenSettingsButton"));
}

TEST_F(SetupAssistant, RequestAsksForTheRowsKindAndTurnsNoSyncOn) {
    makeView();
    view->setStep(Step::permissions);
    auto* step = static_cast<SetupPermissionsStep*>(view->page(Step::permissions));
    EXPECT_FALSE(step->calendarStatus()->isGranted());
    EXPECT_TRUE(shown("setupRequestButton_events"));
    EXPECT_TRUE(shown("setupRequestButton_reminders"));

    press("setupRequestButton_events");
    EXPECT_TRUE(QTest::qWaitFor([&] { return step->calendarStatus()->isGranted(); }, 1000));
    EXPECT_EQ(calendar->accessRequests, QList<CalendarEntity>{CalendarEntity::events});
    EXPECT_FALSE(shown("setupRequestButton_events"));
    EXPECT_TRUE(shown("setupRequestButton_reminders"));

    // A refusal shows nothing new; the button stays for another try.
    calendar->grantsRequests = false;
    press("setupRequestButton_reminders");
    QCoreApplication::processEvents();
    EXPECT_FALSE(step->remindersStatus()->isGranted());
    EXPECT_TRUE(shown("setupRequestButton_reminders"));
    EXPECT_EQ(calendar->accessRequests.size(), 2);

    // A store that allows writing only counts as not granted.
    calendar->access[CalendarEntity::reminders] = PermissionState::denied;
    runTask(coordinator->refresh());
    EXPECT_TRUE(shown("setupRequestButton_reminders"));

    // Access alone writes no settings: both syncs stay off.
    EXPECT_FALSE(dir.exists(QStringLiteral("settings.json")));
    EXPECT_FALSE(coordinator->settingsSnapshot().calendarSyncEnabled);
    EXPECT_FALSE(coordinator->settingsSnapshot().remindersSyncEnabled);
}

// A calendar store that cannot be reached: the step says so, and the row shows the state obtained,
// not granted with its Request kept. Once the store answers again, the note goes.
TEST_F(SetupAssistant, RequestWithTheCalendarStoreUnreachableSaysSo) {
    makeView();
    view->setStep(Step::permissions);
    auto* step = static_cast<SetupPermissionsStep*>(view->page(Step::permissions));
    EXPECT_FALSE(shown("setupCalendarUnreachable"));

    calendar->unreachableStore = QStringLiteral("the calendar store did not answer");
    press("setupRequestButton_events");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("setupCalendarUnreachable"); }, 1000));
    EXPECT_EQ(find<QLabel>("setupCalendarUnreachable")->text(),
              QStringLiteral("Calendar access was not granted: the calendar service could not be reached "
                             "(the calendar store did not answer)."));
    EXPECT_EQ(coordinator->calendarPermission(), PermissionState::denied);
    EXPECT_FALSE(step->calendarStatus()->isGranted());
    EXPECT_TRUE(shown("setupRequestButton_events"));

    calendar->unreachableStore.reset();
    press("setupRequestButton_events");
    ASSERT_TRUE(QTest::qWaitFor([&] { return step->calendarStatus()->isGranted(); }, 1000));
    EXPECT_FALSE(shown("setupCalendarUnreachable"));
    EXPECT_FALSE(shown("setupRequestButton_events"));
}

TEST(SetupRolesRecap, NamesTheRolesInAFixedOrder) {
    const struct {
        QSet<AssistantRole> roles;
        QString recap;
    } cases[] = {
        {{}, QStringLiteral("None \u2014 plain companion")},
        {{AssistantRole::tutor}, "Tutor"},
        {{AssistantRole::accountabilityPartner}, "Accountability partner"},
        {{AssistantRole::tutor, AssistantRole::accountabilityPartner}, "Accountability partner + Tutor"},
        {{AssistantRole::accountabilityPartner, AssistantRole::tutor}, "Accountability partner + Tutor"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(rolesRecap(each.roles), each.recap);
}

TEST_F(SetupAssistant, TheDoneStepRecapsWhatWasSaved) {
    makeCoordinator();
    store([](VovSettings& settings) {
        settings.roles = {AssistantRole::tutor, AssistantRole::accountabilityPartner};
        settings.companionPersona = CompanionPersona::allergicToSincerity;
    });
    makeView();
    view->setStep(Step::done);
    auto* step = static_cast<SetupDoneStep*>(view->page(Step::done));
    EXPECT_EQ(step->rolesValue()->text(), "Accountability partner + Tutor");
    EXPECT_EQ(step->personaValue()->text(), "Supportive (Allergic to Sincerity)");
    EXPECT_EQ(step->accountValue()->text(),
              QStringLiteral("Not signed in \u2014 optional, any time in Settings"));
    EXPECT_EQ(step->screenValue()->text(),
              QStringLiteral("Not enabled \u2014 you can turn it on later in Settings"));

    // A change made elsewhere shows once the coordinator republishes.
    coordinator->screenCaptureAnswer = true;
    store([](VovSettings& settings) { settings.roles.clear(); });
    EXPECT_EQ(step->rolesValue()->text(), QStringLiteral("None \u2014 plain companion"));
    EXPECT_EQ(step->screenValue()->text(), "Enabled");
}

} // namespace
} // namespace wobblefen::test

#include "SetupAssistantTest.moc"
