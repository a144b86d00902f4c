#include "platform/linux/X11Ewmh.h"

#include <QGuiApplication>
#include <QStringDecoder>

#include <xcb/screensaver.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace wobblefen {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Takes a reply; an X error (a window gone meanwhile, a bad id) is freed and gives nothing. The
// error is passed by address: it is set by the reply call, which may be evaluated after the
// other argument.
template <typename T> Reply<T> take(T* reply, xcb_generic_error_t** error) {
    if (*error) {
        std::free(*error);
        *error = nullptr;
        std::free(reply);
        return nullptr;
    }
    return Reply<T>(reply);
}

// Frame extents beyond this are not believed.
constexpr std::uint32_t kMaxFrameExtent = 4096;

} // namespace

std::shared_ptr<X11Ewmh> X11Ewmh::fromApplication() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    Display* display = x11->display();
    xcb_window_t root = XCB_NONE;
    if (display) {
        root = xcb_window_t(XDefaultRootWindow(display));
    } else {
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x11->connection()));
        if (screens.rem > 0)
            root = screens.data->root;
    }
    if (root == XCB_NONE)
        return nullptr;
    return std::make_shared<X11Ewmh>(x11->connection(), display, root);
}

std::shared_ptr<X11Ewmh> X11Ewmh::disconnected() {
    return std::make_shared<X11Ewmh>(nullptr, nullptr, XCB_NONE);
}

std::shared_ptr<X11Ewmh> X11Ewmh::connectApart() const {
    if (!isUsable())
        return nullptr;
    // The display of this connection, which a -display argument may have chosen over $DISPLAY.
    const QByteArray name = m_display ? QByteArray(XDisplayString(m_display)) : qgetenv("DISPLAY");
    xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Window ids are the server's: the root holds on the new connection too.
    auto apart = std::make_shared<X11Ewmh>(connection, nullptr, m_root);
    apart->m_ownsConnection = true;
    return apart;
}

X11Ewmh::~X11Ewmh() {
    if (m_ownsConnection)
        xcb_disconnect(m_connection);
}

void X11Ewmh::dropQueuedEvents() {
    if (!m_ownsConnection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection))
        std::free(event);
}

X11Ewmh::X11Ewmh(xcb_connection_t* connection, _XDisplay* display, xcb_window_t root)
    : m_connection(connection), m_display(display), m_root(root) {
    const std::array<std::pair<const char*, xcb_atom_t*>, 9> atoms{{
        {"_NET_ACTIVE_WINDOW", &m_netActiveWindow},
        {"_GTK_APPLICATION_ID", &m_gtkApplicationId},
        {"_KDE_NET_WM_DESKTOP_FILE", &m_kdeDesktopFile},
        {"_NET_WM_PID", &m_netWmPid},
        {"_NET_WM_NAME", &m_netWmName},
        {"UTF8_STRING", &m_utf8String},
        {"_NET_WM_STATE", &m_netWmState},
        {"_NET_WM_STATE_HIDDEN", &m_netWmStateHidden},
        {"_NET_FRAME_EXTENTS", &m_netFrameExtents},
    }};
    // Without a connection every atom stays NONE and every read gives nothing.
    if (!isUsable())
        return;
    // All requests first, then the replies: one round trip.
    std::array<xcb_intern_atom_cookie_t, atoms.size()> cookies{};
    for (std::size_t i = 0; i < atoms.size(); ++i)
        cookies[i] =
            xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(atoms[i].first)), atoms[i].first);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        const auto reply = take(xcb_intern_atom_reply(m_connection, cookies[i], &error), &error);
        if (reply)
            *atoms[i].second = reply->atom;
    }
}

bool X11Ewmh::isUsable() const {
    return m_connection && xcb_connection_has_error(m_connection) == 0;
}

xcb_get_property_cookie_t X11Ewmh::requestProperty(xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                            kMaxPropertyBytes / 4);
}

std::optional<X11Ewmh::Property> X11Ewmh::property(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    const auto reply = take(xcb_get_property_reply(m_connection, cookie, &error), &error);
    if (!reply)
        return std::nullopt;
    const int length = std::clamp(xcb_get_property_value_length(reply.get()), 0, int(kMaxPropertyBytes));
    return Property{reply->type, reply->format,
                    QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length)};
}

QString X11Ewmh::decodeText(const QByteArray& bytes, bool latin1Allowed) {
    const qsizetype end = bytes.indexOf('\0');
    const QByteArray text = end < 0 ? bytes : bytes.left(end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(text);
    if (utf8.hasError() && latin1Allowed)
        return QString::fromLatin1(text);
    return decoded;
}

std::optional<QString> X11Ewmh::text(const Property& property) const {
    if (property.type == XCB_NONE || property.format != 8)
        return std::nullopt;
    return decodeText(property.value, property.type == XCB_ATOM_STRING);
}

std::optional<std::uint32_t> X11Ewmh::cardinal(const Property& property, xcb_atom_t type, int index) {
    if (property.type != type || property.format != 32 || property.value.size() < (index + 1) * 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, property.value.constData() + index * 4, 4);
    return value;
}

std::optional<xcb_window_t> X11Ewmh::activeWindow() {
    if (!isUsable() || m_netActiveWindow == XCB_NONE)
        return std::nullopt;
    return activeWindowOf(requestProperty(m_root, m_netActiveWindow));
}

std::optional<xcb_window_t> X11Ewmh::activeWindowOf(xcb_get_property_cookie_t cookie) {
    const auto active = property(cookie);
    if (!active)
        return std::nullopt;
    const auto window = cardinal(*active, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    return xcb_window_t(*window);
}

std::optional<X11Ewmh::Identity> X11Ewmh::identity(xcb_window_t window) {
    if (!isUsable())
        return std::nullopt;
    const auto gtkCookie = requestProperty(window, m_gtkApplicationId);
    const auto kdeCookie = requestProperty(window, m_kdeDesktopFile);
    const auto classCookie = requestProperty(window, XCB_ATOM_WM_CLASS);
    const auto pidCookie = requestProperty(window, m_netWmPid);
    const auto machineCookie = requestProperty(window, XCB_ATOM_WM_CLIENT_MACHINE);
    // Every reply is collected, so none is left queued on the connection.
    const auto gtk = property(gtkCookie);
    const auto kde = property(kdeCookie);
    const auto wmClass = property(classCookie);
    const auto pid = property(pidCookie);
    const auto machine = property(machineCookie);
    if (!gtk || !kde || !wmClass || !pid || !machine)
        return std::nullopt;

    Identity identity;
    identity.gtkApplicationId = text(*gtk);
    identity.kdeDesktopFile = text(*kde);
    // "instance\0class\0"
    if (wmClass->type != XCB_NONE && wmClass->format == 8) {
        const QList<QByteArray> parts = wmClass->value.split('\0');
        if (parts.size() >= 2)
            identity.wmClass = decodeText(parts[1], wmClass->type == XCB_ATOM_STRING);
    }
    identity.pid = cardinal(*pid, XCB_ATOM_CARDINAL);
    identity.clientMachine = text(*machine);
    return identity;
}

std::optional<X11Ewmh::Appearance> X11Ewmh::appearance(xcb_window_t window) {
    if (!isUsable())
        return std::nullopt;
    const auto attributesCookie = xcb_get_window_attributes(m_connection, window);
    const auto geometryCookie = xcb_get_geometry(m_connection, window);
    const auto positionCookie = xcb_translate_coordinates(m_connection, window, m_root, 0, 0);
    const auto rootCookie = xcb_get_geometry(m_connection, m_root);
    const auto netNameCookie = requestProperty(window, m_netWmName);
    const auto nameCookie = requestProperty(window, XCB_ATOM_WM_NAME);
    const auto stateCookie = requestProperty(window, m_netWmState);
    const auto extentsCookie = requestProperty(window, m_netFrameExtents);

    xcb_generic_error_t* error = nullptr;
    const auto attributes =
        take(xcb_get_window_attributes_reply(m_connection, attributesCookie, &error), &error);
    const auto geometry = take(xcb_get_geometry_reply(m_connection, geometryCookie, &error), &error);
    const auto position = take(xcb_translate_coordinates_reply(m_connection, positionCookie, &error), &error);
    const auto rootGeometry = take(xcb_get_geometry_reply(m_connection, rootCookie, &error), &error);
    const auto netName = property(netNameCookie);
    const auto name = property(nameCookie);
    const auto state = property(stateCookie);
    const auto extents = property(extentsCookie);
    if (!attributes || !geometry || !position || !rootGeometry || !netName || !name || !state || !extents)
        return std::nullopt;

    Appearance appearance;
    appearance.title = text(*netName);
    if (!appearance.title || appearance.title->isEmpty())
        appearance.title = text(*name);
    appearance.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (state->type == XCB_ATOM_ATOM && state->format == 32) {
        for (int i = 0; i + 4 <= state->value.size(); i += 4) {
            std::uint32_t atom = 0;
            std::memcpy(&atom, state->value.constData() + i, 4);
            if (atom == m_netWmStateHidden && atom != XCB_NONE)
                appearance.hidden = true;
        }
    }
    std::array<qint64, 4> frame{}; // left, right, top, bottom
    for (int i = 0; i < 4; ++i)
        frame[i] = std::min(cardinal(*extents, XCB_ATOM_CARDINAL, i).value_or(0), kMaxFrameExtent);
    const qint64 left = qint64(position->dst_x) - frame[0];
    const qint64 top = qint64(position->dst_y) - frame[2];
    const qint64 width = qint64(geometry->width) + frame[0] + frame[1];
    const qint64 height = qint64(geometry->height) + frame[2] + frame[3];
    const QRect rootArea(0, 0, rootGeometry->width, rootGeometry->height);
    appearance.frame = QRect(int(left), int(top), int(width), int(height)).intersected(rootArea);
    return appearance;
}

std::optional<std::uint32_t> X11Ewmh::idleMilliseconds() {
    if (!isUsable())
        return std::nullopt;
    const auto cookie = requestIdle();
    return cookie ? idleOf(*cookie) : std::nullopt;
}

std::optional<xcb_screensaver_query_info_cookie_t> X11Ewmh::requestIdle() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_screensaver_id);
    if (!extension || !extension->present)
        return std::nullopt;
    return xcb_screensaver_query_info(m_connection, m_root);
}

std::optional<std::uint32_t> X11Ewmh::idleOf(xcb_screensaver_query_info_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    const auto info = take(xcb_screensaver_query_info_reply(m_connection, cookie, &error), &error);
    if (!info)
        return std::nullopt;
    return info->ms_since_user_input;
}

std::pair<std::optional<xcb_window_t>, std::optional<std::uint32_t>> X11Ewmh::activeWindowAndIdle() {
    // Both requests go out before either reply is waited for.
    return takeActiveWindowAndIdle(requestActiveWindowAndIdle());
}

X11Ewmh::PendingActiveWindowAndIdle X11Ewmh::requestActiveWindowAndIdle() {
    if (!isUsable())
        return {};
    PendingActiveWindowAndIdle pending;
    pending.idle = requestIdle();
    if (m_netActiveWindow != XCB_NONE)
        pending.active = requestProperty(m_root, m_netActiveWindow);
    xcb_flush(m_connection);
    return pending;
}

std::pair<std::optional<xcb_window_t>, std::optional<std::uint32_t>>
X11Ewmh::takeActiveWindowAndIdle(const PendingActiveWindowAndIdle& pending) {
    if (!isUsable())
        return {};
    std::optional<xcb_window_t> active = pending.active ? activeWindowOf(*pending.active) : std::nullopt;
    std::optional<std::uint32_t> idle = pending.idle ? idleOf(*pending.idle) : std::nullopt;
    dropQueuedEvents();
    return {active, idle};
}

std::optional<xcb_window_t> X11Ewmh::topLevelAncestor(xcb_window_t window) {
    if (!isUsable())
        return std::nullopt;
    // Window managers nest a client a few levels deep at most.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_generic_error_t* error = nullptr;
        const auto tree =
            take(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error), &error);
        if (!tree || tree->parent == XCB_NONE)
            return std::nullopt;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<QRect> X11Ewmh::rootRect(xcb_window_t window) {
    if (!isUsable())
        return std::nullopt;
    const auto geometryCookie = xcb_get_geometry(m_connection, window);
    const auto positionCookie = xcb_translate_coordinates(m_connection, window, m_root, 0, 0);
    xcb_generic_error_t* error = nullptr;
    const auto geometry = take(xcb_get_geometry_reply(m_connection, geometryCookie, &error), &error);
    const auto position = take(xcb_translate_coordinates_reply(m_connection, positionCookie, &error), &error);
    if (!geometry || !position)
        return std::nullopt;
    return QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
}

} // namespace wobblefen
