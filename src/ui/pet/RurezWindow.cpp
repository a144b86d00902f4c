#include "ui/pet/RurezWindow.h"

#include <QBackingStore>
#include <QBitmap>
#include <QChildEvent>
#include <QExposeEvent>
#include <QImage>
#include <QMoveEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <utility>

namespace wobblefen {

namespace {

// Whether two one-bit masks of the same format set the same pixels; QImage's own comparison reads
// them pixel by pixel.
bool sameBits(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format() || a.format() != QImage::Format_MonoLSB)
        return false;
    const int whole = a.width() / 8;
    const int rest = a.width() % 8;
    const uchar last = uchar((1u << rest) - 1);
    for (int y = 0; y < a.height(); ++y) {
        const uchar* lineA = a.constScanLine(y);
        const uchar* lineB = b.constScanLine(y);
        if (std::memcmp(lineA, lineB, size_t(whole)) != 0 ||
            (rest != 0 && ((lineA[whole] ^ lineB[whole]) & last) != 0))
            return false;
    }
    return true;
}

// The opaque pixels (alpha at least half) as a one-bit mask; the same mask createAlphaMask()
// makes, without its general conversion machinery, for the one format the backing store uses.
QImage alphaMask(const QImage& content) {
    if (content.format() != QImage::Format_ARGB32_Premultiplied && content.format() != QImage::Format_ARGB32)
        return content.createAlphaMask();
    QImage mask(content.size(), QImage::Format_MonoLSB);
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.fill(0); // also the padding at the end of each line
    const int width = content.width();
    for (int y = 0; y < content.height(); ++y) {
        const auto* pixels = reinterpret_cast<const quint32*>(content.constScanLine(y));
        uchar* bits = mask.scanLine(y);
        // Alpha at least 128 is the pixel's top bit.
        for (int x = 0; x < width; x += 8) {
            const int count = std::min(8, width - x);
            uint byte = 0;
            for (int i = 0; i < count; ++i)
                byte |= (pixels[x + i] >> 31) << i;
            bits[x >> 3] = uchar(byte);
        }
    }
    return mask;
}

} // namespace

RurezWindow::RurezWindow(const QRect& contentRect, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("rurezWindow"));
    setWindowTitle(QStringLiteral("Rurez"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setGeometry(contentRect);
}

void RurezWindow::orderFront() {
    show();
    raise();
}

void RurezWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (onMoved)
        onMoved(event->pos());
}

void RurezWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleShapeUpdate();
}

// ---- the shape without a compositor ----

void RurezWindow::setShapedByAlpha(bool shaped) {
    if (shaped == m_shaped)
        return;
    m_shaped = shaped;
    if (m_shaped) {
        for (QWidget* child : findChildren<QWidget*>())
            watch(child);
        scheduleShapeUpdate();
    } else {
        m_shape = QRegion();
        m_shapeMask = QImage();
        if (QWindow* handle = windowHandle())
            handle->setMask(QRegion());
    }
}

void RurezWindow::watch(QObject* object) {
    object->removeEventFilter(this);
    object->installEventFilter(this);
}

void RurezWindow::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (m_shaped && event->added() && event->child()->isWidgetType())
        watch(event->child());
}

bool RurezWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filteredHandle) {
        if (event->type() == QEvent::Expose) {
            // Only a window in sight drops it, and only for pixels it has already put on the screen.
            // The region is what the window system asked for, not a paint.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            const QRegion exposed = static_cast<QExposeEvent*>(event)->region();
            QT_WARNING_POP
            const bool drop = m_shaped && isVisible() && m_filteredHandle->isExposed() &&
                              !exposed.isEmpty() && (exposed - m_uncoveredStrip).isEmpty();
            m_uncoveredStrip = QRegion();
            return drop;
        }
        // The native window's own events (its paint after an expose among them) say nothing new
        // of the content: its widgets' events do.
        return QWidget::eventFilter(watched, event);
    }
    // Every repaint of the content may change which pixels are opaque.
    if (m_shaped && !m_renderingShape) {
        switch (event->type()) {
        case QEvent::Paint:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            scheduleShapeUpdate();
            break;
        case QEvent::ChildAdded:
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                watch(child);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool RurezWindow::event(QEvent* event) {
    if (event->type() != QEvent::UpdateRequest || !m_shaped)
        return QWidget::event(event);
    // The frame's repaints run inside this event: the shape follows them right after, with no
    // second wake-up of the event loop for every frame.
    m_repainting = true;
    const bool handled = QWidget::event(event);
    m_repainting = false;
    if (std::exchange(m_shapeOutdated, false))
        updateShape();
    return handled;
}

void RurezWindow::scheduleShapeUpdate() {
    if (!m_shaped)
        return;
    if (m_repainting) {
        m_shapeOutdated = true;
        return;
    }
    if (m_shapeUpdatePending)
        return;
    m_shapeUpdatePending = true;
    // Once per batch of repaints, after they are done.
    QTimer::singleShot(0, this, [this] {
        m_shapeUpdatePending = false;
        updateShape();
    });
}

QImage RurezWindow::drawnContent() {
    // What the last repaint left in the backing store: the window draws into it unclipped, as the
    // shape is set on the native window only, so it holds every pixel of the content.
    if (QBackingStore* store = backingStore()) {
        if (QPaintDevice* device = store->paintDevice(); device && device->devType() == QInternal::Image) {
            const auto* image = static_cast<const QImage*>(device);
            if (image->size() == size() && image->hasAlphaChannel())
                return *image; // shared, not copied
        }
    }
    // Before the first repaint at this size, or on a scaled screen: draw the content once more.
    QImage content(size(), QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    m_renderingShape = true;
    render(&content, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
    m_renderingShape = false;
    return content;
}

void RurezWindow::updateShape() {
    QWindow* handle = windowHandle();
    if (!m_shaped || !handle || size().isEmpty())
        return; // a window shown later repaints, and that brings the shape
    // A breathing figure keeps most frames' opaque pixels; only a new set of them is worth a region
    // and a round trip to the X server.
    const QImage mask = alphaMask(drawnContent());
    if (sameBits(mask, m_shapeMask))
        return;
    m_shapeMask = mask;
    QRegion shape(QBitmap::fromImage(mask));
    if (shape.isEmpty())
        shape = QRegion(0, 0, 1, 1); // an empty mask would mean no shape at all
    if (shape == m_shape)
        return;
    const QRegion uncovered = m_shape.isEmpty() ? QRegion() : shape - m_shape;
    m_shape = shape;
    handle->setMask(m_shape);
    m_uncoveredStrip = QRegion();
    if (uncovered.isEmpty() || !handle->isExposed())
        return;
    // The pixels of the strip the new shape takes in are in the backing store already: put them
    // on the screen now, in the same turn as the frame, rather than on the server's expose of it.
    if (QBackingStore* store = backingStore()) {
        if (m_filteredHandle != handle) {
            if (m_filteredHandle)
                m_filteredHandle->removeEventFilter(this);
            m_filteredHandle = handle;
            handle->installEventFilter(this);
        }
        store->flush(uncovered, handle);
        m_uncoveredStrip = uncovered;
    }
}

} // namespace wobblefen
