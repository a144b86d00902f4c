#include "ui/chat/RurezDockHostView.h"

#include "core/MonotonicClock.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/pet/RurezView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace wobblefen {

const QList<RurezDockHostView::TweenFrame>& RurezDockHostView::hopFrames() {
    static const QList<TweenFrame> frames{
        {0, 1, 0}, {0.3, 1.04, 10}, {0.62, 1, 0}, {0.78, 0.94, 0}, {1, 1, 0}};
    return frames;
}

const QList<RurezDockHostView::TweenFrame>& RurezDockHostView::landingBounceFrames() {
    static const QList<TweenFrame> frames{
        {0, 1, 0}, {0.18, 0.9, 0}, {0.45, 1.05, 6}, {0.72, 0.97, 0}, {1, 1, 0}};
    return frames;
}

RurezDockHostView::RurezDockHostView(const MonotonicClock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock) {
    setObjectName(QStringLiteral("rurezDockHost"));
    setFixedSize(kSize);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Pet Rurez"));
    m_tweenTimer = new QTimer(this);
    m_tweenTimer->setTimerType(Qt::PreciseTimer);
    m_tweenTimer->setInterval(1000 / 60);
    connect(m_tweenTimer, &QTimer::timeout, this, &RurezDockHostView::stepTween);
    rewireObservers();
}

RurezDockHostView::~RurezDockHostView() {
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    // The one mascot view outlives every panel: a host torn down with the mascot still inside
    // lets go of it instead of taking it along.
    if (RurezView* mascot = rurez()) {
        mascot->hide();
        mascot->setParent(nullptr);
    }
    if (onDetach)
        onDetach();
}

RurezView* RurezDockHostView::rurez() const {
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child))
            return qobject_cast<RurezView*>(widget);
    }
    return nullptr;
}

void RurezDockHostView::attachRurez(RurezView* mascot) {
    if (!mascot || mascot->parentWidget() == this)
        return;
    mascot->setDockScale(kDockScale);
    mascot->setMemeStage(kMemeStage);
    mascot->setParent(nullptr);
    mascot->setGeometry(rect());
    mascot->setParent(this);
    mascot->show();
}

bool RurezDockHostView::inWindow() const {
    return window() != this;
}

QRect RurezDockHostView::screenRect() const {
    if (!inWindow())
        return {};
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void RurezDockHostView::reportScreenRect() {
    if (onScreenRectChange)
        onScreenRectChange(screenRect());
}

void RurezDockHostView::rewireObservers() {
    QWidget* top = inWindow() ? window() : nullptr;
    if (m_watchedWindow == top)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    if (top)
        top->installEventFilter(this);
}

bool RurezDockHostView::event(QEvent* event) {
    const bool result = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange: {
        const bool wasInWindow = m_watchedWindow != nullptr;
        rewireObservers();
        if (wasInWindow && !inWindow() && onDetach)
            onDetach();
        reportScreenRect();
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        reportScreenRect();
        break;
    default:
        break;
    }
    return result;
}

bool RurezDockHostView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            reportScreenRect();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RurezDockHostView::mousePressEvent(QMouseEvent* event) {
    // Taken, so the release comes here too.
    event->accept();
}

void RurezDockHostView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (onPet)
        onPet();
}

void RurezDockHostView::play(double duration, QList<TweenFrame> frames) {
    m_tweenTimer->stop();
    m_tweenFrames = std::move(frames);
    m_tweenDuration = duration;
    m_tweenStart = m_clock.now();
    m_tweenTimer->start();
}

bool RurezDockHostView::isTweening() const {
    return m_tweenTimer->isActive();
}

void RurezDockHostView::stepTween() {
    RurezView* mascot = rurez();
    if (!mascot) {
        stopTween();
        return;
    }
    const double p = m_tweenDuration > 0 ? (m_clock.now() - m_tweenStart) / m_tweenDuration : 1;
    if (p >= 1 || m_tweenFrames.isEmpty()) {
        mascot->setDockSquashY(1);
        mascot->setDockLift(0);
        stopTween();
        return;
    }
    // The segment ends at the first key not below p, so a key's own values are reached exactly.
    TweenFrame a = m_tweenFrames.last();
    TweenFrame b = a;
    for (qsizetype i = 1; i < m_tweenFrames.size(); ++i) {
        if (m_tweenFrames[i].t >= p) {
            a = m_tweenFrames[i - 1];
            b = m_tweenFrames[i];
            break;
        }
    }
    const double span = std::max(b.t - a.t, 0.0001);
    const double u = std::clamp((p - a.t) / span, 0.0, 1.0);
    const double e = u * u * (3 - 2 * u);
    mascot->setDockSquashY(a.squashY + (b.squashY - a.squashY) * e);
    mascot->setDockLift(a.lift + (b.lift - a.lift) * e);
}

void RurezDockHostView::stopTween() {
    m_tweenTimer->stop();
    if (RurezView* mascot = rurez()) {
        mascot->setDockSquashY(1);
        mascot->setDockLift(0);
    }
}

void RurezDockHostView::registerIn(ChatOverlayModel& model) {
    QPointer<ChatOverlayModel> weakModel(&model);
    onScreenRectChange = [weakModel](QRect rect) {
        // A host not laid out yet, or one leaving its window, keeps the last good rectangle.
        if (weakModel && rect.width() > 1)
            weakModel->dockScreenRect = QRectF(rect);
    };
    onDetach = [weakModel, raw = this] {
        // A newer host registered meanwhile stays registered.
        if (weakModel && (weakModel->hostView == raw || !weakModel->hostView))
            weakModel->hostView = nullptr;
    };
    model.hostView = this;
}

} // namespace wobblefen
