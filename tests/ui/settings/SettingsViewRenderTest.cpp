// The settings window drawn whole at its opening size, on the Appearance page and on the Companion
// page with the mouse and with the meme mascot, in the light and the dark theme. Fails on a crash
// or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures for a look.
#include "SettingsViewFixture.h"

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

} // namespace
} // namespace wobblefen::test
