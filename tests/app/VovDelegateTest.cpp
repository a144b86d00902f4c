#include "ShellFixture.h"

#include "app/SystemServices.h"

#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "memes/MemeLibrary.h"
#include "support/RunTask.h"
#include "support/FakeModelServer.h"
#include "ui/chat/ChatPanel.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/pet/MenuContainerView.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QImage>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The pet window at launch: 180 by 190, 40 points in from the top-right corner of the free area.
QRect launchFrame() {
    const QRect v = available();
    return {v.x() + v.width() - 220, v.y() + 40, 180, 190};
}

QTimer* pollTimer(VovCoordinator& coordinator) {
    for (QTimer* timer : coordinator.findChildren<QTimer*>()) {
        if (timer->interval() == VovCoordinator::kPollIntervalMs)
            return timer;
    }
    return nullptr;
}

} // namespace

TEST_F(ShellTest, LaunchShowsThePetInTheTopRightCornerAndStartsTheCoordinator) {
    launch();

    ASSERT_NE(delegate->coordinator(), nullptr);
    EXPECT_EQ(delegate->coordinator()->dataDirectory(), dir.path());
    QTimer* poll = pollTimer(*delegate->coordinator());
    ASSERT_NE(poll, nullptr);
    EXPECT_TRUE(poll->isActive());

    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().geometry(), launchFrame());
    EXPECT_TRUE(window().windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint |
                                                 Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(rurez().geometry(), QRect(0, 0, 180, 160));
    EXPECT_EQ(caption().geometry(), QRect(0, 162, 180, 26));
    EXPECT_FALSE(caption().isVisible());
    // A compositor is there: no shape.
    EXPECT_FALSE(window().isShapedByAlpha());
    // The default settings: the original mouse.
    EXPECT_EQ(rurez().sprite().id, QStringLiteral("mouse.original"));
    // Onboarding was done: no setup window.
    EXPECT_EQ(delegate->setupWindow(), nullptr);
}

TEST_F(ShellTest, ActivityAndCheckInsShowOnTheMascotWithTheirSounds) {
    struct Case {
        const char* name;
        bool memeMode;
        std::function<void(VovDelegate&)> event;
        RurezState state;
        QString caption;
        QStringList sounds;
    };
    const auto thinking = [](VovDelegate& d) { d.onActivityChange(true, false); };
    const auto done = [](VovDelegate& d) { d.onActivityChange(false, true); };
    const auto failed = [](VovDelegate& d) { d.onActivityChange(false, false); };
    const auto checkIn = [](VovDelegate& d) {
        d.coordinator()->onInterventionFired(QStringLiteral("Essay due at 5"));
    };
    const QStringList none;
    const Case cases[] = {
        {"a turn starts", false, thinking, RurezState::responding(), QStringLiteral("thinking…"), none},
        {"a turn ends",
         false,
         done,
         RurezState::done(QString()),
         QStringLiteral("done ✓"),
         {QStringLiteral("Purr")}},
        {"a turn ends in meme mode", true, done, RurezState::idle(), QString(), none},
        {"a turn fails", false, failed, RurezState::idle(), QString(), none},
        {"a check-in fires",
         false,
         checkIn,
         RurezState::notify(QStringLiteral("reminder")),
         QStringLiteral("reminder — click me to reply"),
         {QStringLiteral("Glass")}},
        {"a check-in in meme mode",
         true,
         checkIn,
         RurezState::notify(QStringLiteral("reminder")),
         QStringLiteral("reminder — click me to reply"),
         {QStringLiteral("Glass")}},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updateSettings([&](VovSettings& s) { s.memeModeEnabled = c.memeMode; });
        delegate->onActivityChange(true, false); // whatever was shown before
        sounds->played.clear();
        c.event(*delegate);
        EXPECT_EQ(rurez().state(), c.state);
        EXPECT_EQ(shownCaption(), c.caption);
        EXPECT_EQ(sounds->played, c.sounds);
    }
}

TEST_F(ShellTest, ACheckInDuringATurnGivesWayToTheTurnsEnd) {
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.memeModeEnabled = false;
    };
    launch();
    delegate->onActivityChange(true, false);
    delegate->coordinator()->onInterventionFired(QStringLiteral("Take a break"));
    EXPECT_EQ(shownCaption(), QStringLiteral("reminder — click me to reply"));
    delegate->onActivityChange(false, true);
    EXPECT_EQ(rurez().state(), RurezState::done(QString()));
    EXPECT_EQ(shownCaption(), QStringLiteral("done ✓"));
}

TEST_F(ShellTest, AChatTurnReachesTheMascotThroughTheChatService) {
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.memeModeEnabled = false;
    };
    launch();
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(SseTranscript().text(QStringLiteral("Hello there")).pause(300).done());

    delegate->coordinator()->chat().submit(QStringLiteral("hi"), false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return rurez().state() == RurezState::responding(); }, 4000));
    EXPECT_EQ(shownCaption(), QStringLiteral("thinking…"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !delegate->coordinator()->chat().isBusy(); }, 8000));
    EXPECT_EQ(rurez().state(), RurezState::done(QString()));
    EXPECT_EQ(shownCaption(), QStringLiteral("done ✓"));
    EXPECT_EQ(sounds->played, QStringList{QStringLiteral("Purr")});
}

TEST_F(ShellTest, AMessageTypedInThePanelGetsAStreamedReply) {
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.memeModeEnabled = false;
        s.dailyBriefingEnabled = false; // the only request is the typed message's
    };
    launch();
    delegate->passThrough = true;
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(SseTranscript().text(QStringLiteral("Hello from the panel")).done());

    delegate->showChatOverlay();
    ChatPanel* panel = delegate->chatPanel()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));
    auto* editor = panel->findChild<QPlainTextEdit*>(QStringLiteral("chatTextEditor"));
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("hi there"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& messages = delegate->coordinator()->history().messages();
            return !messages.isEmpty() && messages.last().text == QStringLiteral("Hello from the panel");
        },
        8000));
    EXPECT_EQ(delegate->coordinator()->history().messages().at(0).text, QStringLiteral("hi there"));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ShellTest, OpeningTheChatDeliversTheDailyBriefingOncePerDay) {
    launch();
    delegate->passThrough = true;
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(SseTranscript().text(QStringLiteral("Good morning.")).done());

    delegate->showChatOverlay();
    const auto briefings = [&] {
        int count = 0;
        for (const ChatMessage& message : delegate->coordinator()->history().messages())
            count += message.text == QStringLiteral("Good morning.");
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return briefings() == 1; }, 8000));
    delegate->dismissChatOverlay();
    QTest::qWait(500);
    delegate->showChatOverlay();
    QTest::qWait(300);
    EXPECT_EQ(briefings(), 1);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ShellTest, TheCoordinatorsChatRequestOpensTheChat) {
    launch();
    delegate->coordinator()->onOpenChatRequested();
    EXPECT_EQ(delegate->shows, 1);
}

// ---- settings ----

TEST_F(ShellTest, MascotSettingsMapToTheSpriteShown) {
    struct Case {
        QString mascot, scheme, spriteID;
    };
    const Case cases[] = {
        {QStringLiteral("tarvo"), QStringLiteral("original"), QStringLiteral("mouse.original")},
        {QStringLiteral("unicorn"), QStringLiteral("brown"), QStringLiteral("mouse.brown")},
        {QStringLiteral("axolotl"), QStringLiteral("blue"), QStringLiteral("axolotl.blue")},
        {QStringLiteral("axolotl"), QStringLiteral("no-such-scheme"), QStringLiteral("axolotl.golden")},
        {QStringLiteral("meme"), QStringLiteral("white"), QStringLiteral("mouse.white")},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mascot.toStdString() + " " + c.scheme.toStdString());
        updateSettings([&](VovSettings& s) {
            s.mascot = c.mascot;
            s.mascotColorScheme = c.scheme;
        });
        EXPECT_EQ(rurez().sprite().id, c.spriteID);
    }
}

TEST_F(ShellTest, InMemeModeTheMascotFollowsTheMemesInItsSlots) {
    launch();
    updateSettings([](VovSettings& s) { s.mascot = QStringLiteral("meme"); });
    EXPECT_TRUE(delegate->isFollowingMascotMemes());

    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    const QString source = dir.path() + QStringLiteral("/cat.png");
    ASSERT_TRUE(image.save(source));
    MemeLibrary& library = delegate->coordinator()->memeLibrary();
    const MemeLibrary::ImportResult imported =
        test::runTask(library.importImages({source}, std::nullopt, QStringLiteral("my-memes")));
    ASSERT_EQ(imported.imported.size(), 1);
    test::runTask(library.setMascotMeme(MemeMascotSlot::default_, imported.imported.first(),
                                        QStringLiteral("my-memes")));
    // The library's change reaches the mascot without waiting for the periodic check.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rurez().defaultMeme() && rurez().defaultMeme()->id == imported.imported.first(); }, 2000));

    updateSettings([](VovSettings& s) { s.mascot = QStringLiteral("mouse"); });
    EXPECT_FALSE(delegate->isFollowingMascotMemes());
    EXPECT_FALSE(rurez().defaultMeme());
    EXPECT_FALSE(rurez().sleepingMeme());
}

TEST_F(ShellTest, TheChatPanelAndTheSettingsWindowOpenFromTheShell) {
    launch();
    delegate->passThrough = true;
    delegate->toggleChatOverlay();
    ASSERT_TRUE(delegate->chatPanel());
    ChatPanel* panel = delegate->chatPanel()->panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));
    // The same panel each time.
    delegate->dismissChatOverlay();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 3000));
    delegate->showChatOverlay();
    EXPECT_EQ(delegate->chatPanel()->panel(), panel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));

    delegate->showMainWindow();
    ASSERT_TRUE(delegate->settingsWindow() && delegate->settingsWindow()->mainWindow());
    EXPECT_TRUE(delegate->settingsWindow()->mainWindow()->isVisible());
    updateSettings([](VovSettings& s) { s.themePreference = QStringLiteral("dark"); });
    EXPECT_EQ(delegate->themePreference(), ThemePreference::Dark);
}

TEST_F(ShellTest, TheRealSetupAssistantShowsAtFirstLaunchAndSkippingEndsOnboarding) {
    beforeLaunch = [](VovSettings& s) { s.hasCompletedOnboarding = false; };
    delegate = std::make_unique<RecordingDelegate>([this] {
        VovDelegateDependencies deps = dependencies();
        deps.makeSetupView = setupViewFactory();
        return deps;
    }());
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_TRUE(delegate->setupWindow());
    EXPECT_TRUE(delegate->setupWindow()->isVisible());
    auto* skip = delegate->setupWindow()->findChild<QAbstractButton*>(QStringLiteral("setupSkipButton"));
    ASSERT_TRUE(skip);
    skip->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->setupWindow()->isVisible(); }, 2000));
    EXPECT_TRUE(delegate->coordinator()->settings().settings().hasCompletedOnboarding);
    EXPECT_EQ(delegate->shows, 0) << "skipping opens no chat";
}

TEST_F(ShellTest, StartChattingAtTheEndOfSetupClosesItAndOpensTheChatPanel) {
    beforeLaunch = [](VovSettings& s) { s.hasCompletedOnboarding = false; };
    delegate = std::make_unique<RecordingDelegate>([this] {
        VovDelegateDependencies deps = dependencies();
        deps.makeSetupView = setupViewFactory();
        return deps;
    }());
    delegate->passThrough = true;
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_TRUE(delegate->setupWindow());
    auto* next = delegate->setupWindow()->findChild<QAbstractButton*>(QStringLiteral("setupPrimaryButton"));
    ASSERT_TRUE(next);
    // Welcome, roles, persona, account and permissions lead to the done step.
    for (int step = 0; step < 5; ++step) {
        next->click();
        settle();
    }
    EXPECT_EQ(next->text(), QStringLiteral("Start chatting"));
    next->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate->setupWindow()->isVisible(); }, 2000));
    EXPECT_TRUE(delegate->coordinator()->settings().settings().hasCompletedOnboarding);
    EXPECT_EQ(delegate->shows, 1);
    ASSERT_TRUE(delegate->chatPanel());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->chatPanel()->panel()->isVisible(); }, 2000));
}

TEST_F(ShellTest, EachSettingsGroupIsAppliedOnlyWhenItsOwnValueChanges) {
    launch();
    // Marks made by hand stay until their own setting changes.
    rurez().setSprite(MascotSprite::axolotl());
    window().move(window().pos() + QPoint(-100, 50));
    const QRect moved = window().geometry();

    updateSettings([](VovSettings& s) { s.themePreference = QStringLiteral("dark"); });
    EXPECT_EQ(rurez().sprite().id, QStringLiteral("axolotl"));
    EXPECT_EQ(window().geometry(), moved);
    EXPECT_EQ(delegate->themePreference(), ThemePreference::Dark);

    updateSettings([](VovSettings& s) { s.mascotColorScheme = QStringLiteral("brown"); });
    EXPECT_EQ(rurez().sprite().id, QStringLiteral("mouse.brown"));
    EXPECT_EQ(window().geometry(), moved);
}

TEST_F(ShellTest, SizeScaleIsClampedInTheViewAndTheWindow) {
    struct Case {
        double stored, applied;
        QSize window;
    };
    const Case cases[] = {{3.0, 2.0, {360, 380}}, {0.1, 0.5, {90, 95}}, {1.5, 1.5, {270, 285}}};
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        updateSettings([&](VovSettings& s) { s.mascotSizeScale = c.stored; });
        EXPECT_DOUBLE_EQ(rurez().sizeScale(), c.applied);
        EXPECT_EQ(window().size(), c.window);
        EXPECT_TRUE(available().contains(window().geometry()));
        EXPECT_EQ(rurez().geometry(), QRect(0, 0, c.window.width(), c.window.height() - 30));
    }
}

// "Light" picked on the settings' Appearance page while the desktop is dark: once the settings are
// published again, the chat panel and both windows are light; "System" lets them follow it again.
TEST_F(ShellTest, ThemePickedInSettingsReachesThePanelAndBothWindows) {
    desktopLook = std::make_shared<FakeDesktopLook>();
    desktopLook->setColorScheme(DesktopLook::ColorScheme::PreferDark);
    launch();
    delegate->passThrough = true;
    delegate->showChatOverlay();
    delegate->showSetupAssistant();
    delegate->showMainWindow();
    ChatPanel* panel = delegate->chatPanel()->panel();
    QWidget* settings = delegate->settingsWindow()->mainWindow();
    ASSERT_TRUE(panel && settings && delegate->setupWindow());
    const auto appearances = [&] {
        return QList<Appearance>{ThemeEnvironment::appearance(panel), ThemeEnvironment::appearance(settings),
                                 ThemeEnvironment::appearance(delegate->setupWindow())};
    };
    // Both windows follow the dark desktop (the panel keeps the default palette's look).
    EXPECT_EQ(appearances().mid(1), QList<Appearance>(2, Appearance::Dark));

    const auto pick = [&](const char* name) {
        auto* segment = settings->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(segment) << name;
        QTest::mouseClick(segment, Qt::LeftButton, {}, segment->rect().center());
        settle();
    };
    pick("themePicker_light");
    EXPECT_EQ(delegate->coordinator()->settingsSnapshot().themePreference, "light");
    EXPECT_EQ(appearances(), QList<Appearance>(3, Appearance::Light));
    pick("themePicker_system");
    EXPECT_EQ(ThemeEnvironment::appearance(settings), Appearance::Dark);
    EXPECT_EQ(ThemeEnvironment::appearance(delegate->setupWindow()), Appearance::Dark);
}

TEST_F(ShellTest, ThemePreferenceReachesTheSetupWindowButNeverThePet) {
    beforeLaunch = [](VovSettings& s) { s.themePreference = QStringLiteral("dark"); };
    launch();
    ASSERT_NE(delegate->setupWindow(), nullptr);
    EXPECT_EQ(ThemeEnvironment::appearance(delegate->setupWindow()), Appearance::Dark);
    updateSettings([](VovSettings& s) { s.themePreference = QStringLiteral("light"); });
    EXPECT_EQ(ThemeEnvironment::appearance(delegate->setupWindow()), Appearance::Light);
    updateSettings([](VovSettings& s) { s.themePreference = QStringLiteral("no-such-theme"); });
    EXPECT_EQ(delegate->themePreference(), ThemePreference::System);
    EXPECT_EQ(ThemeEnvironment::appearance(delegate->setupWindow()), delegate->theme().systemAppearance());
}

// ---- setup ----

TEST_F(ShellTest, SetupShowsUntilOnboardingIsDoneAndComesBackAsTheSameWindow) {
    beforeLaunch = {};
    launch();
    QWidget* setup = delegate->setupWindow();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Wobblefen Setup"));
    EXPECT_EQ(setup->size(), QSize(560, 640));
    EXPECT_NE(setup->findChild<QLabel*>(QStringLiteral("setupView")), nullptr);

    skipSetup();
    EXPECT_FALSE(setup->isVisible());
    EXPECT_EQ(delegate->shows, 0);
    delegate->showSetupAssistant();
    EXPECT_EQ(delegate->setupWindow(), setup);
    EXPECT_TRUE(setup->isVisible());

    finishSetup();
    EXPECT_FALSE(setup->isVisible());
    EXPECT_EQ(delegate->shows, 1);
}

// ---- clicks ----

TEST_F(ShellTest, ASingleClickTogglesTheChatAfterTheDoubleClickDelay) {
    launch();
    ASSERT_LE(VovDelegate::singleClickDelayMs(), 280);
    QElapsedTimer elapsed;
    elapsed.start();
    delegate->handleRurezClicked(1);
    EXPECT_TRUE(delegate->hasPendingChatToggle());
    EXPECT_EQ(delegate->toggles, 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->toggles == 1; }, 2000));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_FALSE(delegate->hasPendingChatToggle());
}

TEST_F(ShellTest, ADoubleClickPetsAndNeverTogglesTheChat) {
    launch();
    delegate->handleRurezClicked(1);
    delegate->handleRurezClicked(2);
    EXPECT_FALSE(delegate->hasPendingChatToggle());
    EXPECT_EQ(rurez().hearts().size(), 3);
    QTest::qWait(400);
    EXPECT_EQ(delegate->toggles, 0);
}

TEST_F(ShellTest, ClickingTheReminderClearsItAndOpensTheChat) {
    launch();
    delegate->coordinator()->onInterventionFired(QStringLiteral("Essay due"));
    delegate->handleRurezClicked(1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->toggles == 1; }, 2000));
    EXPECT_EQ(rurez().state(), RurezState::idle());
    EXPECT_EQ(shownCaption(), QString());
}

TEST_F(ShellTest, PettingKeepsAResponseGoingButClearsDone) {
    launch();
    delegate->onActivityChange(true, false);
    delegate->petRurez();
    EXPECT_EQ(rurez().state(), RurezState::responding());
    EXPECT_EQ(shownCaption(), QStringLiteral("thinking…"));

    updateSettings([](VovSettings& s) { s.memeModeEnabled = false; });
    delegate->onActivityChange(false, true);
    delegate->petRurez();
    EXPECT_EQ(rurez().state(), RurezState::idle());
    EXPECT_EQ(shownCaption(), QString());
}

TEST_F(ShellTest, ClicksOnAShownMemeDismissItFirst) {
    launch();
    const MemeAnimation meme({QImage(8, 8, QImage::Format_ARGB32)}, {0.1});
    rurez().showMeme(meme, 4.5);
    delegate->handleRurezClicked(1);
    EXPECT_FALSE(rurez().isShowingMeme());
    EXPECT_FALSE(delegate->hasPendingChatToggle());
    QTest::qWait(350);
    EXPECT_EQ(delegate->toggles, 0);

    rurez().showMeme(meme, 4.5);
    delegate->handleRurezClicked(2);
    EXPECT_FALSE(rurez().isShowingMeme());
    EXPECT_EQ(rurez().hearts().size(), 3);
}

// ---- sleep, moves, hiding ----

TEST_F(ShellTest, SleepGrowsTheWindowAroundItsCentreKeptOnScreen) {
    launch();
    const QRect v = available();
    // Away from the edges: the same centre.
    window().move(v.center() - QPoint(90, 95));
    const QPoint centre = window().geometry().center();
    delegate->resizeForSleep(1);
    EXPECT_EQ(window().size(), QSize(250, 330));
    EXPECT_LE((window().geometry().center() - centre).manhattanLength(), 1);
    delegate->resizeForSleep(0);
    EXPECT_EQ(window().size(), QSize(180, 190));
    EXPECT_LE((window().geometry().center() - centre).manhattanLength(), 1);

    // In the corner where it starts: moved down to the top of the free area.
    window().setGeometry(launchFrame());
    delegate->resizeForSleep(1);
    EXPECT_EQ(window().geometry(), QRect(v.x() + v.width() - 255, v.y(), 250, 330));
    EXPECT_EQ(delegate->preDockFrame(), window().geometry());
    EXPECT_EQ(rurez().geometry(), QRect(0, 0, 250, 300));
    EXPECT_EQ(caption().geometry(), QRect(0, 302, 250, 26));
    EXPECT_DOUBLE_EQ(delegate->lastSleepAmount(), 1);
}

TEST_F(ShellTest, DozingOffAndWakingBringThePetBackToTheSameFrame) {
    launch();
    // The sleep amount eases on a little every frame, through odd sizes as much as even ones.
    const auto dozeAndWake = [this] {
        for (int i = 1; i <= 90; ++i)
            delegate->resizeForSleep(i / 90.0);
        for (int i = 89; i >= 0; --i)
            delegate->resizeForSleep(i / 90.0);
    };
    const QRect v = available();
    window().move(v.center() - QPoint(90, 95));
    const QRect awake = window().geometry();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        dozeAndWake();
        EXPECT_EQ(window().geometry(), awake) << "after cycle " << cycle;
    }

    // In the corner where it starts, the first sleep pushes it down from the top edge; from there
    // on it stays put.
    window().setGeometry(launchFrame());
    dozeAndWake();
    const QRect settled = window().geometry();
    EXPECT_EQ(settled.size(), QSize(180, 190));
    for (int cycle = 2; cycle <= 3; ++cycle) {
        dozeAndWake();
        EXPECT_EQ(window().geometry(), settled) << "after cycle " << cycle;
    }
}

TEST_F(ShellTest, OnlyMovesByOthersCountAsMovement) {
    launch();
    delegate->resizeForSleep(1);
    delegate->resizeForSleep(0);
    EXPECT_EQ(rurez().movementUntil(), 0) << "the pet's own resizing moved it";
    window().move(window().pos() + QPoint(-30, 10));
    EXPECT_GT(rurez().movementUntil(), 0);
}

TEST_F(ShellTest, DraggingMovesTheWindowByTheDeltasAndRemembersWhereItEnded) {
    launch();
    MenuContainerView& container = *delegate->container();
    const QPoint start = window().pos();
    container.onDragBegan();
    EXPECT_TRUE(rurez().isDragging());
    container.onDragMoved(QPointF(-12, 7));
    container.onDragMoved(QPointF(-3, 1));
    container.onDragEnded();
    EXPECT_EQ(window().pos(), start + QPoint(-15, 8));
    EXPECT_FALSE(rurez().isDragging());
    EXPECT_EQ(delegate->preDockFrame(), window().geometry());
}

TEST_F(ShellTest, MinimizeHidesThePetAndAReopenShowsIt) {
    launch();
    QSignalSpy changes(delegate.get(), &VovDelegate::petMinimizedChanged);
    delegate->container()->onMinimize();
    delegate->container()->onMinimize();
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(delegate->isPetMinimized());
    EXPECT_EQ(delegate->dismissals, 1);
    EXPECT_EQ(changes.count(), 1);

    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(delegate->isPetMinimized());
    EXPECT_EQ(delegate->shows, 0) << "reopening shows the pet, not the chat";
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ShellTest, ThePetRendersItsFigureAndCaption) {
    launch();
    delegate->coordinator()->onInterventionFired(QStringLiteral("Essay due"));
    QTest::qWait(50);
    const QImage shot = window().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        shot.save(folder + QStringLiteral("/pet-window.png"));
    const auto opaqueIn = [&shot](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                count += qAlpha(shot.pixel(x, y)) > 128;
        }
        return count;
    };
    EXPECT_GT(opaqueIn(QRect(0, 0, 180, 160)), 500) << "no figure";
    EXPECT_GT(opaqueIn(QRect(0, 162, 180, 26)), 50) << "no caption";
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0) << "the window has a background";
}

TEST_F(ShellTest, LeavingTheMemeMascotClearsBothMemeSlots) {
    launch();
    const RurezView::SlotMeme meme{QStringLiteral("cat.gif"),
                                   MemeAnimation({QImage(8, 8, QImage::Format_ARGB32)}, {0.1})};
    updateSettings([](VovSettings& s) { s.mascot = QStringLiteral("meme"); });
    QTest::qWait(100); // the library's (empty) slots are read first
    rurez().setDefaultMeme(meme);
    rurez().setSleepingMeme(meme);

    updateSettings([](VovSettings& s) { s.mascot = QStringLiteral("axolotl"); });
    EXPECT_FALSE(rurez().defaultMeme().has_value());
    EXPECT_FALSE(rurez().sleepingMeme().has_value());
}
