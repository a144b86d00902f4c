#include "ui/pet/RurezWindow.h"

#include <QBackingStore>
#include <QChildEvent>
#include <QExposeEvent>
#include <QImage>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <utility>

namespace wobblefen {

namespace {

// Writes the opaque pixels (alpha at least half) of `area` of `content` into the one-bit mask
// (MonoLSB, the content's size), leaving its other bits alone; whether any bit changed. The content
// is 32-bit ARGB, premultiplied or not: alpha at least 128 is each pixel's top bit.
bool writeAlphaMask(QImage& mask, const QImage& content, const QRect& area) {
    bool changed = false;
    const int firstByte = area.left() >> 3;
    const int lastByte = area.right() >> 3;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* pixels = reinterpret_cast<const quint32*>(content.constScanLine(y));
        uchar* bits = mask.scanLine(y);
        for (int byte = firstByte; byte <= lastByte; ++byte) {
            const int from = std::max(byte << 3, area.left());
            const int to = std::min((byte << 3) + 8, area.right() + 1);
            uint fresh = 0;
            uint kept = 0xFF;
            for (int x = from; x < to; ++x) {
                fresh |= (pixels[x] >> 31) << (x & 7);
                kept &= ~(1u << (x & 7));
            }
            const uchar value = uchar((bits[byte] & kept) | fresh);
            changed |= value != bits[byte];
            bits[byte] = value;
        }
    }
    return changed;
}

// The set pixels of a one-bit mask (MonoLSB, zero past its width) as a region in its canonical
// banded form, the one Qt's own region operations make: runs of each row, and rows with the same
// runs joined into one band. Much quicker than going through QBitmap for a mask that is redone
// every frame.
QRegion regionOfMask(const QImage& mask) {
    QList<QRect> rects;
    QList<std::pair<int, int>> runs;     // [first, last] of this row
    QList<std::pair<int, int>> previous; // of the row above
    qsizetype band = 0;                  // where the band of the row above starts in rects
    const int width = mask.width();
    for (int y = 0; y < mask.height(); ++y) {
        runs.clear();
        const uchar* bits = mask.constScanLine(y);
        int start = -1;
        for (int x = 0; x < width;) {
            const uchar byte = bits[x >> 3];
            if ((x & 7) == 0 && (byte == 0x00 || byte == 0xFF) && x + 8 <= width) {
                if (byte == 0xFF && start < 0)
                    start = x;
                if (byte == 0x00 && start >= 0) {
                    runs.append({start, x - 1});
                    start = -1;
                }
                x += 8;
                continue;
            }
            const bool set = (byte >> (x & 7)) & 1;
            if (set && start < 0)
                start = x;
            if (!set && start >= 0) {
                runs.append({start, x - 1});
                start = -1;
            }
            ++x;
        }
        if (start >= 0)
            runs.append({start, width - 1});
        if (y > 0 && runs == previous) {
            for (qsizetype i = band; i < rects.size(); ++i)
                rects[i].setBottom(y);
            continue;
        }
        band = rects.size();
        for (const auto& [first, last] : std::as_const(runs))
            rects.append(QRect(QPoint(first, y), QPoint(last, y)));
        std::swap(previous, runs);
    }
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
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
    m_sizeSettle = new QTimer(this);
    m_sizeSettle->setSingleShot(true);
    m_sizeSettle->setInterval(kSizeSettleMs);
    connect(m_sizeSettle, &QTimer::timeout, this, [this] {
        if (onSizeSettled)
            onSizeSettled();
    });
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
    m_dirtyAll = true;
    scheduleShapeUpdate();
    m_sizeSettle->start(); // each new size moves the settling a second on
}

void RurezWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || isMinimized() ||
        !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized))
        return;
    // Back on screen the window is painted whole, which can take larger buffers than the partial
    // repaints before: it settles a second later as after a change of size.
    m_sizeSettle->start();
    if (onRestored)
        onRestored();
}

// ---- the shape without a compositor ----

void RurezWindow::setShapedByAlpha(bool shaped) {
    if (shaped == m_shaped)
        return;
    m_shaped = shaped;
    m_dirtyAll = true;
    if (m_shaped) {
        for (QWidget* child : findChildren<QWidget*>())
            watch(child);
        scheduleShapeUpdate();
    } else {
        m_shape = QRegion();
        m_shapeMask = QImage();
        if (QWindow* handle = windowHandle())
            applyShape(handle, QRegion());
        update(); // what the shape took in is put on the screen by the window itself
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
    if (m_shaped && event->removed()) {
        m_dirtyAll = true;
        scheduleShapeUpdate();
    }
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
    // Every repaint of the content may change which pixels are opaque. A widget that has moved to
    // another window (the mascot docked in the chat panel) is no content of this one.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (m_shaped && !m_renderingShape && widget && isAncestorOf(widget)) {
        switch (event->type()) {
        case QEvent::Paint:
            m_dirty |= static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(this, QPoint()));
            scheduleShapeUpdate();
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            m_dirtyAll = true; // a widget that went or moved leaves its old place repainted too
            scheduleShapeUpdate();
            break;
        case QEvent::ChildAdded:
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                watch(child);
            break;
        case QEvent::ChildRemoved:
            m_dirtyAll = true;
            scheduleShapeUpdate();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool RurezWindow::event(QEvent* event) {
    if (event->type() == QEvent::Paint && m_shaped && !m_renderingShape) {
        // The window repaints what its widgets left, one that went among them.
        m_dirty |= static_cast<QPaintEvent*>(event)->region();
        scheduleShapeUpdate();
    }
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

void RurezWindow::applyShape(QWindow* handle, const QRegion& shape) {
    if (setNativeShape)
        setNativeShape(handle, shape);
    else
        handle->setMask(shape);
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
    QImage content = drawnContent();
    if (content.format() != QImage::Format_ARGB32_Premultiplied && content.format() != QImage::Format_ARGB32)
        content = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only what was repainted can have changed: the mask is redone there, the rest is kept.
    QRect area = m_dirty.boundingRect() & content.rect();
    const bool remade = m_dirtyAll || m_shapeMask.size() != content.size();
    if (remade) {
        m_shapeMask = QImage(content.size(), QImage::Format_MonoLSB);
        m_shapeMask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        m_shapeMask.fill(0); // also the padding at the end of each line
        area = content.rect();
    }
    m_dirty = QRegion();
    m_dirtyAll = false;
    // A breathing figure keeps most frames' opaque pixels; only a new set of them is worth a region
    // and a round trip to the X server.
    const bool changed = !area.isEmpty() && writeAlphaMask(m_shapeMask, content, area);
    if (!changed && !remade)
        return;
    QRegion shape = regionOfMask(m_shapeMask);
    if (shape.isEmpty())
        shape = QRegion(0, 0, 1, 1); // an empty mask would mean no shape at all
    if (shape == m_shape)
        return;
    const QRegion uncovered = m_shape.isEmpty() ? QRegion() : shape - m_shape;
    m_shape = shape;
    applyShape(handle, m_shape);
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
