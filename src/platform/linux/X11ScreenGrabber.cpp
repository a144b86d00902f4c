#include "platform/linux/X11ScreenGrabber.h"

#include "platform/ScreenCaptureError.h"
#include "platform/linux/X11WindowStreaming.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <QCoroSignal>
#include <QCoroTimer>

#include <chrono>
#include <cstdlib>
#include <vector>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace wobblefen {

namespace {

// Our windows made invisible for a grab by an empty bounding shape, each put back exactly as it
// was (its former rectangles, or no shape at all) when the hider goes.
class ShapeHider {
public:
    explicit ShapeHider(Display* display) : m_display(display) {}
    ShapeHider(const ShapeHider&) = delete;
    ShapeHider& operator=(const ShapeHider&) = delete;
    ~ShapeHider() { restore(); }

    static bool available(Display* display) {
        int eventBase = 0;
        int errorBase = 0;
        return display && XShapeQueryExtension(display, &eventBase, &errorBase);
    }

    void hide(::Window window) {
        int boundingShaped = 0, clipShaped = 0, x = 0, y = 0;
        unsigned int width = 0, height = 0;
        // Fails for a window gone meanwhile; Qt's Xlib error handler swallows the error.
        if (!XShapeQueryExtents(m_display, window, &boundingShaped, &x, &y, &width, &height, &clipShaped, &x,
                                &y, &width, &height))
            return;
        Saved saved{window, boundingShaped != 0, {}, Unsorted};
        if (saved.shaped) {
            int count = 0;
            XRectangle* rectangles =
                XShapeGetRectangles(m_display, window, ShapeBounding, &count, &saved.ordering);
            if (!rectangles && count != 0)
                return;
            if (rectangles) {
                saved.rectangles.assign(rectangles, rectangles + count);
                XFree(rectangles);
            }
        }
        XShapeCombineRectangles(m_display, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        m_saved.push_back(std::move(saved));
    }

    // Waits until the server has applied every change.
    void sync() { XSync(m_display, False); }

    void restore() {
        if (m_saved.empty())
            return;
        for (Saved& saved : m_saved) {
            if (saved.shaped)
                XShapeCombineRectangles(m_display, saved.window, ShapeBounding, 0, 0, saved.rectangles.data(),
                                        int(saved.rectangles.size()), ShapeSet, saved.ordering);
            else
                XShapeCombineMask(m_display, saved.window, ShapeBounding, 0, 0, 0L, ShapeSet);
        }
        m_saved.clear();
        XFlush(m_display);
    }

    bool empty() const { return m_saved.empty(); }

private:
    struct Saved {
        ::Window window;
        bool shaped;
        std::vector<XRectangle> rectangles;
        int ordering;
    };

    Display* m_display;
    std::vector<Saved> m_saved;
};

QRect deviceGeometry(const QScreen* screen) {
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry();
    return QRect((QPointF(logical.topLeft()) * ratio).toPoint(), (QSizeF(logical.size()) * ratio).toSize());
}

} // namespace

X11ScreenGrabber::X11ScreenGrabber(std::shared_ptr<X11Ewmh> ewmh,
                                   std::shared_ptr<X11FrontmostVovProvider> applications)
    : m_ewmh(ewmh ? std::move(ewmh) : X11Ewmh::disconnected()),
      m_applications(applications
                         ? std::move(applications)
                         : std::make_shared<X11FrontmostVovProvider>(m_ewmh, DesktopFileNames({}, {}))) {}

QSet<xcb_window_t> X11ScreenGrabber::ownWindows() const {
    QSet<xcb_window_t> ids;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle())
            ids.insert(xcb_window_t(window->winId()));
    }
    return ids;
}

QList<std::pair<xcb_window_t, QRect>> X11ScreenGrabber::ownFramesIn(const QRect& area) const {
    QList<std::pair<xcb_window_t, QRect>> frames;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || !window->handle())
            continue;
        const auto frame = m_ewmh->topLevelAncestor(xcb_window_t(window->winId()));
        if (!frame)
            continue;
        const auto rect = m_ewmh->rootRect(*frame);
        if (!rect || !rect->intersects(area))
            continue;
        const bool seen = std::any_of(frames.cbegin(), frames.cend(),
                                      [&frame](const auto& known) { return known.first == *frame; });
        if (!seen)
            frames.append({*frame, rect->intersected(area)});
    }
    return frames;
}

GrabFrontmost X11ScreenGrabber::frontmost() {
    GrabFrontmost front;
    const std::optional<xcb_window_t> active = m_ewmh->activeWindow();
    if (!active)
        return front;
    front.application = m_applications->applicationOf(*active);
    const std::optional<X11Ewmh::Appearance> look = m_ewmh->appearance(*active);
    if (look && look->viewable && !look->hidden && !look->frame.isEmpty())
        front.window = GrabWindow{*active, look->title, look->frame, ownWindows().contains(*active)};
    return front;
}

std::optional<QSize> X11ScreenGrabber::mainDisplaySize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return deviceGeometry(screen).size();
}

QList<FrontmostVov> X11ScreenGrabber::applicationsOnMainDisplay() {
    QList<FrontmostVov> applications;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !m_ewmh->isUsable())
        return applications;
    const QRect area = deviceGeometry(screen);
    std::optional<QList<xcb_window_t>> clients =
        X11WindowStreaming::clientList(m_ewmh->connection(), m_ewmh->root());
    if (!clients || clients->isEmpty()) {
        // No window manager keeps a client list: the children of the root are the clients.
        clients.emplace();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
            m_ewmh->connection(), xcb_query_tree(m_ewmh->connection(), m_ewmh->root()), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            clients->append(QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree)));
            std::free(tree);
        }
    }
    for (const xcb_window_t client : std::as_const(*clients)) {
        if (X11FrontmostVovProvider::isOwnWindow(client))
            continue;
        const std::optional<X11Ewmh::Appearance> look = m_ewmh->appearance(client);
        if (!look || !look->viewable || look->hidden || !look->frame.intersects(area))
            continue;
        const std::optional<FrontmostVov> application = m_applications->applicationOf(client);
        if (application && !applications.contains(*application))
            applications.append(*application);
    }
    return applications;
}

QImage X11ScreenGrabber::grabRootArea(QScreen* screen, const QRect& area) const {
    // Qt takes the area in its own (scaled) pixels and grabs in device pixels.
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical((QPointF(area.topLeft()) / ratio).toPoint(), (QSizeF(area.size()) / ratio).toSize());
    return screen
        ->grabWindow(WId(m_ewmh->root()), logical.x(), logical.y(), logical.width(), logical.height())
        .toImage();
}

QCoro::Task<QImage> X11ScreenGrabber::grabWindow(GrabWindow window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !m_ewmh->isUsable())
        throw ScreenCaptureError::noCaptureTarget();
    QImage image = grabRootArea(screen, window.frame);
    if (image.isNull())
        throw ScreenCaptureError::noCaptureTarget();
    co_return image;
}

QCoro::Task<QImage> X11ScreenGrabber::grabMainDisplay() {
    QPointer<X11ScreenGrabber> self(this);
    // Two captures at once would hide and restore each other's shapes.
    while (m_displayCaptureRunning) {
        co_await qCoro(this, &X11ScreenGrabber::displayCaptureFinished);
        if (!self)
            throw ScreenCaptureError::noCaptureTarget();
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without the X server this is no screen of a desktop.
    if (!screen || !m_ewmh->isUsable())
        throw ScreenCaptureError::noCaptureTarget();

    m_displayCaptureRunning = true;
    std::exception_ptr failure;
    QImage image;
    try {
        image = co_await grabDisplayWithoutOwnWindows(screen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_displayCaptureRunning = false;
        Q_EMIT displayCaptureFinished();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (image.isNull())
        throw ScreenCaptureError::noCaptureTarget();
    co_return image;
}

QCoro::Task<QImage> X11ScreenGrabber::grabDisplayWithoutOwnWindows(QScreen* screen) {
    QPointer<X11ScreenGrabber> self(this);
    QPointer<QScreen> screenAlive(screen);
    const QRect area = deviceGeometry(screen);
    Display* display = m_ewmh->display();
    const QList<std::pair<xcb_window_t, QRect>> frames =
        ShapeHider::available(display) ? ownFramesIn(area) : QList<std::pair<xcb_window_t, QRect>>();

    ShapeHider hider(display);
    if (!frames.isEmpty()) {
        // All taken before any is hidden: our windows may overlap.
        std::vector<QImage> before;
        for (const auto& [frame, rect] : frames)
            before.push_back(grabRootArea(screen, rect));
        for (const auto& [frame, rect] : frames)
            hider.hide(::Window(frame));
        hider.sync();
        // The windows beneath repaint on their own time: wait until what shows where ours were has
        // changed and then held still for one sample, or the time is up.
        QElapsedTimer waited;
        waited.start();
        std::vector<QImage> previous;
        while (!hider.empty() && waited.elapsed() < kRepaintWaitMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            if (!self || !screenAlive)
                throw ScreenCaptureError::noCaptureTarget();
            std::vector<QImage> now;
            for (const auto& [frame, rect] : frames)
                now.push_back(grabRootArea(screen, rect));
            if (now != before && now == previous)
                break;
            previous = std::move(now);
        }
    }
    QImage image = screen->grabWindow(0).toImage();
    hider.restore();
    co_return image;
}

} // namespace wobblefen
