// The shell's global hot keys and tray icon on a real X server (Xvfb and openbox): keys pressed
// with xdotool reach the chat, a key another client holds leaves the other working, and a tray
// host that owns the tray selection is asked to dock the icon.
#include "ShellFixture.h"

#include "chat/ChatService.h"
#include "platform/linux/GlobalHotKey.h"
#include "support/FakeModelServer.h"
#include "ui/chat/ChatPanel.h"
#include "ui/pet/MenuContainerView.h"

#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace wobblefen;
using namespace wobblefen::test;
using Id = GlobalHotKey::Identifier;

namespace {

constexpr quint32 kSuperShift = GlobalHotKey::kCommand | GlobalHotKey::kShift;

bool press(const char* keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return value;
}

// Another X client, holding keys or the tray selection for the length of a test.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }
    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_connection_t* connection() const { return m_connection; }

    bool grabKey(const GlobalHotKey::Ref& ref) {
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, m_screen->root,
                                                                 ref.modifiers, xcb_keycode_t(ref.keycode),
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    // Becomes the tray host: owns _NET_SYSTEM_TRAY_S0 and announces it as a tray manager does.
    bool hostTray() {
        m_tray = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_tray, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        const xcb_atom_t selection = atom(m_connection, "_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(m_connection, m_tray, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = m_screen->root;
        manager.type = atom(m_connection, "MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = m_tray;
        xcb_send_event(m_connection, 0, m_screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(m_connection);
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
        const bool owned = owner && owner->owner == m_tray;
        std::free(owner);
        return owned;
    }

    // The window a tray client asked to dock, once one did.
    std::optional<quint32> dockRequest() {
        const xcb_atom_t opcode = atom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
        std::optional<quint32> docked;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == opcode && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    docked = message->data.data32[2];
            }
            std::free(event);
        }
        return docked;
    }

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_tray = XCB_WINDOW_NONE;
};

class StatusMenuX11Test : public ShellTest {
protected:
    StatusMenuX11Test() {
        capturer = std::make_shared<FakeScreenCapturer>();
        beforeLaunch = [](VovSettings& s) {
            s.hasCompletedOnboarding = true;
            s.dailyBriefingEnabled = false;
        };
    }
    void TearDown() override {
        ShellTest::TearDown();
        QTest::qWait(50); // the released grabs settle before the next test grabs again
    }
    qsizetype captures() const { return capturer->calls().size(); }
};

} // namespace

TEST_F(StatusMenuX11Test, SuperShiftKTogglesTheChatAndSuperShiftLAsksOnceUnlessAReplyStreams) {
    launch();
    delegate->passThrough = true;
    ASSERT_TRUE(delegate->hotKey());
    ASSERT_EQ(delegate->hotKey()->refs().size(), 2u);
    ASSERT_TRUE(delegate->hotKey()->refs()[0] && delegate->hotKey()->refs()[1]);

    ASSERT_TRUE(press("super+shift+k"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->toggles == 1; }, 4000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->chatPanel()->panel()->isVisible(); }, 4000));

    ASSERT_TRUE(press("super+shift+l"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return captures() == 1; }, 4000));
    ChatService& chat = delegate->coordinator()->chat();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isBusy(); }, 8000));
    QTest::qWait(150);
    EXPECT_EQ(captures(), 1) << "one press, one request";

    // While a reply streams the key opens the chat and sends nothing.
    FakeModelServer server;
    useModelServer(server.baseURL());
    server.replyStream(
        SseTranscript().text(QStringLiteral("Hel")).pause(1000).text(QStringLiteral("lo")).done());
    chat.submit(QStringLiteral("hi"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.isStreaming(); }, 4000));
    const int shows = delegate->shows;
    ASSERT_TRUE(press("super+shift+l"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->shows == shows + 1; }, 4000));
    EXPECT_EQ(captures(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isBusy(); }, 8000));
}

TEST_F(StatusMenuX11Test, TheTrayIconAndHotKeysFollowThePetsFirstFrame) {
    delegate = std::make_unique<RecordingDelegate>(dependencies());
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(window().windowHandle()->isExposed());
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->hotKey(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->statusItem() != nullptr; }, 2000));
    EXPECT_TRUE(window().windowHandle()->isExposed());
    ASSERT_NE(delegate->hotKey(), nullptr);
    EXPECT_EQ(delegate->hotKey()->refs().size(), 2u);
}

TEST_F(StatusMenuX11Test, WithKHeldByAnotherClientLStillWorks) {
    GlobalHotKey::Ref k;
    {
        GlobalHotKey probe([](Id) {});
        probe.registerHotKey(Id::openChat, GlobalHotKey::kKeyK, kSuperShift);
        ASSERT_TRUE(probe.refs().at(0));
        k = *probe.refs().at(0);
    }
    OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grabKey(k));

    launch();
    ASSERT_EQ(delegate->hotKey()->refs().size(), 2u);
    EXPECT_FALSE(delegate->hotKey()->refs()[0]);
    EXPECT_TRUE(delegate->hotKey()->refs()[1]);
    ASSERT_TRUE(press("super+shift+k"));
    ASSERT_TRUE(press("super+shift+l"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return captures() == 1; }, 4000));
    EXPECT_EQ(delegate->toggles, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->coordinator()->chat().isBusy(); }, 8000));
}

TEST_F(StatusMenuX11Test, ATrayHostIsAskedToDockTheIconAndThePetKeepsItsOwnMenu) {
    OtherClient host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.hostTray());
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 4000));

    launch();
    std::optional<quint32> docked;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (docked = host.dockRequest()).has_value(); }, 5000));
    EXPECT_NE(*docked, 0u);
    EXPECT_TRUE(delegate->isStatusItemShown());
    EXPECT_TRUE(delegate->statusItem()->isVisible());

    // With the icon in the tray the pet's right-click menu is its own again.
    std::unique_ptr<QMenu> petMenu(delegate->container()->makeContextMenu());
    QStringList titles;
    for (const QAction* action : petMenu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Minimize Rurez"), QStringLiteral("-"),
                                   QStringLiteral("Quit Wobblefen")}));
}
