// The Connections and Memory & Privacy pages drawn whole in the settings window at its opening
// size, in the light and the dark theme: Canvas connected or not, observation paused or not. Fails
// on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures.
#include "ConnectionsPageFixture.h"

namespace wobblefen::test {
namespace {

TEST_F(ConnectionsPrivacyTest, RendersBothPagesInLightAndDark) {
    calendarStore->access[CalendarEntity::reminders] = PermissionState::notRequested;
    makeWith([](VovSettings& s) {
        s.accentChoice = "mint";
        s.calendarSyncEnabled = true;
    });
    open();
    MainWindowView* root = window->mainWindow();
    struct Shot {
        const char* name;
        SettingsCategory category;
        bool connected;
        bool paused;
        bool checking; // the calendar consent of an earlier run, not yet answered by the store
        int scroll; // how far down the page, in thirds of its scroll range
    };
    const Shot shots[] = {
        {"connections", SettingsCategory::connections, false, false, false, 0},
        {"connections-end", SettingsCategory::connections, false, false, false, 3},
        {"connections-connected", SettingsCategory::connections, true, false, false, 0},
        {"connections-checking", SettingsCategory::connections, false, false, true, 0},
        {"privacy", SettingsCategory::memoryPrivacy, false, false, false, 0},
        {"privacy-middle", SettingsCategory::memoryPrivacy, false, false, false, 2},
        {"privacy-end", SettingsCategory::memoryPrivacy, false, false, false, 3},
        {"privacy-paused", SettingsCategory::memoryPrivacy, false, true, false, 0},
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* theme = themeName(appearance);
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : shots) {
            SCOPED_TRACE(std::string(theme) + " " + shot.name);
            state().hasCanvasToken = shot.connected;
            state().canvasMessage = shot.connected ? "synced 4 courses, 12 deadlines" : "";
            calendarStore->access[CalendarEntity::events] =
                shot.checking ? PermissionState::checking : PermissionState::granted;
            state().notify();
            if (shot.paused)
                coordinator->pauseObservation(std::nullopt);
            else
                coordinator->resumeObservation();
            shootPage(shot.category, shot.scroll / 3.0, QStringLiteral("%1-%2").arg(shot.name, theme));
        }
    }
}

} // namespace
} // namespace wobblefen::test
