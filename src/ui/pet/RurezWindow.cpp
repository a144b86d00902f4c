#include "ui/pet/RurezWindow.h"

#include <QBitmap>
#include <QChildEvent>
#include <QImage>
#include <QMoveEvent>
#include <QTimer>

namespace wobblefen {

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
        clearMask();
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

void RurezWindow::scheduleShapeUpdate() {
    if (!m_shaped || m_shapeUpdatePending)
        return;
    m_shapeUpdatePending = true;
    // Once per batch of repaints, after they are done.
    QTimer::singleShot(0, this, [this] {
        m_shapeUpdatePending = false;
        updateShape();
    });
}

void RurezWindow::updateShape() {
    if (!m_shaped || size().isEmpty())
        return;
    QImage content(size(), QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    m_renderingShape = true;
    // The whole content, also where the old shape would clip it.
    render(&content, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
    m_renderingShape = false;
    QRegion shape(QBitmap::fromImage(content.createAlphaMask()));
    if (shape.isEmpty())
        shape = QRegion(0, 0, 1, 1); // an empty mask would mean no shape at all
    if (shape == m_shape)
        return;
    m_shape = shape;
    setMask(m_shape);
}

} // namespace wobblefen
