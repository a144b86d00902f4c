// The Connections and Memory & Privacy pages drawn whole in the settings window at its opening
// size, in the light and the dark theme: Canvas connected or not, observation paused or not. Fails
// on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures.
#include "ConnectionsPageFixture.h"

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

TEST_F(ConnectionsPrivacyTest, RendersBothPagesInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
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
        int scroll; // how far down the page, in thirds of its scroll range
    };
    const Shot shots[] = {
        {"connections", SettingsCategory::connections, false, false, 0},
        {"connections-end", SettingsCategory::connections, false, false, 3},
        {"connections-connected", SettingsCategory::connections, true, false, 0},
        {"privacy", SettingsCategory::memoryPrivacy, false, false, 0},
        {"privacy-middle", SettingsCategory::memoryPrivacy, false, false, 2},
        {"privacy-end", SettingsCategory::memoryPrivacy, false, false, 3},
        {"privacy-paused", SettingsCategory::memoryPrivacy, false, true, 0},
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* theme = appearance == Appearance::Dark ? "dark" : "light";
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : shots) {
            SCOPED_TRACE(std::string(theme) + " " + shot.name);
            state().hasCanvasToken = shot.connected;
            state().canvasMessage = shot.connected ? "synced 4 courses, 12 deadlines" : "";
            state().notify();
            if (shot.paused)
                coordinator->pauseObservation(std::nullopt);
            else
                coordinator->resumeObservation();
            view().setSelectedCategory(SettingsCategory::appearance);
            view().setSelectedCategory(shot.category);
            settle();
            auto* form = qobject_cast<QScrollArea*>(view().currentPage());
            ASSERT_TRUE(form);
            QScrollBar* bar = form->verticalScrollBar();
            bar->setValue(bar->maximum() * shot.scroll / 3);
            settle();

            const QImage image = render(*root);
            ASSERT_EQ(image.size(), QSize(780, 580));
            EXPECT_GT(colourCount(image), 60) << "an empty render";
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                EXPECT_TRUE(image.save(
                    QDir(folder).filePath(QStringLiteral("settings-%1-%2.png").arg(shot.name, theme))));
            }
        }
    }
}

} // namespace
} // namespace wobblefen::test
