// The status menu offscreen: its items from launch on, the states its variable items show, its
// actions, the pet's right-click menu standing in for a missing tray, the look-at-screen request
// and the check for updates.
#include "ShellFixture.h"

#include "chat/ChatService.h"
#include "support/FakeModelServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/OpenedUrls.h"
#include "support/ShownAsWritten.h"
#include "ui/chat/ChatPanel.h"
#include "ui/pet/MenuContainerView.h"
#include "ui/pet/RurezWindow.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// Titles in order, "-" for a separator.
QStringList titles(const QMenu& menu) {
    QStringList shown;
    for (const QAction* action : menu.actions())
        shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return shown;
}

QStringList checkedModes(const QMenu& menu) {
    QStringList checked;
    for (const QAction* action : menu.findChild<QMenu*>(QStringLiteral("statusModeMenu"))->actions()) {
        if (action->isChecked())
            checked << action->objectName();
    }
    return checked;
}

QMessageBox* openAlert(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    }
    return nullptr;
}

class StatusMenuTest : public ShellTest {
protected:
    QMenu& menu() { return *delegate->statusMenu(); }
    QAction* item(const QString& name) { return menu().findChild<QAction*>(name); }
    void trigger(const QString& name) {
        QAction* action = item(name);
        ASSERT_TRUE(action) << name.toStdString();
        action->trigger();
        settle();
    }
};

const QStringList kFullMenu{
    QStringLiteral("Open Chat"),
    QStringLiteral("Look at My Screen"),
    QStringLiteral("Open Settings…"),
    QStringLiteral("Run Setup Assistant…"),
    QStringLiteral("-"),
    QStringLiteral("Mode: Open-ended"),
    QStringLiteral("Pause Observation"),
    QStringLiteral("Pause for 1 Hour"),
    QStringLiteral("-"),
    QStringLiteral("Minimize Rurez"),
    QStringLiteral("-"),
    QStringLiteral("Check for Updates…"),
    QStringLiteral("-"),
    QStringLiteral("Quit Wobblefen"),
};

} // namespace

TEST_F(StatusMenuTest, FromLaunchTheTrayIconHasTheFullMenuAndThePetsMenuStandsInForAMissingTray) {
    launch();
    ASSERT_TRUE(delegate->statusItem());
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
    EXPECT_EQ(titles(menu()), kFullMenu);
    EXPECT_EQ(item(QStringLiteral("statusOpenChat"))->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_K));
    EXPECT_EQ(item(QStringLiteral("statusLookAtScreen"))->shortcut(),
              QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_L));
    EXPECT_EQ(item(QStringLiteral("statusOpenSettings"))->shortcut(),
              QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_Comma));
    // The hints the menu shows name the key as the desktop and the setup do.
    EXPECT_EQ(item(QStringLiteral("statusOpenChat"))->shortcut().toString(QKeySequence::NativeText),
              QStringLiteral("Super+Shift+K"));
    EXPECT_EQ(item(QStringLiteral("statusLookAtScreen"))->shortcut().toString(QKeySequence::NativeText),
              QStringLiteral("Super+Shift+L"));
    EXPECT_EQ(checkedModes(menu()), QStringList{QStringLiteral("statusMode_openEnded")});
    auto* timer = delegate->findChild<QTimer*>(QStringLiteral("statusMenuTimer"));
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60'000);

    // Offscreen there is no tray: the pet's right-click menu carries the same items.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    std::unique_ptr<QMenu> petMenu(delegate->container()->makeContextMenu());
    EXPECT_EQ(titles(*petMenu), kFullMenu);
}

TEST_F(StatusMenuTest, CtrlQQuitsFromEveryWindowOfTheApp) {
    // The application's Quit as main makes it.
    QAction quit(QStringLiteral("Quit Wobblefen"));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit.setShortcutContext(Qt::ApplicationShortcut);
    QSignalSpy quits(&quit, &QAction::triggered);
    quitAction = &quit;
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.memeModeEnabled = true;
    };
    launch();
    delegate->passThrough = true;
    const auto pressCtrlQ = [&](QWidget* window) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        settle();
    };

    // The pet never takes the focus by itself; as the active window it still answers.
    QApplication::setActiveWindow(&window());
    pressCtrlQ(&window());
    EXPECT_EQ(quits.count(), 1) << "the pet";

    // With the pet away, each window answers on its own.
    delegate->hidePet();
    delegate->showMainWindow();
    QWidget* settings = delegate->settingsWindow()->mainWindow();
    pressCtrlQ(settings);
    EXPECT_EQ(quits.count(), 2) << "the settings window";

    // A sheet over the settings window, which it blocks.
    auto* view = qobject_cast<SettingsView*>(delegate->settingsWindow()->mainWindow()->settingsView());
    ASSERT_TRUE(view);
    view->setSelectedCategory(SettingsCategory::companion);
    settle();
    auto* edit = view->findChild<QAbstractButton*>(QStringLiteral("editMemeLibraryButton"));
    ASSERT_TRUE(edit);
    edit->click();
    settle();
    auto* editor = view->findChild<QDialog*>(QStringLiteral("memeEditorSheet"));
    ASSERT_TRUE(editor);
    editor->activateWindow();
    pressCtrlQ(editor);
    EXPECT_EQ(quits.count(), 3) << "the meme library sheet";
    editor->reject();
    settings->close();
    settle();

    delegate->showChatOverlay();
    ChatPanel* panel = delegate->chatPanel()->panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));
    panel->activateWindow();
    pressCtrlQ(panel);
    EXPECT_EQ(quits.count(), 4) << "the chat panel";
}

TEST_F(StatusMenuTest, TheVariableItemsFollowEachAction) {
    launch();
    // Exactly one mode is checked, the one chosen; an unknown mode does nothing.
    trigger(QStringLiteral("statusMode_doNotDisturb"));
    EXPECT_EQ(delegate->coordinator()->settings().settings().mode, CoachMode::doNotDisturb);
    EXPECT_EQ(checkedModes(menu()), QStringList{QStringLiteral("statusMode_doNotDisturb")});
    EXPECT_EQ(item(QStringLiteral("statusModeItem"))->text(), QStringLiteral("Mode: Do Not Disturb"));
    delegate->menuSetMode(QStringLiteral("napping"));
    EXPECT_EQ(delegate->coordinator()->settings().settings().mode, CoachMode::doNotDisturb);

    // Pause or resume, never both.
    trigger(QStringLiteral("statusPause"));
    EXPECT_TRUE(delegate->coordinator()->settings().settings().pausedIndefinitely);
    EXPECT_TRUE(item(QStringLiteral("statusResume")));
    EXPECT_FALSE(item(QStringLiteral("statusPause")));
    EXPECT_FALSE(item(QStringLiteral("statusPauseHour")));
    trigger(QStringLiteral("statusResume"));
    EXPECT_FALSE(delegate->coordinator()->isPaused());

    // An hour's pause shows "Resume" until the poll after the hour and the next rebuild.
    trigger(QStringLiteral("statusPauseHour"));
    EXPECT_EQ(delegate->coordinator()->settings().settings().pausedUntil, clock->now().addSecs(3600));
    EXPECT_TRUE(item(QStringLiteral("statusResume")));
    clock->advance(3600);
    delegate->coordinator()->refresh();
    delegate->rebuildStatusMenu();
    EXPECT_TRUE(item(QStringLiteral("statusPause")));
    EXPECT_FALSE(item(QStringLiteral("statusResume")));

    // Minimize hides the pet and the chat; the item then reads "Show Rurez".
    trigger(QStringLiteral("statusToggleRurez"));
    EXPECT_TRUE(delegate->isPetMinimized());
    EXPECT_EQ(delegate->dismissals, 1);
    EXPECT_EQ(item(QStringLiteral("statusToggleRurez"))->text(), QStringLiteral("Show Rurez"));
    trigger(QStringLiteral("statusToggleRurez"));
    EXPECT_FALSE(delegate->isPetMinimized());
    EXPECT_EQ(item(QStringLiteral("statusToggleRurez"))->text(), QStringLiteral("Minimize Rurez"));

    // "Open Chat" only ever opens.
    trigger(QStringLiteral("statusOpenChat"));
    trigger(QStringLiteral("statusOpenChat"));
    EXPECT_EQ(delegate->shows, 2);
    EXPECT_EQ(delegate->toggles, 0);
}

TEST_F(StatusMenuTest, AModeChosenBeforeARestartIsTheOneTheMenusShowFromLaunchOn) {
    launch();
    trigger(QStringLiteral("statusMode_focus"));
    ASSERT_EQ(delegate->coordinator()->settings().settings().mode, CoachMode::focus);
    delegate.reset(); // quit
    settle();
    ASSERT_TRUE(dir.read(QStringLiteral("settings.json")).contains("\"mode\": \"focus\""));

    // Started again over the same data folder, and looked at before anything else runs.
    beforeLaunch = nullptr;
    delegate = std::make_unique<RecordingDelegate>(dependencies());
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->statusMenu() != nullptr; }, 2000));
    std::unique_ptr<QMenu> petMenu(delegate->container()->makeContextMenu());
    for (QMenu* shown : {delegate->statusMenu(), petMenu.get()}) {
        const auto* modeItem = shown->findChild<QMenu*>(QStringLiteral("statusModeMenu"));
        ASSERT_TRUE(modeItem) << shown->objectName().toStdString();
        EXPECT_EQ(modeItem->title(), QStringLiteral("Mode: Focus")) << shown->objectName().toStdString();
        EXPECT_EQ(checkedModes(*shown), QStringList{QStringLiteral("statusMode_focus")});
    }
}

TEST_F(StatusMenuTest, AModeTheCompanionSetsShowsAtTheNextRebuild) {
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.dailyBriefingEnabled = false;
    };
    launch();
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(
        SseTranscript()
            .text(QStringLiteral("Take twenty.\n```rurez-actions\n{\"actions\":[{\"type\":"
                                 "\"set_temporary_mode\",\"mode\":\"relaxing\",\"minutes\":20}]}"
                                 "\n```"))
            .done());
    ChatService& chat = delegate->coordinator()->chat();
    chat.submit(QStringLiteral("I need a break"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.isBusy(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isBusy(); }, 8000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate->coordinator()->settings().settings().mode == CoachMode::relaxing; }, 2000));

    delegate->rebuildStatusMenu(); // what the minute's timer runs
    EXPECT_EQ(item(QStringLiteral("statusModeItem"))->text(), QStringLiteral("Mode: Relaxing"));
    EXPECT_EQ(checkedModes(menu()), QStringList{QStringLiteral("statusMode_relaxing")});
}

TEST_F(StatusMenuTest, TheMinutesRebuildKeepsAnUnchangedMenuAndReplacesAChangedOne) {
    launch();
    // What the minute's timer runs.
    QMenu* built = delegate->statusMenu();
    delegate->rebuildStatusMenu();
    EXPECT_EQ(delegate->statusMenu(), built);

    // A pause for an hour that runs out changes the menu without any action of the user.
    trigger(QStringLiteral("statusPauseHour"));
    built = delegate->statusMenu();
    clock->advance(3600);
    delegate->coordinator()->refresh();
    delegate->rebuildStatusMenu();
    EXPECT_NE(delegate->statusMenu(), built);
    EXPECT_TRUE(item(QStringLiteral("statusPause")));
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
}

TEST_F(StatusMenuTest, LookingAtTheScreenWhileAReplyStreamsOpensTheChatAndSendsNothing) {
    capturer = std::make_shared<FakeScreenCapturer>();
    beforeLaunch = [](VovSettings& s) {
        s.hasCompletedOnboarding = true;
        s.dailyBriefingEnabled = false;
    };
    launch();
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(SseTranscript().text(QStringLiteral("Hel")).pause(800).text(QStringLiteral("lo")).done());
    ChatService& chat = delegate->coordinator()->chat();
    chat.submit(QStringLiteral("hi"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.isStreaming(); }, 4000));

    trigger(QStringLiteral("statusLookAtScreen"));
    EXPECT_EQ(delegate->shows, 1);
    EXPECT_TRUE(capturer->calls().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isBusy(); }, 8000));

    // Once the reply is done, the same item asks about a fresh screenshot.
    trigger(QStringLiteral("statusLookAtScreen"));
    EXPECT_EQ(delegate->shows, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return capturer->calls().size() == 1; }, 4000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isBusy(); }, 8000));
}

TEST_F(StatusMenuTest, CheckingForUpdatesOnlyOffersTheDownloadPage) {
    // Without a feed the check says so.
    dir.write(QStringLiteral("market.json"), QByteArrayLiteral("{\"appcastUrl\": \"\"}"));
    environment = Environment{{QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("market.json"))}};
    launch();
    trigger(QStringLiteral("statusCheckForUpdates"));
    ASSERT_TRUE(QTest::qWaitFor([] { return openAlert(QStringLiteral("updateAlert")); }, 4000));
    EXPECT_EQ(openAlert(QStringLiteral("updateAlert"))->informativeText(),
              QStringLiteral("This build has no update feed."));
    openAlert(QStringLiteral("updateAlert"))->close();
    settle();
}

TEST_F(StatusMenuTest, ANewerReleaseOpensItsDownloadPageAndNothingElse) {
    LoopbackHttpServer feed;
    feed.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::withBody(
            200,
            "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:u=\"https://updates.example.org/ns\"><channel>"
            "<item><enclosure url=\"https://example.org/w.tar\" u:version=\"99.0\" "
            "u:shortVersionString=\"99.0\"/></item></channel></rss>",
            "application/rss+xml");
    });
    const QJsonObject market{{QStringLiteral("appcastUrl"), feed.url(QStringLiteral("/appcast.xml")).toString()},
                             {QStringLiteral("downloadUrl"), QStringLiteral("https://example.org/download")}};
    dir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
    environment = Environment{{QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("market.json"))}};
    launch();
    OpenedUrls opened;
    trigger(QStringLiteral("statusCheckForUpdates"));
    ASSERT_TRUE(QTest::qWaitFor([] { return openAlert(QStringLiteral("updateAlert")); }, 4000));
    QMessageBox* alert = openAlert(QStringLiteral("updateAlert"));
    EXPECT_EQ(alert->text(), QStringLiteral("Wobblefen 99.0 is available."));
    EXPECT_TRUE(opened.urls().isEmpty()) << "nothing opens before the user asks";
    auto* open = alert->findChild<QAbstractButton*>(QStringLiteral("openDownloadPageButton"));
    ASSERT_TRUE(open);
    open->click();
    settle();
    EXPECT_EQ(opened.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/download"))});
    EXPECT_EQ(feed.requestCount(), 1);
}

// The update feed's server writes the version the alert names, and the error that names it: both
// show as written, markup and all.
TEST_F(StatusMenuTest, TheUpdateFeedsWordsShowAsWritten) {
    LoopbackHttpServer feed;
    feed.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::withBody(
            200,
            "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:u=\"https://updates.example.org/ns\"><channel>"
            "<item><enclosure url=\"https://example.org/w.tar\" u:version=\"99.0\" u:shortVersionString=\""
            "&lt;h1&gt;x&lt;/h1&gt;&lt;a "
            "href=&quot;https://example.test/&quot;&gt;\"/></item></channel></rss>",
            "application/rss+xml");
    });
    const struct {
        const char* path;
        QString downloadUrl;
    } paths[] = {
        {"the version of a newer release", QStringLiteral("https://example.org/download")},
        {"the error that names it", QString()},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        QJsonObject market{
            {QStringLiteral("appcastUrl"), feed.url(QStringLiteral("/appcast.xml")).toString()}};
        if (!p.downloadUrl.isEmpty())
            market.insert(QStringLiteral("downloadUrl"), p.downloadUrl);
        dir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
        environment =
            Environment{{QStringLiteral("MARKET_CONFIG_PATH"), dir.file(QStringLiteral("market.json"))}};
        launch();
        trigger(QStringLiteral("statusCheckForUpdates"));
        ASSERT_TRUE(QTest::qWaitFor([] { return openAlert(QStringLiteral("updateAlert")); }, 4000));
        QMessageBox* alert = openAlert(QStringLiteral("updateAlert"));
        const ShownPlaces places = placesShowing(alert, outsideMarkup());
        EXPECT_FALSE(places.asWritten.isEmpty());
        EXPECT_EQ(places.garbled, QStringList());
        alert->close();
        settle();
        delegate.reset();
        settle();
    }
}
