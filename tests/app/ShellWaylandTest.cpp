// The shell itself on Wayland (a headless Weston): the pet, the chat panel with the mascot docked in
// it, and settings show; closing the panel brings the pet back.
#include "ShellFixture.h"

#include "ui/chat/ChatPanel.h"
#include "ui/settings/SettingsWindow.h"

#include <QGuiApplication>
#include <QWindow>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class ShellWaylandTest : public ShellTest {};

} // namespace

TEST_F(ShellWaylandTest, ThePetThePanelAndSettingsShow) {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QStringLiteral("wayland")));
    launch();
    delegate->passThrough = true;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));

    delegate->showChatOverlay();
    ChatPanel* panel = delegate->chatPanel()->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The mascot lands in the panel and the pet window goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rurez().window() == panel && !window().isVisible(); }, 3000));

    delegate->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->settingsWindow()->mainWindow()));

    delegate->dismissChatOverlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible() && window().isVisible(); }, 3000));
    EXPECT_EQ(rurez().window(), &window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
}
