#include "ui/pet/MenuContainerView.h"

#include "ui/pet/RurezChromeButton.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace wobblefen {

namespace {

// The plate's margin around the buttons; the band it makes to the figure is as wide as they are.
constexpr int kPlateMargin = 4;

qint64 cross(const QPoint& o, const QPoint& a, const QPoint& b) {
    return qint64(a.x() - o.x()) * (b.y() - o.y()) - qint64(a.y() - o.y()) * (b.x() - o.x());
}

// The convex hull of the points, counter-clockwise (Andrew's monotone chain).
QPolygon convexHull(QList<QPoint> points) {
    std::sort(points.begin(), points.end(), [](const QPoint& a, const QPoint& b) {
        return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return QPolygon(points);
    QList<QPoint> hull(2 * points.size());
    qsizetype k = 0;
    for (const QPoint& p : std::as_const(points)) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    for (qsizetype i = points.size() - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return QPolygon(hull);
}

} // namespace

MenuContainerView::MenuContainerView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rurezContainer"));
    setGeometry(frame);
    setFocusPolicy(Qt::NoFocus);

    struct HoverButton {
        RurezChromeButton::Glyph glyph;
        const char* name;
        QString toolTip;
        void (MenuContainerView::*action)();
    };
    const HoverButton hoverButtons[] = {
        {RurezChromeButton::Glyph::minimize, "rurezMinimizeButton", QStringLiteral("Minimize Rurez"),
         &MenuContainerView::chromeMinimize},
        {RurezChromeButton::Glyph::quit, "rurezQuitButton", QStringLiteral("Quit Wobblefen"),
         &MenuContainerView::chromeQuit},
    };
    int i = 0;
    for (const HoverButton& hover : hoverButtons) {
        auto* button = new RurezChromeButton(hover.glyph, this);
        button->setObjectName(QString::fromLatin1(hover.name));
        button->setToolTip(hover.toolTip);
        // Top-left corner, 8 points from both edges, 4 apart; child positions stay put when the
        // view grows, which keeps them pinned there.
        button->setGeometry(8 + 20 * i, 8, RurezChromeButton::kSide, RurezChromeButton::kSide);
        button->hide();
        connect(button, &QAbstractButton::clicked, this, hover.action);
        m_chromeButtons << button;
        ++i;
    }
}

void MenuContainerView::chromeMinimize() {
    if (onMinimize)
        onMinimize();
}

void MenuContainerView::chromeQuit() {
    if (onQuit)
        onQuit();
}

// ---- the plate under the buttons where the window is shaped ----

void MenuContainerView::setChromePlated(bool plated) {
    if (plated == m_chromePlated)
        return;
    m_chromePlated = plated;
    update();
}

QPolygon MenuContainerView::chromePlate() const {
    if (!m_chromePlated || !m_plateShown || m_chromeButtons.isEmpty())
        return {};
    QRect buttons;
    for (const RurezChromeButton* button : m_chromeButtons)
        buttons |= button->geometry();
    buttons.adjust(-kPlateMargin, -kPlateMargin, kPlateMargin, kPlateMargin);
    QRect atFigure = buttons;
    atFigure.moveCenter(figureCentre ? figureCentre() : rect().center());
    QList<QPoint> corners;
    for (const QRect& r : {buttons, atFigure})
        corners << r.topLeft() << r.topRight() + QPoint(1, 0) << r.bottomLeft() + QPoint(0, 1)
                << r.bottomRight() + QPoint(1, 1);
    return convexHull(std::move(corners));
}

void MenuContainerView::paintEvent(QPaintEvent*) {
    const QPolygon plate = chromePlate();
    if (plate.isEmpty())
        return;
    // Opaque and without antialiasing: every pixel of it is in the window's shape. The black is
    // what the buttons' own discs show as where nothing composites them.
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(plate);
}

// ---- drag or click ----
// Locations are the pointer's global screen position, so moving the window under the pointer
// during a drag does not feed back into the deltas.

void MenuContainerView::press(QMouseEvent* event, int clickCount) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_lastMouseLocation = event->globalPosition();
    m_dragDistance = 0;
    m_dragged = false;
    m_pressClickCount = clickCount;
    event->accept();
}

void MenuContainerView::mousePressEvent(QMouseEvent* event) {
    press(event, 1);
}

void MenuContainerView::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, 2);
}

void MenuContainerView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_lastMouseLocation || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF location = event->globalPosition();
    const QPointF delta = location - *m_lastMouseLocation;
    m_lastMouseLocation = location;
    if (!m_dragged) {
        m_dragDistance += std::hypot(delta.x(), delta.y());
        if (m_dragDistance > kDragThreshold) {
            m_dragged = true;
            if (onDragBegan)
                onDragBegan();
        }
        if (!m_dragged)
            return; // the small wobble of a click
    }
    if (onDragMoved)
        onDragMoved(delta);
}

void MenuContainerView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_lastMouseLocation) {
        event->ignore();
        return;
    }
    const bool wasDragged = m_dragged;
    m_lastMouseLocation.reset();
    m_dragDistance = 0;
    m_dragged = false;
    if (wasDragged) {
        if (onDragEnded)
            onDragEnded();
    } else if (onClicked) {
        onClicked(m_pressClickCount);
    }
}

// ---- hover chrome ----

void MenuContainerView::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void MenuContainerView::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void MenuContainerView::setHovered(bool hovered) {
    m_chromeHoverVisible = hovered;
    if (hovered && !std::exchange(m_plateShown, true) && m_chromePlated)
        update();
    fadeChrome(hovered);
}

void MenuContainerView::hideChromeIfPointerAway() {
    if (!m_chromeHoverVisible)
        return;
    QWidget* top = window();
    if (isVisible() && !top->isMinimized()) {
        const QPoint inWindow = top->mapFromGlobal(QCursor::pos());
        // Where the window is cut to its figure (and the plate while it shows), the rest of it is
        // the desktop beneath.
        const QWindow* handle = top->windowHandle();
        const QRegion shape = handle ? handle->mask() : QRegion();
        if ((shape.isEmpty() ? top->rect() : shape).contains(inWindow) &&
            rect().contains(mapFrom(top, inWindow)))
            return;
    }
    setHovered(false);
}

void MenuContainerView::fadeChrome(bool in) {
    for (RurezChromeButton* button : m_chromeButtons) {
        if (in) {
            button->show();
            button->raise(); // above the mascot, which is added after the buttons
        }
        // One running fade per button: a new one takes over from the opacity reached.
        if (auto* running = button->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly))
            delete running;
        auto* fade = new QVariantAnimation(button);
        fade->setDuration(kChromeFadeMs);
        fade->setStartValue(button->opacity());
        fade->setEndValue(in ? 1.0 : 0.0);
        QPointer<RurezChromeButton> weakButton(button);
        connect(fade, &QVariantAnimation::valueChanged, button, [weakButton](const QVariant& value) {
            if (weakButton)
                weakButton->setOpacity(value.toDouble());
        });
        QPointer<MenuContainerView> self(this);
        connect(fade, &QVariantAnimation::finished, button, [self, weakButton] {
            // A quick exit and re-entry leaves the buttons shown.
            if (self && weakButton && !self->m_chromeHoverVisible) {
                weakButton->hide();
                if (std::exchange(self->m_plateShown, false) && self->m_chromePlated)
                    self->update();
            }
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// ---- context menu ----

QMenu* MenuContainerView::makeContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rurezContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so that the chosen item has done its work (hidden the pet, say) first.
    connect(menu, &QMenu::aboutToHide, this, &MenuContainerView::hideChromeIfPointerAway,
            Qt::QueuedConnection);
    if (fillContextMenu && fillContextMenu(*menu))
        return menu;
    QAction* minimize = menu->addAction(QStringLiteral("Minimize Rurez"));
    minimize->setObjectName(QStringLiteral("rurezMinimizeAction"));
    connect(minimize, &QAction::triggered, this, &MenuContainerView::chromeMinimize);
    menu->addSeparator();
    if (m_quitAction) {
        menu->addAction(m_quitAction);
    } else {
        QAction* quit = menu->addAction(QStringLiteral("Quit Wobblefen"));
        quit->setObjectName(QStringLiteral("quitAction"));
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return menu;
}

void MenuContainerView::contextMenuEvent(QContextMenuEvent* event) {
    makeContextMenu()->popup(event->globalPos());
    event->accept();
}

} // namespace wobblefen
