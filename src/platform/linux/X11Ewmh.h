#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

struct _XDisplay;

namespace wobblefen {

// Reads what the window manager and other clients publish about windows (EWMH and ICCCM
// properties) and the idle time, over Qt's own X connection or one of its own (connectApart).
// Other clients' properties are untrusted: every read is capped at kMaxPropertyBytes, must have
// the expected type and format, and text that is not valid UTF-8 is replaced. A window that is
// gone, or any X error, gives nothing. GUI thread only.
class X11Ewmh {
public:
    static constexpr std::uint32_t kMaxPropertyBytes = 4096;

    // What a client window says about the application it belongs to.
    struct Identity {
        std::optional<QString> gtkApplicationId; // _GTK_APPLICATION_ID
        std::optional<QString> kdeDesktopFile;   // _KDE_NET_WM_DESKTOP_FILE
        std::optional<QString> wmClass;          // the class part of WM_CLASS
        std::optional<std::uint32_t> pid;        // _NET_WM_PID
        std::optional<QString> clientMachine;    // WM_CLIENT_MACHINE
    };

    // How a client window shows on the desktop.
    struct Appearance {
        std::optional<QString> title; // _NET_WM_NAME, else WM_NAME
        bool viewable = false;        // mapped, with every ancestor mapped
        bool hidden = false;          // _NET_WM_STATE_HIDDEN (minimised, or on another desktop)
        QRect frame;                  // the window and its frame in root coordinates, clipped to the root
    };

    // The connection of the running application when it runs on xcb; nothing otherwise.
    static std::shared_ptr<X11Ewmh> fromApplication();
    // A reader without a connection, which answers nothing: what the X11 classes use when they are
    // given none.
    static std::shared_ptr<X11Ewmh> disconnected();
    // This display over a connection of its own, closed with the object returned; nothing when
    // the display cannot be reached. A reply on it is read by the thread that waits for it, where
    // Qt's connection hands each one over from its event reader thread: two thread wake-ups per
    // round trip, which a poll would pay all day.
    std::shared_ptr<X11Ewmh> connectApart() const;

    // `display` is the Xlib display on the same connection, when there is one. Without a
    // connection (null, or one in error) the object reads nothing.
    X11Ewmh(xcb_connection_t* connection, _XDisplay* display, xcb_window_t root);
    ~X11Ewmh();
    X11Ewmh(const X11Ewmh&) = delete;
    X11Ewmh& operator=(const X11Ewmh&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    _XDisplay* display() const { return m_display; }
    xcb_window_t root() const { return m_root; }
    bool isUsable() const;

    // The window _NET_ACTIVE_WINDOW names; nothing when none is active or it cannot be read.
    std::optional<xcb_window_t> activeWindow();
    std::optional<Identity> identity(xcb_window_t window);
    std::optional<Appearance> appearance(xcb_window_t window);
    // Milliseconds since the last user input (XScreenSaver); nothing without the extension.
    std::optional<std::uint32_t> idleMilliseconds();
    // activeWindow() and idleMilliseconds() in one round trip.
    std::pair<std::optional<xcb_window_t>, std::optional<std::uint32_t>> activeWindowAndIdle();
    // The same, asked now and answered by takeActiveWindowAndIdle() later: the questions are sent at
    // once and their answers wait on the connection, as they were when asked.
    struct PendingActiveWindowAndIdle {
        std::optional<xcb_get_property_cookie_t> active;
        std::optional<xcb_screensaver_query_info_cookie_t> idle;
    };
    PendingActiveWindowAndIdle requestActiveWindowAndIdle();
    std::pair<std::optional<xcb_window_t>, std::optional<std::uint32_t>>
    takeActiveWindowAndIdle(const PendingActiveWindowAndIdle& pending);
    // The child of the root that holds `window`: the window manager's frame, or the window itself.
    std::optional<xcb_window_t> topLevelAncestor(xcb_window_t window);
    // The area of `window` in root coordinates (border left out).
    std::optional<QRect> rootRect(xcb_window_t window);

    // Decodes text property bytes: UTF8_STRING as UTF-8; STRING as UTF-8 when valid, else Latin-1
    // as ICCCM has it; anything else as UTF-8. Stops at the first NUL; invalid UTF-8 is replaced.
    static QString decodeText(const QByteArray& bytes, bool latin1Allowed);

private:
    struct Property {
        xcb_atom_t type = XCB_NONE;
        std::uint8_t format = 0;
        QByteArray value;
    };
    xcb_get_property_cookie_t requestProperty(xcb_window_t window, xcb_atom_t property);
    // Nothing on an X error (such as a window that has gone); an absent property has type NONE.
    std::optional<Property> property(xcb_get_property_cookie_t cookie);
    std::optional<QString> text(const Property& property) const;
    std::optional<xcb_window_t> activeWindowOf(xcb_get_property_cookie_t cookie);
    std::optional<xcb_screensaver_query_info_cookie_t> requestIdle();
    std::optional<std::uint32_t> idleOf(xcb_screensaver_query_info_cookie_t cookie);
    static std::optional<std::uint32_t> cardinal(const Property& property, xcb_atom_t type, int index = 0);
    // On a connection of our own nobody else reads events: drop what came in unasked (such as
    // MappingNotify, which goes to every client) so that it does not pile up.
    void dropQueuedEvents();

    xcb_connection_t* m_connection;
    bool m_ownsConnection = false;
    _XDisplay* m_display;
    xcb_window_t m_root;

    xcb_atom_t m_netActiveWindow = XCB_NONE;
    xcb_atom_t m_gtkApplicationId = XCB_NONE;
    xcb_atom_t m_kdeDesktopFile = XCB_NONE;
    xcb_atom_t m_netWmPid = XCB_NONE;
    xcb_atom_t m_netWmName = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    xcb_atom_t m_netWmState = XCB_NONE;
    xcb_atom_t m_netWmStateHidden = XCB_NONE;
    xcb_atom_t m_netFrameExtents = XCB_NONE;
};

} // namespace wobblefen
