// System-wide hot keys on a real X server (Xvfb and openbox), pressed with xdotool.
#include "platform/linux/GlobalHotKey.h"
#include "platform/linux/X11Ewmh.h"

#include <QAbstractEventDispatcher>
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

// A held key repeats, as further presses (detectable auto-repeat) or as a release and a press with
// one time stamp: the hot key counts once until the key is let go, whatever modifiers are let go
// first.
TEST(GlobalHotKeyTest, AHeldKeyCountsOnceUntilItIsLetGo) {
    Presses presses;
    GlobalHotKey keys(presses.handler());
    keys.registerHotKey(Id::lookAtScreen, GlobalHotKey::kKeyL, kSuperShift);
    ASSERT_TRUE(keys.refs().at(0));
    const GlobalHotKey::Ref ref = *keys.refs()[0];
    // Through the event filters, as Qt's xcb connection hands over every event it reads.
    const auto key = [&ref](quint8 type, xcb_timestamp_t time, quint16 state) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = xcb_keycode_t(ref.keycode);
        event.time = time;
        event.state = state;
        qintptr result = 0;
        return QAbstractEventDispatcher::instance()->filterNativeEvent(
            QByteArrayLiteral("xcb_generic_event_t"), &event, &result);
    };
    const quint16 held = ref.modifiers | XCB_MOD_MASK_2; // Num Lock on
    const quint16 shiftUp = held & ~XCB_MOD_MASK_SHIFT;

    const struct {
        const char* name;
        QList<std::pair<quint8, xcb_timestamp_t>> events;
        qsizetype presses;
    } cases[] = {
        {"repeated presses, then the release",
         {{XCB_KEY_PRESS, 1000}, {XCB_KEY_PRESS, 1500}, {XCB_KEY_PRESS, 1530}, {XCB_KEY_RELEASE, 1560}},
         1},
        {"releases and presses at one moment, then the release",
         {{XCB_KEY_PRESS, 2000},
          {XCB_KEY_RELEASE, 2500},
          {XCB_KEY_PRESS, 2500},
          {XCB_KEY_RELEASE, 2530},
          {XCB_KEY_PRESS, 2530},
          {XCB_KEY_RELEASE, 2600}},
         1},
        {"two real presses",
         {{XCB_KEY_PRESS, 3000}, {XCB_KEY_RELEASE, 3100}, {XCB_KEY_PRESS, 3200}, {XCB_KEY_RELEASE, 3300}},
         2},
    };
    qsizetype expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [type, time] : c.events)
            EXPECT_TRUE(key(type, time, held)) << "a hot key's events are ours";
        expected += c.presses;
        presses.waitFor(expected);
        EXPECT_EQ(presses.seen.size(), expected);
    }

    // Shift let go before the key: the key's release no longer matches the combination, but the
    // key is up, so the next press counts.
    EXPECT_TRUE(key(XCB_KEY_PRESS, 4000, held));
    EXPECT_FALSE(key(XCB_KEY_RELEASE, 4100, shiftUp));
    EXPECT_TRUE(key(XCB_KEY_PRESS, 4200, held));
    EXPECT_TRUE(key(XCB_KEY_RELEASE, 4300, held));
    presses.waitFor(expected + 2);
    EXPECT_EQ(presses.seen, QList<Id>(expected + 2, Id::lookAtScreen));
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
