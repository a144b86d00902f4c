// The Account page signed in and signed out with the sync on, and the Advanced page with data
// sources, drawn whole in the settings window at its opening size in the light and the dark theme.
// Fails on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the
// pictures for a look.
#include "AccountAdvancedFixture.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

namespace wobblefen::test {
namespace {

int colourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

using AccountAdvancedRender = AccountAdvancedTest;

TEST_F(AccountAdvancedRender, DrawsAccountAndAdvancedInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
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
        view().setSelectedCategory(SettingsCategory::appearance);
        view().setSelectedCategory(shot.category);
        // The account check and the diagnostics build come back before the picture.
        QTest::qWait(150);
        settle();
        auto* form = qobject_cast<QScrollArea*>(view().currentPage());
        ASSERT_TRUE(form);
        QScrollBar* bar = form->verticalScrollBar();
        bar->setValue(bar->maximum() * shot.scroll / 4);
        settle();
        const QImage image = render(*root);
        ASSERT_EQ(image.size(), QSize(780, 580));
        EXPECT_GT(colourCount(image), 60) << "an empty render";
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(
                QDir(folder).filePath(QStringLiteral("settings-%1-%2.png").arg(shot.name, theme))));
        }
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : signedIn)
            shoot(shot, appearance == Appearance::Dark ? "dark" : "light");
    }
    runTask(coordinator->signOutAccount());
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        ThemeEnvironment::setAppearance(root, appearance);
        shoot({"account-signed-out", SettingsCategory::account, 0},
              appearance == Appearance::Dark ? "dark" : "light");
    }
}

} // namespace
} // namespace wobblefen::test
