// The X11 classes where there is no X connection, as on the offscreen platform (which offers Qt's
// X11 interface without a connection) or on Wayland without XWayland: each is harmless, sees
// nothing and fails what it cannot do.
#include "platform/ScreenCaptureError.h"
#include "platform/WindowStreaming.h"
#include "platform/linux/DesktopFileNames.h"
#include "platform/linux/GlobalHotKey.h"
#include "platform/linux/SystemDesktop.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11Ewmh.h"
#include "platform/linux/X11FrontmostVovProvider.h"
#include "platform/linux/X11ScreenGrabber.h"
#include "platform/linux/X11WindowStreaming.h"
#include "support/RunTask.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class X11WithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb")); }
};

TEST_F(X11WithoutDisplay, TheApplicationOffersNoConnectionAndTheFactoriesGiveTheNullForms) {
    EXPECT_FALSE(X11Ewmh::fromApplication());
    EXPECT_FALSE(std::dynamic_pointer_cast<X11DesktopWindows>(makeDesktopWindows()));
    const SystemDesktop desktop = makeSystemDesktop();
    EXPECT_FALSE(desktop.grabber);
    EXPECT_FALSE(desktop.frontmost->frontmostVov());
    EXPECT_FALSE(desktop.permissions->screenCaptureGranted());
}

TEST_F(X11WithoutDisplay, TheDesktopWindowsLeaveTheWindowToQt) {
    QWindow window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    X11DesktopWindows desktop;
    desktop.showOnAllDesktops(&window);
    desktop.showOnAllDesktops(nullptr);
    EXPECT_TRUE(desktop.hasCompositor());
    const QRegion shape(10, 10, 30, 20);
    desktop.setShape(&window, shape);
    EXPECT_EQ(window.mask(), shape);
}

TEST_F(X11WithoutDisplay, AReaderWithoutAConnectionAnswersNothing) {
    for (const std::shared_ptr<X11Ewmh>& ewmh :
         {X11Ewmh::disconnected(), std::make_shared<X11Ewmh>(nullptr, nullptr, xcb_window_t(1))}) {
        EXPECT_FALSE(ewmh->isUsable());
        EXPECT_FALSE(ewmh->activeWindow());
        EXPECT_FALSE(ewmh->identity(1));
        EXPECT_FALSE(ewmh->appearance(1));
        EXPECT_FALSE(ewmh->idleMilliseconds());
        EXPECT_EQ(ewmh->activeWindowAndIdle(),
                  (std::pair<std::optional<xcb_window_t>, std::optional<std::uint32_t>>()));
        EXPECT_FALSE(ewmh->topLevelAncestor(1));
        EXPECT_FALSE(ewmh->rootRect(1));
        EXPECT_FALSE(ewmh->connectApart());
    }
}

TEST_F(X11WithoutDisplay, TheFrontmostProviderSeesNoApplicationAndNoIdleTime) {
    for (const std::shared_ptr<X11Ewmh>& ewmh : {std::shared_ptr<X11Ewmh>(), X11Ewmh::disconnected()}) {
        X11FrontmostVovProvider provider(ewmh, DesktopFileNames({}, {}));
        EXPECT_FALSE(provider.frontmostVov());
        EXPECT_EQ(provider.idleSeconds(), 0.0);
        EXPECT_TRUE(provider.requestSample());
        const FrontmostVovProviding::Sample sample = provider.sample();
        EXPECT_FALSE(sample.vov);
        EXPECT_EQ(sample.idleSeconds, 0.0);
        EXPECT_FALSE(provider.applicationOf(1));
    }
}

TEST_F(X11WithoutDisplay, TheScreenGrabberFindsNoTargetAndTakesNoScreenshot) {
    X11ScreenGrabber grabber(nullptr, nullptr);
    const GrabFrontmost front = grabber.frontmost();
    EXPECT_FALSE(front.application);
    EXPECT_FALSE(front.window);
    EXPECT_THROW(runTask(grabber.grabMainDisplay()), ScreenCaptureError);
    EXPECT_THROW(runTask(grabber.grabWindow(GrabWindow{1, std::nullopt, QRect(0, 0, 10, 10), false})),
                 ScreenCaptureError);
}

TEST_F(X11WithoutDisplay, WindowRecordingListsNothingAndStartsNoStream) {
    X11WindowStreaming streaming(nullptr);
    EXPECT_FALSE(streaming.listWindows());
    EXPECT_FALSE(streaming.frontmostBundleID());
    EXPECT_THROW(streaming.startStream(1, QSize(640, 360), 1.0, {}), WindowStreamError);
}

TEST_F(X11WithoutDisplay, HotKeysRegisterAsAbsentAndNeverFire) {
    int fired = 0;
    {
        GlobalHotKey hotKey([&fired](GlobalHotKey::Identifier) { ++fired; });
        hotKey.registerHotKey(GlobalHotKey::Identifier::openChat, GlobalHotKey::kKeyK,
                              GlobalHotKey::kCommand | GlobalHotKey::kShift);
        hotKey.registerHotKey(GlobalHotKey::Identifier::lookAtScreen, GlobalHotKey::kKeyL,
                              GlobalHotKey::kCommand | GlobalHotKey::kShift);
        EXPECT_EQ(hotKey.refs(), (std::vector<std::optional<GlobalHotKey::Ref>>{std::nullopt, std::nullopt}));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 0);
}

} // namespace
