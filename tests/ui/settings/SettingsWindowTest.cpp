// The settings window and its root: built once and shown again, at least 780 by 560, in the
// accent of the settings.
#include "../kit/KitTestHelpers.h"

#include "ui/kit/DesktopTheme.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/SettingsWindow.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    QString accentChoice = "lavender";
    QString themePreference = "dark";
    int builds = 0;

    MainWindowInputs inputs() {
        return {[this] { return accentChoice; },
                [this](QWidget* root) {
                    ++builds;
                    auto* page = new QLabel("Appearance", root);
                    page->setObjectName("settingsView");
                    return page;
                }};
    }
};

TEST_F(SettingsWindowTest, OpensOnceAndIsShownAgain) {
    DesktopTheme theme(nullptr);
    SettingsWindow window(inputs(), &theme, [this] { return themePreference; });
    EXPECT_EQ(window.mainWindow(), nullptr);
    window.showMainWindow();
    MainWindowView* root = window.mainWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isWindow());
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(root->windowTitle(), "Wobblefen Settings");
    EXPECT_EQ(root->size(), QSize(780, 580));
    EXPECT_EQ(ThemeEnvironment::appearance(root), Appearance::Dark);
    EXPECT_EQ(root->findChild<QLabel*>("settingsView"), root->settingsView());

    // Closing only hides it; the next call shows the same window with the same pages.
    EXPECT_TRUE(root->close());
    EXPECT_FALSE(root->isVisible());
    window.showMainWindow();
    EXPECT_EQ(window.mainWindow(), root);
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(builds, 1);
    // Shown while already open: still one window.
    window.showMainWindow();
    EXPECT_EQ(builds, 1);

    // The root never lays out smaller than 780 by 560.
    root->resize(400, 300);
    EXPECT_GE(root->width(), 780);
    EXPECT_GE(root->height(), 560);
    EXPECT_EQ(root->minimumSize(), QSize(780, 560));
}

TEST_F(SettingsWindowTest, TheAccentFollowsTheSettingsWithCoralForAnUnknownName) {
    MainWindowView root(inputs());
    EXPECT_EQ(root.accent(), AccentChoice::Lavender);
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(root.settingsView()), AccentChoice::Lavender);
    for (const char* unknown : {"", "Mint", "teal", "mint "}) {
        accentChoice = unknown;
        root.settingsChanged();
        EXPECT_EQ(root.accent(), AccentChoice::Coral) << unknown;
    }
    // Re-tinted in place, without rebuilding the pages.
    accentChoice = "mint";
    root.settingsChanged();
    EXPECT_EQ(ThemeEnvironment::varivUvurodEdazor(root.settingsView()), AccentChoice::Mint);
    EXPECT_EQ(root.palette().color(QPalette::Highlight),
              AccentChoice(AccentChoice::Mint).color().resolve(ThemeEnvironment::appearance(&root)));
    EXPECT_EQ(builds, 1);
}

} // namespace
} // namespace wobblefen::test
