#include "ui/chat/ChatPanel.h"

#include "ui/meetings/MeetingNotesSheet.h"

#include "coordinator/VovCoordinator.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/ChatOverlayView.h"
#include "ui/chat/ChatPanelSource.h"
#include "ui/chat/RurezDocking.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SettledHide.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// A thin strip along one edge or corner of the frameless panel that hands resizing to the window
// manager.
class ResizeEdge final : public QWidget {
public:
    ResizeEdge(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges(edges) {
        setObjectName(QStringLiteral("chatPanelResizeEdge") + (edges & Qt::TopEdge ? u"Top" : u"") +
                      (edges & Qt::BottomEdge ? u"Bottom" : u"") + (edges & Qt::LeftEdge ? u"Left" : u"") +
                      (edges & Qt::RightEdge ? u"Right" : u""));
        const bool horizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
        const bool vertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
        if (horizontal)
            setCursor(Qt::SizeHorCursor);
        else if (vertical)
            setCursor(Qt::SizeVerCursor);
        else if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
            setCursor(Qt::SizeFDiagCursor);
        else
            setCursor(Qt::SizeBDiagCursor);
    }
    const Qt::Edges edges;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            if (QWindow* handle = window()->windowHandle())
                handle->startSystemResize(edges);
        }
        event->accept();
    }
};

} // namespace

ChatPanel::ChatPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(u"chatPanel"_s);
    setWindowTitle(u"Wobblefen Chat"_s);
    for (Qt::Edges edges :
         {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge})
        m_edges << new ResizeEdge(edges, this);
}

void ChatPanel::setResizable(bool resizable) {
    m_resizable = resizable;
    for (QWidget* edge : std::as_const(m_edges))
        edge->setVisible(resizable);
    placeEdges();
}

void ChatPanel::placeEdges() {
    const int w = width();
    const int h = height();
    const int e = kEdge;
    for (QWidget* widget : std::as_const(m_edges)) {
        const Qt::Edges edges = static_cast<ResizeEdge*>(widget)->edges;
        QRect r;
        if (edges == Qt::LeftEdge)
            r = QRect(0, e, e, h - 2 * e);
        else if (edges == Qt::RightEdge)
            r = QRect(w - e, e, e, h - 2 * e);
        else if (edges == Qt::TopEdge)
            r = QRect(e, 0, w - 2 * e, e);
        else if (edges == Qt::BottomEdge)
            r = QRect(e, h - e, w - 2 * e, e);
        else
            r = QRect(edges & Qt::LeftEdge ? 0 : w - e, edges & Qt::TopEdge ? 0 : h - e, e, e);
        widget->setGeometry(r);
        widget->raise();
    }
}

void ChatPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeEdges();
}

void ChatPanel::closeEvent(QCloseEvent* event) {
    // The panel is only ever hidden, with its animation, by its owner.
    if (onCloseRequested) {
        event->ignore();
        onCloseRequested();
        return;
    }
    QWidget::closeEvent(event);
}

void ChatPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        onMiniaturize) {
        // Minimising hides the chat instead of iconifying it.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        onMiniaturize();
    }
}

// ---- the controller ----

ChatPanelController::ChatPanelController(VovCoordinator& coordinator, ChatPanelSource& source,
                                         const MonotonicClock& clock, std::shared_ptr<Scheduler> scheduler,
                                         Shell shell, RurezDocking* docking, QObject* parent)
    : QObject(parent), m_coordinator(&coordinator), m_source(&source), m_clock(clock),
      m_scheduler(std::move(scheduler)), m_shell(std::move(shell)), m_docking(docking) {}

ChatPanelController::~ChatPanelController() {
    if (m_animation)
        m_animation->stop();
    if (m_docking) {
        // The mascot leaves the panel before the panel goes.
        m_docking->undockRurez();
        m_docking->setPanel(nullptr, nullptr);
    }
    delete m_panel;
    delete m_model;
}

void ChatPanelController::build() {
    m_model = new ChatOverlayModel(m_scheduler);
    m_panel = new ChatPanel;
    m_view = new ChatOverlayView(*m_coordinator, *m_source, *m_model, m_clock, m_panel);
    m_view->makeNotesSheet = [](const MeetingRecord& record) -> QWidget* {
        return new MeetingNotesSheet(record);
    };
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_panel->resize(kDefaultSize);
    m_panel->setMinimumSize(kMinSize);
    applyAppearance(m_shell.appearance);

    QPointer<ChatPanelController> self(this);
    m_view->onCollapseChange = [self](bool collapsed) {
        if (self)
            self->resizeChatPanel(collapsed);
    };
    m_view->onOpenSettings = [self] {
        if (self)
            Q_EMIT self->settingsRequested();
    };
    m_view->onPetRurez = [self] {
        if (self)
            Q_EMIT self->petRurezRequested();
    };
    m_view->onCloseRequested = [self] {
        if (self)
            self->dismissChatOverlay();
    };
    m_view->onMinimizeRequested = m_view->onCloseRequested;
    m_panel->onCloseRequested = m_view->onCloseRequested;
    m_panel->onMiniaturize = m_view->onCloseRequested;
    if (m_docking)
        m_docking->setPanel(m_panel, m_model);
    m_panel->installEventFilter(this);
}

bool ChatPanelController::eventFilter(QObject* watched, QEvent* event) {
    // The window manager raises the panel when it maps or activates it, after our own raise of the
    // pet: the pet goes back in front each time.
    if (watched == m_panel && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show))
        raisePet();
    return QObject::eventFilter(watched, event);
}

void ChatPanelController::raisePet() {
    if (m_shell.petWindow && m_shell.petWindow->isVisible())
        m_shell.petWindow->raise();
}

void ChatPanelController::applyAppearance(std::optional<Appearance> appearance) {
    m_shell.appearance = appearance;
    if (!m_panel)
        return;
    if (appearance)
        ThemeEnvironment::setAppearance(m_panel, *appearance);
    else
        ThemeEnvironment::clearAppearance(m_panel);
}

QRect ChatPanelController::openFrame(QRect petFrame, QSize size, std::optional<QRect> visibleArea) {
    int w = size.width();
    int h = size.height();
    if (w < kMinSize.width() || h < kMinSize.height()) {
        w = kDefaultSize.width();
        h = kDefaultSize.height();
    }
    if (!visibleArea)
        return QRect(petFrame.x(), petFrame.y(), w, h);
    const QRect v = *visibleArea;
    w = std::min(w, v.width() - kScreenMargin);
    h = std::min(h, v.height() - kScreenMargin);
    const int x = std::max(v.x(), std::min(v.x() + v.width() - w, petFrame.x()));
    const int y = std::max(v.y(), std::min(v.y() + v.height() - h, petFrame.y()));
    return QRect(x, y, w, h);
}

QRect ChatPanelController::panelOpenFrame(QSize size) const {
    const QRect pet = m_shell.petWindow ? m_shell.petWindow->geometry() : QRect();
    QScreen* screen = m_shell.petWindow ? m_shell.petWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return openFrame(pet, size, std::nullopt);
    QRect area = screen->availableGeometry();
    // A compositor places the panel inside the output less its bars, which it does not tell.
    if (!m_shell.placesWindows && area == screen->geometry())
        area.setTop(area.top() + kUnknownBarsRoom);
    return openFrame(pet, size, area);
}

void ChatPanelController::runAnimation(QRect target, double opacity, int durationMs, bool easeOut,
                                       std::function<void()> done) {
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
    }
    auto* group = new QParallelAnimationGroup(this);
    const QEasingCurve curve(easeOut ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    auto* frame = new QPropertyAnimation(m_panel, "geometry", group);
    frame->setDuration(durationMs);
    frame->setEasingCurve(curve);
    frame->setEndValue(target);
    group->addAnimation(frame);
    // Without a compositing manager only the geometry visibly changes.
    auto* fade = new QPropertyAnimation(m_panel, "windowOpacity", group);
    fade->setDuration(durationMs);
    fade->setEasingCurve(curve);
    fade->setEndValue(opacity);
    group->addAnimation(fade);
    connect(group, &QAbstractAnimation::finished, this, std::move(done));
    m_animation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatPanelController::showChatOverlay() {
    Q_EMIT opening();
    bool wasVisible = false;
    if (m_panel) {
        if (m_panel->isMinimized())
            m_panel->showNormal();
        wasVisible = m_panel->isVisible();
    } else {
        build();
    }
    m_model->setOpenCount(m_model->openCount() + 1);

    std::optional<QRect> dockFrame;
    if (wasVisible) {
        if (m_closing) {
            // Reopened while closing: back to the full frame at once.
            m_closing = false;
            if (m_animation)
                m_animation->stop();
            const std::optional<QRect> frame = std::exchange(m_preCloseFrame, std::nullopt);
            if (frame) {
                m_panel->setGeometry(*frame);
                m_panel->setMinimumSize(m_expandedMinimum);
            }
            m_panel->setWindowOpacity(1);
            dockFrame = frame;
        }
        m_model->setCollapsed(false);
        m_panel->raise();
        m_panel->activateWindow();
    } else {
        const std::optional<QRect> hidden = std::exchange(m_hiddenFrame, std::nullopt);
        const QSize size = m_expandedFrame ? m_expandedFrame->size()
                           : hidden        ? hidden->size()
                                           : m_panel->size();
        // The expand report that follows must not resize the panel while it opens.
        if (m_model->collapsed())
            m_suppressNextExpand = true;
        m_expandedFrame.reset();
        m_model->setCollapsed(false);
        const QRect target = panelOpenFrame(size);
        // On a screen smaller than the usual minimum the panel is smaller too, and stays whole.
        m_expandedMinimum = kMinSize.boundedTo(target.size());
        if (m_shell.placesWindows) {
            m_panel->setMinimumSize(kAnimationSquare, kAnimationSquare);
            m_panel->setGeometry(target.x(), target.y(), kAnimationSquare, kAnimationSquare);
            m_panel->setWindowOpacity(0);
        } else {
            // A small window would be placed for its small size and then grow past the screen's edge.
            m_panel->setMinimumSize(m_expandedMinimum);
            m_panel->setGeometry(target);
        }
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
        if (m_shell.placesWindows) {
            QPointer<ChatPanelController> self(this);
            runAnimation(target, 1, kOpenMs, true, [self] {
                if (self && self->m_panel)
                    self->m_panel->setMinimumSize(self->m_expandedMinimum);
            });
        }
        dockFrame = target;
    }
    // The pet window is raised after the panel, so it stays in front of it.
    raisePet();
    if (m_docking)
        m_docking->dockRurez(dockFrame, RurezDocking::kRetries);
    deliverBriefing(QPointer<ChatPanelController>(this), m_source, QDateTime::currentDateTimeUtc());
}

QCoro::Task<void> ChatPanelController::deliverBriefing(QPointer<ChatPanelController> self,
                                                       QPointer<ChatPanelSource> source, QDateTime now) {
    // One request at a time: openings while one runs ask nothing more.
    if (!self || !source || self->m_briefingInFlight)
        co_return;
    self->m_briefingInFlight = true;
    try {
        co_await source->deliverDailyBriefingIfDue(now);
    } catch (...) {
        // A briefing that could not be composed simply does not appear.
    }
    if (self)
        self->m_briefingInFlight = false;
}

void ChatPanelController::toggleChatOverlay() {
    if (m_panel && m_panel->isVisible()) {
        if (m_panel->isMinimized()) {
            m_panel->showNormal();
            m_panel->raise();
            m_panel->activateWindow();
        } else if (!m_panel->isActiveWindow()) {
            m_panel->raise();
            m_panel->activateWindow();
        } else {
            dismissChatOverlay();
        }
        return;
    }
    showChatOverlay();
}

void ChatPanelController::dismissChatOverlay() {
    // A second request while closing would take the shrinking frame for the one to restore.
    if (!m_panel || !m_panel->isVisible() || m_closing)
        return;
    if (m_docking)
        m_docking->undockRurez();
    const QRect frame = m_panel->geometry();
    m_preCloseFrame =
        frame.height() >= m_expandedMinimum.height() ? std::optional<QRect>(frame) : std::nullopt;
    m_closing = true;
    const QRect toward = m_model->dockScreenRect ? m_model->dockScreenRect->toRect() : frame;
    m_panel->setMinimumSize(kAnimationSquare, kAnimationSquare);
    QPointer<ChatPanelController> self(this);
    runAnimation(QRect(toward.x(), toward.y(), kAnimationSquare, kAnimationSquare), 0, kCloseMs, false,
                 [self] {
                     const auto closing = [self] { return self && self->m_closing && self->m_panel; };
                     if (!closing())
                         return;
                     hideOnceSettled(self->m_panel, closing, [self] {
                         self->m_closing = false;
                         self->m_panel->setWindowOpacity(1);
                         // Kept too, for the next opening: the window system may still report one of
                         // the shrinking frames after this.
                         self->m_hiddenFrame = std::exchange(self->m_preCloseFrame, std::nullopt);
                         if (self->m_hiddenFrame)
                             self->m_panel->setGeometry(*self->m_hiddenFrame);
                         self->m_panel->setMinimumSize(self->m_expandedMinimum);
                     });
                 });
}

void ChatPanelController::resizeChatPanel(bool collapsed) {
    if (!m_panel)
        return;
    if (collapsed) {
        if (m_docking)
            m_docking->undockRurez();
        const QRect frame = m_panel->geometry();
        if (!m_expandedFrame && frame.height() >= m_expandedMinimum.height())
            m_expandedFrame = frame;
        m_panel->setMinimumSize(m_expandedMinimum.width(), kCollapsedHeight);
        m_panel->setResizable(false);
        // The top edge stays where it is.
        m_panel->setGeometry(frame.x(), frame.y(), frame.width(), kCollapsedHeight);
        return;
    }
    m_panel->setResizable(true);
    if (m_suppressNextExpand) {
        m_suppressNextExpand = false;
        return;
    }
    m_panel->setMinimumSize(m_expandedMinimum);
    if (const std::optional<QRect> frame = std::exchange(m_expandedFrame, std::nullopt)) {
        m_panel->setGeometry(*frame);
        if (m_docking)
            m_docking->dockRurez(*frame, RurezDocking::kRetries);
    }
}

bool ChatPanelController::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

} // namespace wobblefen
