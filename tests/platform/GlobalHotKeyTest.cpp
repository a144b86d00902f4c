// System-wide hot keys on a real X server (Xvfb and openbox), pressed with xdotool.
#include "platform/linux/GlobalHotKey.h"
#include "platform/linux/X11Ewmh.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace wobblefen;
using Id = GlobalHotKey::Identifier;

namespace {

constexpr quint32 kSuperShift = GlobalHotKey::kCommand | GlobalHotKey::kShift;

bool press(const char* keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

struct Presses {
    QList<Id> seen;
    GlobalHotKey::Handler handler() {
        return [this](Id id) { seen << id; };
    }
    // Waits for `count` presses, then a little longer so a duplicate would show.
    void waitFor(qsizetype count) {
        QTest::qWaitFor([&] { return seen.size() >= count; }, 3000);
        QTest::qWait(150);
    }
};

} // namespace

TEST(GlobalHotKeyTest, PressesReachTheHandlerOnceFromTheEventLoop) {
    Presses presses;
    GlobalHotKey keys(presses.handler());
    keys.registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
    keys.registerHotKey(Id::lookAtScreen, GlobalHotKey::kKeyL, kSuperShift);
    ASSERT_EQ(keys.refs().size(), 2u);
    ASSERT_TRUE(keys.refs()[0] && keys.refs()[1]);

    ASSERT_TRUE(press("super+shift+k"));
    presses.waitFor(1);
    EXPECT_EQ(presses.seen, QList<Id>{Id::openChat});

    // Caps Lock on does not hide the combination; the key alone or with Shift only is not ours.
    ASSERT_TRUE(press("Caps_Lock"));
    ASSERT_TRUE(press("super+shift+l"));
    ASSERT_TRUE(press("Caps_Lock"));
    ASSERT_TRUE(press("shift+k"));
    presses.waitFor(2);
    EXPECT_EQ(presses.seen, (QList<Id>{Id::openChat, Id::lookAtScreen}));

    // The handler runs later, never inside the press itself; unknown ids do nothing but are handled.
    presses.seen.clear();
    EXPECT_TRUE(GlobalHotKey::hotKeyPressed(1));
    EXPECT_TRUE(presses.seen.isEmpty());
    EXPECT_TRUE(GlobalHotKey::hotKeyPressed(3));
    QTest::qWait(50);
    EXPECT_EQ(presses.seen, QList<Id>{Id::openChat});
    EXPECT_EQ(GlobalHotKey::identifier(2), Id::lookAtScreen);
    EXPECT_FALSE(GlobalHotKey::identifier(0));
}

TEST(GlobalHotKeyTest, TheLastRegistrarReceivesEveryHotKeyAndGoneKeysAreReleased) {
    Presses first;
    Presses second;
    {
        GlobalHotKey one(first.handler());
        one.registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
        GlobalHotKey two(second.handler());
        two.registerHotKey(Id::lookAtScreen, GlobalHotKey::kKeyL, kSuperShift);

        ASSERT_TRUE(press("super+shift+k"));
        second.waitFor(1);
        EXPECT_TRUE(first.seen.isEmpty());
        EXPECT_EQ(second.seen, QList<Id>{Id::openChat});
    }
    // Both registrars are gone: their grabs are released, so another client can take the key.
    const std::shared_ptr<X11Ewmh> x11 = X11Ewmh::fromApplication();
    ASSERT_TRUE(x11);
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    GlobalHotKey three(second.handler());
    three.registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
    const GlobalHotKey::Ref held = *three.refs().at(0);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, screen->root, held.modifiers, xcb_keycode_t(held.keycode),
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_NE(error, nullptr) << "a held key must not be grabbable by another client";
    std::free(error);
    xcb_disconnect(other);
}

TEST(GlobalHotKeyTest, ACombinationHeldElsewhereIsAnAbsentEntryThatNeverFires) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;

    Presses presses;
    auto keys = std::make_unique<GlobalHotKey>(presses.handler());
    keys->registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
    const GlobalHotKey::Ref ours = *keys->refs().at(0);
    keys.reset();
    // Another client holds Super+Shift+K (without lock keys) before we ask for it.
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, screen->root, ours.modifiers, xcb_keycode_t(ours.keycode),
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    {
        GlobalHotKey taken(presses.handler());
        taken.registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
        taken.registerHotKey(Id::lookAtScreen, 9999, kSuperShift); // no such key
        ASSERT_EQ(taken.refs().size(), 2u);
        EXPECT_FALSE(taken.refs()[0]);
        EXPECT_FALSE(taken.refs()[1]);
        ASSERT_TRUE(press("super+shift+k"));
        QTest::qWait(300);
        EXPECT_TRUE(presses.seen.isEmpty());
    } // destruction skips the absent entries
    xcb_disconnect(other);
}
