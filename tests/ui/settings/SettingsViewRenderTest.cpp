// The settings window drawn whole at its opening size, on the Appearance page and on the Companion
// page with the mouse and with the meme mascot, in the light and the dark theme. Fails on a crash
// or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures for a look.
#include "SettingsViewFixture.h"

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

TEST_F(SettingsViewTest, RendersAppearanceAndCompanionInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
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
        const char* theme = appearance == Appearance::Dark ? "dark" : "light";
        ThemeEnvironment::setAppearance(root, appearance);
        for (const Shot& shot : shots) {
            SCOPED_TRACE(std::string(theme) + " " + shot.name);
            coordinator->updateSettings([&](VovSettings& s) { s.mascot = shot.mascot; });
            view().setSelectedCategory(SettingsCategory::advanced);
            view().setSelectedCategory(shot.category);
            settle();
            auto* form = qobject_cast<QScrollArea*>(view().currentPage());
            ASSERT_TRUE(form);
            QScrollBar* bar = form->verticalScrollBar();
            bar->setValue(shot.scroll == 0 ? 0 : bar->maximum() * shot.scroll / 3);
            settle();

            const QImage image = render(*root);
            ASSERT_EQ(image.size(), QSize(780, 580));
            EXPECT_GT(colourCount(image), 60) << "an empty render";
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                EXPECT_TRUE(image.save(
                    QDir(folder).filePath(QStringLiteral("settings-view-%1-%2.png").arg(shot.name, theme))));
            }
        }
    }
}

} // namespace
} // namespace wobblefen::test
