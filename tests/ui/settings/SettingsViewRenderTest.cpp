// The settings window drawn whole at its opening size, on the Appearance page and on the Companion
// page with the mouse and with the meme mascot, in the light and the dark theme, and the meme sheets
// that page opens. Fails on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also
// saves the pictures for a look.
#include "SettingsViewFixture.h"

#include "support/ImageColours.h"
#include "ui/kit/RevizUvera.h"
#include "ui/memes/community/MemeCommunityBrowserView.h"
#include "ui/memes/community/MemePackSubmissionSheet.h"
#include "ui/settings/CompanionSettingsPage.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/MemoryPrivacySettingsPage.h"

#include <QDialog>
#include <QMessageBox>

namespace wobblefen::test {
namespace {

TEST_F(SettingsViewTest, RendersAppearanceAndCompanionInLightAndDark) {
    makeCoordinator([](VovSettings& s) {
        s.roles = {AssistantRole::tutor};
        s.accentChoice = "lavender";
    });
    open();
    MainWindowView* root = window->mainWindow();
    struct Shot {
        const char* name;
        SettingsCategory category;
        const char* mascot;
        int scroll; // how far down the page, in parts of its height
    };
    const Shot shots[] = {
        {"appearance", SettingsCategory::appearance, "mouse", 0},
        {"appearance-end", SettingsCategory::appearance, "mouse", 1},
        {"companion", SettingsCategory::companion, "mouse", 0},
        {"companion-mascot", SettingsCategory::companion, "mouse", 2},
        {"companion-meme", SettingsCategory::companion, "meme", 3},
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* theme = themeName(appearance);
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : shots) {
            SCOPED_TRACE(std::string(theme) + " " + shot.name);
            coordinator->updateSettings([&](VovSettings& s) { s.mascot = shot.mascot; });
            shootPage(shot.category, shot.scroll / 3.0, QStringLiteral("view-%1-%2").arg(shot.name, theme));
        }
    }
}

// The meme sheets opened from the Companion page as the app opens them, not given an appearance of
// their own: the library editor, the community browser, and the editor's own community and pack
// submission sheets take the window's background (not the default grey behind the dark theme's
// light text); so does the Memory & Privacy page's alert.
TEST_F(SettingsViewTest, TheSheetsOpenedFromThePagesTakeTheWindowsTheme) {
    makeCoordinator([](VovSettings& s) { s.memeModeEnabled = true; });
    open();
    MainWindowView* root = window->mainWindow();
    // Drawn once more after a moment (thumbnails, the community load), then checked and kept.
    const auto shoot = [](QDialog* sheet, const QString& name, Appearance appearance) {
        ASSERT_TRUE(sheet) << name.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet)) << name.toStdString();
        sheet->grab();
        QTest::qWait(100);
        settle();
        const QImage image = render(*sheet);
        EXPECT_GT(colourCount(image), 8) << name.toStdString() << ": an empty render";
        // The top margin, above the header's title and buttons.
        EXPECT_TRUE(near(pixel(image, image.width() / 2, 3), RevizUvera::background().resolve(appearance)))
            << name.toStdString();
        if (const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            image.save(QDir(folder).filePath(QStringLiteral("settings-%1.png").arg(name)));
        }
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString theme = themeName(appearance);
        SCOPED_TRACE(theme.toStdString());
        ThemeEnvironment::setAppearance(root, appearance);
        view().setSelectedCategory(SettingsCategory::companion);
        settle();
        auto* page = qobject_cast<CompanionSettingsPage*>(view().currentPage());
        ASSERT_TRUE(page);

        press("editMemeLibraryButton");
        QDialog* editor = page->memeEditor();
        shoot(editor, "meme-editor-" + theme, appearance);
        press("submitFolderButton");
        shoot(editor->findChild<MemePackSubmissionSheet*>(), "meme-submission-" + theme, appearance);
        editor->findChild<MemePackSubmissionSheet*>()->reject();
        settle();
        QTest::mouseClick(editor->findChild<QAbstractButton*>("browseCommunityButton"), Qt::LeftButton);
        settle();
        shoot(editor->findChild<MemeCommunityBrowserView*>(), "meme-editor-community-" + theme, appearance);
        editor->findChild<MemeCommunityBrowserView*>()->reject();
        settle();
        editor->reject();
        settle();

        press("communityMemesButton");
        shoot(page->memeCommunity(), "meme-community-" + theme, appearance);
        page->memeCommunity()->reject();
        settle();

        // A page's alert, likewise.
        view().setSelectedCategory(SettingsCategory::memoryPrivacy);
        settle();
        auto* privacy = qobject_cast<MemoryPrivacySettingsPage*>(view().currentPage());
        ASSERT_TRUE(privacy);
        press("forgetEverythingButton");
        shoot(privacy->forgetConfirmation(), "forget-confirmation-" + theme, appearance);
        privacy->forgetConfirmation()->reject();
        settle();
    }
}

} // namespace
} // namespace wobblefen::test
