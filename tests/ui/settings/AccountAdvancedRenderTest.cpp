// The Account page signed in and signed out with the sync on, and after a sign-in that opened no
// page; the Advanced page with data sources, drawn whole in the settings window at its opening size in the
// light and the dark theme. Fails on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also
// saves the pictures for a look.
#include "AccountAdvancedFixture.h"

#include "support/ImageColours.h"
#include "support/NoWebBrowser.h"

namespace wobblefen::test {
namespace {

using AccountAdvancedRender = AccountAdvancedTest;

TEST_F(AccountAdvancedRender, DrawsAccountAndAdvancedInLightAndDark) {
    signIn("subject-render", QStringLiteral("ada.lovelace@example.com"));
    makeCoordinator([](VovSettings& s) {
        s.cloudSyncEnabled = true;
        s.vovDataSources = {
            {QUuid::createUuid(), "notes", "~/notes", true},
            {QUuid::createUuid(), "coursework", "/home/student/Documents/school/2025 spring/coursework",
             false},
        };
    });
    open();
    state().cloudSyncMessage = "everything up to date";
    state().notify();
    MainWindowView* root = window->mainWindow();
    struct Shot {
        const char* name;
        SettingsCategory category;
        int scroll; // how far down the page, in quarters of its scroll range
    };
    const Shot signedIn[] = {
        {"account-signed-in", SettingsCategory::account, 0},
        {"advanced", SettingsCategory::advanced, 0},
        {"advanced-session", SettingsCategory::advanced, 1},
        {"advanced-diagnostics", SettingsCategory::advanced, 3},
        {"advanced-end", SettingsCategory::advanced, 4},
    };
    const auto shoot = [&](const Shot& shot, const char* theme) {
        SCOPED_TRACE(std::string(theme) + " " + shot.name);
        // The account check and the diagnostics build come back before the picture.
        shootPage(shot.category, shot.scroll / 4.0, QStringLiteral("%1-%2").arg(shot.name, theme), 150);
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : signedIn)
            shoot(shot, themeName(appearance));
    }
    runTask(coordinator->signOutAccount());
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ThemeEnvironment::setAppearance(root, appearance);
        shoot({"account-signed-out", SettingsCategory::account, 0}, themeName(appearance));
    }
}

// The Account page after "Sign in…" opened no page: a build without a backend, and a desktop
// without a web browser, where the page's address is shown to copy.
TEST_F(AccountAdvancedRender, DrawsTheSignInThatOpensNoPageInLightAndDark) {
    NoWebBrowser noBrowser;
    const QJsonDocument noServer(QJsonObject{{QStringLiteral("backendBaseUrl"), QString()}});
    const QJsonDocument local(QJsonObject{{QStringLiteral("backendBaseUrl"), backend.baseUrl()}});
    const struct {
        const char* name;
        QByteArray market;
        bool showsAddress;
    } cases[] = {
        {"no-server", noServer.toJson(), false},
        {"no-browser", local.toJson(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        marketDir.write(QStringLiteral("market.json"), c.market);
        makeCoordinator();
        open();
        MainWindowView* root = window->mainWindow();
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            ThemeEnvironment::setAppearance(root, appearance);
            accountPage().signIn();
            settle();
            ASSERT_TRUE(shown("signInMessage"));
            EXPECT_EQ(shown("signInAddress"), c.showsAddress);
            // The address wraps within the page: nothing scrolls sideways.
            const SettingsForm* page = &accountPage();
            EXPECT_LE(page->widget()->width(), page->viewport()->width());
            const QImage image = render(*root);
            EXPECT_GT(colourCount(image, 3), 60) << "an empty render";
            if (const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR"); !folder.isEmpty())
                EXPECT_TRUE(image.save(QDir(folder).filePath(
                    QStringLiteral("settings-account-%1-%2.png").arg(c.name, themeName(appearance)))));
        }
    }
}

} // namespace
} // namespace wobblefen::test
