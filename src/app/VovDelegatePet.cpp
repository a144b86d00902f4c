// The pet window: building and placing it, the caption, the container's input, sleep growth,
// moves, and hiding and showing the pet.
#include "app/VovDelegate.h"

#include "ui/chat/RurezDocking.h"

#include "coordinator/VovCoordinator.h"
#include "core/FreedMemory.h"
#include "platform/DesktopWindows.h"
#include "ui/pet/MenuContainerView.h"
#include "ui/pet/RurezCaption.h"
#include "ui/pet/RurezView.h"
#include "ui/pet/RurezWindow.h"

#include <QApplication>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace wobblefen {

QRect VovDelegate::visibleFrameFor(const QWidget* window) const {
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().constFirst();
    return screen ? screen->availableGeometry() : kFallbackScreen;
}

void VovDelegate::setupPetWindow() {
    const QRect visible = visibleFrameFor(nullptr);
    const QRect content(visible.x() + visible.width() - kBaseWinSize.width() - kCornerInset,
                        visible.y() + kCornerInset, kBaseWinSize.width(), kBaseWinSize.height());
    m_window = new RurezWindow(content);
    m_lastWindowOrigin = content.topLeft();
    QPointer<VovDelegate> self(this);
    m_window->onMoved = [self](QPoint origin) {
        if (self)
            self->windowDidMove(origin);
    };

    const int w = kBaseWinSize.width(), h = kBaseWinSize.height();
    m_container = new MenuContainerView(QRect(0, 0, w, h), m_window);
    m_container->setQuitAction(m_deps.quitAction);
    if (m_deps.quitAction)
        m_window->addAction(m_deps.quitAction);
    m_rurez =
        new RurezView(QRect(0, 0, w, h - kCaptionStrip), *m_deps.animationClock, *m_deps.random, m_container);
    m_rurez->setObjectName(QStringLiteral("rurezView"));
    m_rurez->onSleepAmountChange = [self](double amount) {
        if (self)
            self->resizeForSleep(amount);
    };
    m_label = new RurezCaption(QRect(0, h - 28, w, 26), m_container);

    m_container->onDragBegan = [self] {
        if (self && !self->isPetAway())
            self->m_rurez->beginDragging();
    };
    m_container->onDragMoved = [self](QPointF delta) {
        if (!self || !self->m_window || self->isPetAway())
            return;
        self->m_window->move((QPointF(self->m_window->pos()) + delta).toPoint());
    };
    m_container->onDragEnded = [self] {
        if (!self || !self->m_window || self->isPetAway())
            return;
        self->m_rurez->endDragging();
        self->setPreDockFrame(self->m_window->geometry());
    };
    m_container->onClicked = [self](int count) {
        if (self)
            self->handleRurezClicked(count);
    };
    m_container->onMinimize = [self] {
        if (self)
            self->hidePet();
    };
    m_container->onQuit = [] { QCoreApplication::quit(); };

    m_window->orderFront();
    m_deps.desktopWindows->showOnAllDesktops(m_window->windowHandle());
    // Without a compositor the translucent window would show its box.
    m_window->setNativeShape = [desktop = m_deps.desktopWindows](QWindow* window, const QRegion& shape) {
        desktop->setShape(window, shape);
    };
    m_window->setShapedByAlpha(!m_deps.desktopWindows->hasCompositor());
    // The hover buttons are reached across the plate the container paints under them.
    m_container->setChromePlated(m_window->isShapedByAlpha());
    m_container->figureCentre = [self]() {
        const MenuContainerView* container = self ? self->m_container : nullptr;
        if (!container)
            return QPoint();
        // Docked in the chat panel, the mascot is no content of the pet window.
        if (self->m_rurez && self->m_rurez->parentWidget() == container)
            return self->m_rurez->geometry().center();
        return container->rect().center();
    };
    // The pet dozing off or waking grows or shrinks its window a little every frame.
    m_window->onSizeSettled = [] { releaseFreedMemory(); };
    // The size the pet's sleep asked for while it was minimised.
    m_window->onRestored = [self] {
        if (self)
            self->resizeForSleep(self->m_lastSleepAmount);
    };

    m_docking = std::make_unique<RurezDocking>(
        RurezDocking::Pet{m_window, m_container, m_rurez, m_label,
                          [self] { return self && self->m_coordinator ? self->sizeScale() : 1.0; },
                          [self] { return self && self->m_rurezMinimized; }},
        *m_deps.animationClock);
}

bool VovDelegate::isPetAway() const {
    return m_docking && (m_docking->isDocked() || m_docking->isFlying());
}

std::optional<QRect> VovDelegate::preDockFrame() const {
    return m_docking ? m_docking->preDockFrame() : std::nullopt;
}

void VovDelegate::setPreDockFrame(std::optional<QRect> frame) {
    if (m_docking)
        m_docking->setPreDockFrame(frame);
}

void VovDelegate::layoutPetContent() {
    if (!m_window)
        return;
    const int w = m_window->width(), h = m_window->height();
    m_container->setGeometry(0, 0, w, h);
    m_rurez->setGeometry(0, 0, w, h - kCaptionStrip);
    m_label->setGeometry(0, h - 28, w, 26);
}

void VovDelegate::resizeForSleep(double amount) {
    m_lastSleepAmount = amount;
    // Qt brings back a minimised window whose geometry is set: the pet dozing off or waking while
    // the user has it minimised would come back by itself. Its size catches up when it is restored.
    if (!m_window || isPetAway() || m_window->isMinimized())
        return;
    const double s = sizeScale();
    const int w = int(std::lround(amount * RurezView::kSleepGrowth.width() + s * kBaseWinSize.width()));
    const int h = int(std::lround(amount * RurezView::kSleepGrowth.height() + s * kBaseWinSize.height()));
    // The centre the last resize kept, unless the window has been moved or resized since.
    QPointF centre = QRectF(m_window->geometry()).center();
    if (m_petCentre && m_window->geometry() == m_petFrame)
        centre = *m_petCentre;
    QRect frame(int(std::lround(centre.x() - w / 2.0)), int(std::lround(centre.y() - h / 2.0)), w, h);

    // Kept on the screen: the bottom and the left edge win when the frame is larger than it.
    const QRect visible = visibleFrameFor(m_window);
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    if (frame.y() < visible.y())
        frame.moveTop(visible.y());
    if (frame.y() + h > visibleBottom)
        frame.moveTop(visibleBottom - h);
    if (frame.x() + w > visibleRight)
        frame.moveLeft(visibleRight - w);
    if (frame.x() < visible.x())
        frame.moveLeft(visible.x());
    // An edge that moved the frame moved its centre along.
    if (frame.x() != int(std::lround(centre.x() - w / 2.0)))
        centre.setX(frame.x() + w / 2.0);
    if (frame.y() != int(std::lround(centre.y() - h / 2.0)))
        centre.setY(frame.y() + h / 2.0);
    m_petCentre = centre;
    m_petFrame = frame;

    setPreDockFrame(frame);
    // The sleep amount eases on for a while after the size has stopped changing.
    if (frame == m_window->geometry())
        return;
    m_programmaticResize = true;
    m_window->setGeometry(frame);
    m_window->update();
    m_programmaticResize = false;
    layoutPetContent();
}

void VovDelegate::windowDidMove(QPoint origin) {
    const bool dockMove = m_docking && (m_docking->isFlying() || m_docking->isProgrammaticResize());
    if (!m_programmaticResize && !dockMove && m_lastWindowOrigin) {
        const QPointF delta = QPointF(origin - *m_lastWindowOrigin);
        if (std::hypot(delta.x(), delta.y()) > 0.05)
            m_rurez->windowMoved(delta);
    }
    m_lastWindowOrigin = origin;
}

// ---- clicks ----

int VovDelegate::singleClickDelayMs() {
    return std::min(QGuiApplication::styleHints()->mouseDoubleClickInterval(), kMaxSingleClickDelayMs);
}

bool VovDelegate::hasPendingChatToggle() const {
    return m_pendingChatToggle->isActive();
}

void VovDelegate::handleRurezClicked(int clickCount) {
    if (m_rurez->isShowingMeme()) {
        m_rurez->dismissMeme();
        if (clickCount < 2)
            return; // a single click on a meme only dismisses it
    }
    if (clickCount < 2) {
        m_pendingChatToggle->start(singleClickDelayMs());
        return;
    }
    // The first click's chat toggle never happens.
    m_pendingChatToggle->stop();
    petRurez();
}

void VovDelegate::fireChatToggle() {
    clearFeedback();
    toggleChatOverlay();
}

void VovDelegate::clearFeedback() {
    const RurezState::Kind kind = m_rurez->state().kind;
    if (kind == RurezState::Kind::notify || kind == RurezState::Kind::done) {
        m_rurez->setState(RurezState::idle());
        setLabel(std::nullopt);
    }
}

void VovDelegate::petRurez() {
    m_rurez->pet();
    clearFeedback();
}

// ---- hiding and showing ----

void VovDelegate::hidePet() {
    if (m_rurezMinimized)
        return;
    m_rurezMinimized = true;
    dismissChatOverlay();
    m_window->orderOut();
    Q_EMIT petMinimizedChanged(true);
}

void VovDelegate::showPet() {
    m_rurezMinimized = false;
    m_window->orderFront();
    // Some window managers forget the desktop of a window that was unmapped.
    m_deps.desktopWindows->showOnAllDesktops(m_window->windowHandle());
    Q_EMIT petMinimizedChanged(false);
}

} // namespace wobblefen
