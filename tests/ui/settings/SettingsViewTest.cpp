// The settings window's view: its sidebar and fresh pages, loading the stored settings once per
// run, following the companion choices, and the excluded-apps list.
#include "SettingsViewFixture.h"
#include "support/LoopbackHttpServer.h"

#include "ui/settings/AppearanceSettingsPage.h"
#include "ui/settings/CompanionSettingsPage.h"
#include "ui/settings/SelectableCard.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>

namespace wobblefen::test {
namespace {

TEST_F(SettingsViewTest, SixCategoriesAndTheLastPageComesBackAfterClosing) {
    SettingsView& settings = open();
    QListWidget* sidebar = settings.sidebar();
    QStringList rows;
    for (int i = 0; i < sidebar->count(); ++i)
        rows << sidebar->item(i)->text();
    EXPECT_EQ(rows, QStringList({"Appearance", "Companion", "Connections", "Memory & Privacy", "Account",
                                 "Advanced"}));
    EXPECT_GE(sidebar->width(), SettingsView::kSidebarMinWidth);
    EXPECT_LE(sidebar->width(), SettingsView::kSidebarMaxWidth);
    // The first opening shows Appearance.
    EXPECT_EQ(settings.selectedCategory(), SettingsCategory::appearance);
    ASSERT_TRUE(page<AppearanceSettingsPage>());

    sidebar->setCurrentRow(1);
    settle();
    EXPECT_EQ(settings.selectedCategory(), SettingsCategory::companion);
    ASSERT_TRUE(page<CompanionSettingsPage>());
    // The last category shows its own page.
    sidebar->setCurrentRow(5);
    settle();
    EXPECT_EQ(settings.currentPage()->objectName(), "advancedPage");

    // Closed and opened again: the same view on the page last selected.
    sidebar->setCurrentRow(1);
    settle();
    window->mainWindow()->close();
    open(false);
    EXPECT_EQ(&view(), &settings);
    EXPECT_EQ(settings.selectedCategory(), SettingsCategory::companion);
}

TEST_F(SettingsViewTest, AReselectedPageStartsFreshWhileTheWindowKeepsItsValues) {
    SettingsView& settings = open();
    settings.setSelectedCategory(SettingsCategory::companion);
    QPointer<CompanionSettingsPage> first = page<CompanionSettingsPage>();
    ASSERT_TRUE(first);
    press("editMemeLibraryButton");
    ASSERT_TRUE(first->showMemeEditor());
    QPointer<QDialog> editor = first->memeEditor();
    // The Canvas status line belongs to the window.
    settings.connectCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().canvasSyncing; }, 5000));
    const QString message = state().canvasMessage;
    EXPECT_FALSE(message.isEmpty());

    settings.setSelectedCategory(SettingsCategory::appearance);
    settings.setSelectedCategory(SettingsCategory::companion);
    settle();
    EXPECT_FALSE(first) << "the old page is deleted";
    EXPECT_FALSE(editor) << "its sheet went with it";
    CompanionSettingsPage* second = page<CompanionSettingsPage>();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->showMemeEditor());
    EXPECT_EQ(state().canvasMessage, message);
}

TEST_F(SettingsViewTest, ANewPageFadesInUnlessMotionIsReduced) {
    reduceMotion = false;
    SettingsView& settings = open();
    settings.setSelectedCategory(SettingsCategory::companion);
    QWidget* shown = settings.currentPage();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_LT(fade->opacity(), 0.5);
    // Faded in, the page draws without the effect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->graphicsEffect(); }, 2000));

    ThemeEnvironment::setReduceMotion(window->mainWindow(), true);
    settings.setSelectedCategory(SettingsCategory::appearance);
    EXPECT_FALSE(settings.currentPage()->graphicsEffect());
}

TEST_F(SettingsViewTest, LoadingNormalisesTheMascotAndLeavesTheRecordAsItIs) {
    struct Case {
        const char* mascot;
        const char* scheme;
        const char* shownMascot;
        const char* shownScheme;
    };
    const Case cases[] = {
        {"tarvo", "brown", "mouse", "brown"},        // the former kind shows as the mouse
        {"tarvo", "pink", "mouse", "original"},      // with a scheme only the axolotl has
        {"crab", "white", "mouse", "white"},         // any other text too
        {"axolotl", "sparkly", "axolotl", "golden"}, // an unknown scheme: the axolotl's first
        {"axolotl", "blue", "axolotl", "blue"},
        {"meme", "pink", "meme", "original"}, // the meme kind uses the mouse's schemes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mascot) + "/" + c.scheme);
        TearDown();
        makeCoordinator([&](VovSettings& s) {
            s.mascot = c.mascot;
            s.mascotColorScheme = c.scheme;
        });
        const QByteArray before = dir.read("settings.json");
        open();
        EXPECT_EQ(state().mascotID, c.shownMascot);
        EXPECT_EQ(state().colorSchemeID, c.shownScheme);
        EXPECT_EQ(dir.read("settings.json"), before);
    }
}

TEST_F(SettingsViewTest, LoadingFillsTheWindowOnceAndReplacesEarlierEdits) {
    makeCoordinator([](VovSettings& s) {
        s.roles = {AssistantRole::tutor};
        s.companionPersona = CompanionPersona::judgmentalAnimal;
        s.excludedBundleIDs = {"org.keepassxc.KeePassXC", "bitwarden"};
        s.canvasBaseURL = "https://school.example.edu";
    });
    secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount, "stored-token");
    heldSecrets->held = true;
    SettingsView& settings = open(false);
    settle();
    // Before loading: the first opening's values; an edit made now does not survive the load.
    EXPECT_FALSE(state().hydrated);
    EXPECT_EQ(state().roles, QSet<AssistantRole>{AssistantRole::accountabilityPartner});
    state().excludedText = "typed too early";
    heldSecrets->held = false;
    waitForHydration();
    EXPECT_EQ(state().roles, QSet<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(state().persona, CompanionPersona::judgmentalAnimal);
    EXPECT_EQ(state().excludedText, "org.keepassxc.KeePassXC\nbitwarden");
    EXPECT_EQ(state().canvasBaseURL, "https://school.example.edu");
    EXPECT_TRUE(state().hasCanvasToken);
    EXPECT_TRUE(state().canvasToken.isEmpty()) << "the stored token is never shown";

    // Shown again later: nothing is loaded again.
    state().excludedText = "edited";
    window->mainWindow()->close();
    open(false);
    settle();
    EXPECT_FALSE(settings.isHydrating());
    EXPECT_EQ(state().excludedText, "edited");
}

TEST_F(SettingsViewTest, PersonaAndMascotChangedElsewhereShowButNothingElseDoes) {
    SettingsView& settings = open();
    settings.setSelectedCategory(SettingsCategory::companion);
    const QString excluded = state().excludedText;
    const QSet<AssistantRole> roles = state().roles;
    // As a confirmed proposal of the companion changes the settings.
    coordinator->updateSettings([](VovSettings& s) {
        s.companionPersona = CompanionPersona::devotedPet;
        s.mascot = "axolotl";
        s.mascotColorScheme = "pink";
        s.excludedBundleIDs = {"com.example.elsewhere"};
        s.roles = {};
        s.canvasBaseURL = "https://elsewhere.example.edu";
    });
    settle();
    EXPECT_EQ(state().persona, CompanionPersona::devotedPet);
    EXPECT_EQ(state().mascotID, "axolotl");
    EXPECT_EQ(state().colorSchemeID, "pink");
    EXPECT_TRUE(find<SelectableCard>("personaCard_devotedPet")->isSelected());
    EXPECT_EQ(state().excludedText, excluded);
    EXPECT_EQ(state().roles, roles);
    EXPECT_NE(state().canvasBaseURL, "https://elsewhere.example.edu");
}

// ---- Canvas ----

class SettingsCanvasTest : public SettingsViewTest {
protected:
    void connectAndWait() {
        view().connectCanvas();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !state().canvasSyncing; }, 10000)) << "never ended";
        settle();
    }
    std::optional<QString> keyringToken() const {
        return secrets->item(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount);
    }
};

TEST_F(SettingsCanvasTest, AnEmptyURLStoresTheDefaultAndNoTokenSaysSo) {
    makeCoordinator([](VovSettings& s) { s.canvasBaseURL = ""; });
    open();
    state().canvasBaseURL.clear();
    connectAndWait();
    EXPECT_EQ(stored().canvasBaseURL, VovSettings::defaultCanvasBaseURL());
    EXPECT_TRUE(stored().canvasSyncEnabled);
    EXPECT_EQ(state().canvasMessage, "no Canvas token — paste one above first");
    EXPECT_FALSE(state().hasCanvasToken);
    EXPECT_FALSE(state().canvasSyncing);
    EXPECT_EQ(state().canvasBaseURL, "") << "the field stays empty";
}

TEST_F(SettingsCanvasTest, TheTokenIsStoredAndTheFieldEmptiedWhateverTheOutcome) {
    open();
    // The sync fails: the address may not receive the token (it never reaches the network).
    state().canvasBaseURL = "http://canvas.example.edu";
    state().canvasToken = "secret-canvas-token";
    connectAndWait();
    EXPECT_EQ(keyringToken(), QString("secret-canvas-token"));
    EXPECT_FALSE(state().canvasMessage.isEmpty());
    EXPECT_FALSE(state().canvasMessage.contains("secret-canvas-token"));
    EXPECT_TRUE(state().canvasToken.isEmpty());
    EXPECT_EQ(state().canvasBaseURL, "http://canvas.example.edu");
    EXPECT_EQ(stored().canvasBaseURL, "http://canvas.example.edu");
}

TEST_F(SettingsCanvasTest, AFailedSyncSentTheTokenStoredBeforeIt) {
    LoopbackHttpServer canvas;
    canvas.setHandler([](const RecordedRequest&) { return ScriptedResponse::withBody(404, "missing"); });
    open();
    state().canvasBaseURL = canvas.url().toString();
    state().canvasToken = "secret-canvas-token";
    connectAndWait();
    ASSERT_GE(canvas.requestCount(), 1);
    EXPECT_EQ(canvas.requests().first().header("Authorization"), QByteArray("Bearer secret-canvas-token"));
    EXPECT_EQ(keyringToken(), QString("secret-canvas-token"));
    EXPECT_FALSE(state().canvasMessage.isEmpty());
    EXPECT_FALSE(state().canvasMessage.contains("secret-canvas-token"));
    EXPECT_TRUE(state().canvasToken.isEmpty());
}

TEST_F(SettingsCanvasTest, ASecondConnectWhileOneRunsDoesNothing) {
    open();
    // An address the token may not go to: no sync reaches the network.
    state().canvasBaseURL = "http://canvas.example.edu";
    state().canvasToken = "first";
    QSignalSpy writes(&coordinator->settings(), &SettingsStore::changed);
    view().connectCanvas();
    ASSERT_TRUE(state().canvasSyncing);
    state().canvasToken = "second";
    view().connectCanvas();
    EXPECT_EQ(writes.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().canvasSyncing; }, 10000));
    settle();
    EXPECT_EQ(keyringToken(), QString("first"));
}

TEST_F(SettingsCanvasTest, AnAddressThatMayNotReceiveTheTokenIsNamedAsTheReason) {
    open();
    state().canvasBaseURL = "http://canvas.school.example.edu";
    state().canvasToken = "kept-safe";
    connectAndWait();
    EXPECT_EQ(state().canvasMessage,
              "canvasBaseURL must be an https:// URL (plain http is accepted only for localhost)");
    EXPECT_EQ(keyringToken(), QString("kept-safe"));
    EXPECT_TRUE(state().canvasToken.isEmpty());
}

TEST_F(SettingsCanvasTest, DisconnectTurnsBothSwitchesOffAndRemovesTheTokenButKeepsTheURL) {
    makeCoordinator([](VovSettings& s) {
        s.canvasBaseURL = "https://school.example.edu";
        s.canvasSyncEnabled = true;
        s.canvasDeadlineRemindersEnabled = true;
    });
    secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount, "stored");
    open();
    ASSERT_TRUE(state().hasCanvasToken);
    state().canvasMessage = "synced 2 courses, 5 deadlines";
    view().disconnectCanvas();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().hasCanvasToken; }, 10000));
    settle();
    EXPECT_FALSE(stored().canvasSyncEnabled);
    EXPECT_FALSE(stored().canvasDeadlineRemindersEnabled);
    EXPECT_FALSE(keyringToken());
    EXPECT_EQ(stored().canvasBaseURL, "https://school.example.edu");
    EXPECT_EQ(state().canvasBaseURL, "https://school.example.edu");
    EXPECT_TRUE(state().canvasMessage.isEmpty());
}

TEST_F(SettingsViewTest, ExcludedAppsAreStoredTrimmedInOrderWithRepeats) {
    struct Case {
        const char* text;
        QStringList ids;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n  \n\t\n", {}},
        {"com.a\ncom.b", {"com.a", "com.b"}},
        {"  com.a  \n\n\tcom.b\t \ncom.a\n", {"com.a", "com.b", "com.a"}},
        {"org.keepassxc.KeePassXC", {"org.keepassxc.KeePassXC"}},
    };
    SettingsView& settings = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        state().excludedText = c.text;
        settings.saveExcludedApps();
        EXPECT_EQ(stored().excludedBundleIDs, c.ids);
        EXPECT_EQ(coordinator->settingsSnapshot().excludedBundleIDs, c.ids);
        // The text keeps the user's spacing.
        EXPECT_EQ(state().excludedText, c.text);
    }
}

} // namespace
} // namespace wobblefen::test
