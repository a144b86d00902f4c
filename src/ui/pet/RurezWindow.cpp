#include "ui/pet/RurezWindow.h"

#include <QBackingStore>
#include <QChildEvent>
#include <QExposeEvent>
#include <QImage>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>
#include <utility>

namespace wobblefen {

namespace {

// Sets in `mask` (one bit a pixel, MonoLSB) the opaque pixels (alpha at least half) of `content`
// within `area`, widened to whole bytes of the mask; true when any bit changed.
bool updateAlphaMask(QImage& mask, const QImage& content, const QRect& area) {
    const int width = content.width();
    const int firstByte = area.left() / 8;
    const int endByte = std::min((area.right() + 8) / 8, (width + 7) / 8);
    bool changed = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* pixels = reinterpret_cast<const quint32*>(content.constScanLine(y));
        uchar* bits = mask.scanLine(y);
        for (int b = firstByte; b < endByte; ++b) {
            const int x = b * 8;
            const int count = std::min(8, width - x);
            uint byte = 0;
            // Alpha at least 128 is the pixel's top bit.
            for (int i = 0; i < count; ++i)
                byte |= (pixels[x + i] >> 31) << i;
            if (bits[b] != uchar(byte)) {
                bits[b] = uchar(byte);
                changed = true;
            }
        }
    }
    return changed;
}

// The runs of set bits of one line of the mask, as [start, end) pairs.
void runsOf(const uchar* bits, int width, std::vector<std::pair<int, int>>& runs) {
    runs.clear();
    int start = -1;
    for (int x = 0; x < width;) {
        const uchar byte = bits[x >> 3];
        // Whole bytes that continue what is going on are skipped at once.
        if ((x & 7) == 0 && x + 8 <= width && byte == (start < 0 ? 0x00 : 0xff)) {
            x += 8;
            continue;
        }
        const bool set = (byte >> (x & 7)) & 1;
        if (set && start < 0)
            start = x;
        else if (!set && start >= 0) {
            runs.emplace_back(start, x);
            start = -1;
        }
        ++x;
    }
    if (start >= 0)
        runs.emplace_back(start, width);
}

// The set bits of the mask as a region: lines with the same runs make one band, so the region
// comes out in the canonical form QRegion's own operations give.
QRegion regionOf(const QImage& mask) {
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band;
    std::vector<std::pair<int, int>> line;
    int bandTop = 0;
    const auto close = [&](int bottom) {
        for (const auto& [left, right] : band)
            rects.emplace_back(QPoint(left, bandTop), QPoint(right - 1, bottom));
    };
    for (int y = 0; y < mask.height(); ++y) {
        runsOf(mask.constScanLine(y), mask.width(), line);
        if (line != band) {
            close(y - 1);
            band.swap(line);
            bandTop = y;
        }
    }
    close(mask.height() - 1);
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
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
        m_shapeArea = QRect();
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
    if (watched == m_filteredHandle && event->type() == QEvent::Expose) {
        // Only a window in sight drops it, and only for pixels it has already put on the screen.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED // the region is what the window system asked for, not a paint
        const QRegion exposed = static_cast<QExposeEvent*>(event)->region();
        QT_WARNING_POP
        const bool drop = m_shaped && isVisible() && m_filteredHandle->isExposed() && !exposed.isEmpty() &&
                          (exposed - m_uncoveredStrip).isEmpty();
        m_uncoveredStrip = QRegion();
        return drop;
    }
    // Every repaint of the content may change which pixels are opaque (the native window, filtered
    // for its exposes, gets paint events of its own).
    if (m_shaped && !m_renderingShape && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Paint: {
            auto* widget = static_cast<QWidget*>(watched);
            const QRect painted = static_cast<QPaintEvent*>(event)->rect();
            scheduleShapeUpdate(painted.translated(widget->mapTo(this, QPoint())));
            break;
        }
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
    if (m_shaped && event->type() == QEvent::Paint && !m_renderingShape)
        scheduleShapeUpdate(static_cast<QPaintEvent*>(event)->rect());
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

void RurezWindow::scheduleShapeUpdate(const QRect& area) {
    if (!m_shaped)
        return;
    m_shapeArea |= area.isNull() ? rect() : area;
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
    QImage content = drawnContent();
    if (content.format() != QImage::Format_ARGB32_Premultiplied && content.format() != QImage::Format_ARGB32)
        content.convertTo(QImage::Format_ARGB32_Premultiplied);
    // Only what the repaints touched is read again: a breathing figure keeps most frames' opaque
    // pixels, and only a new set of them is worth a region and a request to the X server.
    QRect area = std::exchange(m_shapeArea, QRect()) & content.rect();
    const bool fresh = m_shapeMask.size() != content.size();
    if (fresh) {
        m_shapeMask = QImage(content.size(), QImage::Format_MonoLSB);
        m_shapeMask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        m_shapeMask.fill(0); // also the padding at the end of each line
        area = content.rect();
    }
    if (!updateAlphaMask(m_shapeMask, content, area) && !fresh)
        return;
    QRegion shape = regionOf(m_shapeMask);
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
