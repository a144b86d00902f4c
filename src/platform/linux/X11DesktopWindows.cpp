#include "platform/linux/X11DesktopWindows.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace wobblefen {

namespace {

// The EWMH value of _NET_WM_DESKTOP for "on all desktops".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// Where setShape keeps the native window it read the event mask of, and that mask.
constexpr const char* kShapedNativeWindow = "wobblefenShapedNativeWindow";
constexpr const char* kShapedEventMask = "wobblefenShapedEventMask";

// Qt's X11 interface only while it holds a connection: the offscreen platform offers the interface
// without one.
QNativeInterface::QX11Application* x11() {
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native && native->connection() ? native : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const xcb_window_t root = geometry ? geometry->root : XCB_NONE;
    std::free(geometry);
    return root;
}

} // namespace

void X11DesktopWindows::showOnAllDesktops(QWindow* window) {
    QNativeInterface::QX11Application* native = x11();
    if (!native || !window)
        return;
    xcb_connection_t* c = native->connection();
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_NONE)
        return;
    // The property covers the first map; a mapped window asks the window manager instead.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    const xcb_window_t root = rootOf(c, id);
    if (root != XCB_NONE && window->isVisible()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = desktop;
        message.data.data32[0] = kAllDesktops;
        message.data.data32[1] = 1; // an ordinary application asks
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

bool X11DesktopWindows::hasCompositor() const {
    QNativeInterface::QX11Application* native = x11();
    if (!native)
        return true;
    xcb_connection_t* c = native->connection();
    const int screen = native->display() ? DefaultScreen(native->display()) : 0;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t selection = atom(c, name.constData());
    if (selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

void X11DesktopWindows::setShape(QWindow* window, const QRegion& shape) {
    QNativeInterface::QX11Application* native = x11();
    if (!native || !window || !window->handle()) {
        if (window)
            window->setMask(shape);
        return;
    }
    xcb_connection_t* c = native->connection();
    const auto id = xcb_window_t(window->winId());
    // The event mask Qt gave the native window is read once and kept on the window itself, so it
    // goes with the window, and a native window made anew is read afresh.
    std::uint32_t mask = 0;
    if (window->property(kShapedNativeWindow).toUInt() == id) {
        mask = window->property(kShapedEventMask).toUInt();
    } else {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        if (!attributes) {
            window->setMask(shape);
            return;
        }
        mask = attributes->your_event_mask;
        std::free(attributes);
        window->setProperty(kShapedNativeWindow, uint(id));
        window->setProperty(kShapedEventMask, uint(mask));
        // Kept pixels come back on the screen by themselves when a frame or a window moves off them.
        const std::uint32_t backing = XCB_BACKING_STORE_WHEN_MAPPED;
        xcb_change_window_attributes(c, id, XCB_CW_BACKING_STORE, &backing);
    }
    // The server exposes what a grown shape takes in while it handles the request: without
    // exposures selected for that moment, nothing is sent, and the caller puts those pixels itself.
    const std::uint32_t quiet = mask & ~std::uint32_t(XCB_EVENT_MASK_EXPOSURE);
    const std::uint32_t usual = mask;
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &quiet);
    window->setMask(shape);
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &usual);
}

std::shared_ptr<DesktopWindows> makeDesktopWindows() {
    if (x11())
        return std::make_shared<X11DesktopWindows>();
    return std::make_shared<NullDesktopWindows>();
}

} // namespace wobblefen
