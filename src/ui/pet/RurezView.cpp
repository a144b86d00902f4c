#include "ui/pet/RurezView.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

constexpr double kBlendSeconds = 0.28;

int milliseconds(double seconds) {
    return std::max(1, int(std::lround(seconds * 1000)));
}

// Frame-rate independent easing: covers the share 1 - factor^k of the way left in k frames of
// 1/60 s. A value within a millionth of its target lands on it, so that a settled mascot (hidden
// for hours, or asleep) does no more arithmetic per tick.
void approach(double& value, double target, double factor, double k) {
    if (value == target)
        return;
    value += (target - value) * (1 - std::pow(factor, k));
    if (std::abs(target - value) < 1e-6)
        value = target;
}

} // namespace

RurezView::RurezView(const QRect& frame, const MonotonicClock& clock, RandomSource& random, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_random(random), m_rainGlyphs(QString::fromUtf16(kRainGlyphs)) {
    const double now = m_clock.now();
    m_startTime = m_stateStart = m_stateTransitionStart = m_lastTickAt = now;
    m_lastActivityAt = m_defaultMemeSetAt = m_sleepingMemeSetAt = now;

    // Made first: every event from here on may ask for a new pace.
    m_frameTimer = new QTimer(this);
    m_frameTimer->setObjectName(QStringLiteral("rurezFrameTimer"));
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        try {
            tick();
        } catch (...) {
            rurezLog(QStringLiteral("mascot frame failed"), describeException(std::current_exception()));
        }
    });
    m_frameTimer->start(milliseconds(RurezFramePacing::full));
    setObjectName(QStringLiteral("rurezView"));
    setGeometry(frame);
    // Nothing but the figure and its overlays is painted; the rest stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);

    watchWindow();
}

RurezView::~RurezView() {
    m_frameTimer->stop();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
}

// ---- State ------------------------------------------------------------------------------------

void RurezView::setState(RurezState state) {
    changeState(std::move(state), m_clock.now());
}

void RurezView::changeState(RurezState state, double now) {
    // Blend from the pose on screen, even halfway through an earlier blend, so nothing jumps.
    m_stateTransitionFrom = displayedStatePose(now);
    m_state = std::move(state);
    m_stateStart = m_stateTransitionStart = now;
    // Going back to idle is no activity: the sleep countdown runs on from the last real one.
    if (m_state.kind != RurezState::Kind::idle) {
        m_lastActivityAt = now;
        updatePacing(now);
    }
}

void RurezView::setSprite(MascotSprite sprite) {
    if (sprite.id != m_sprite.id)
        m_bitmapCache.clear();
    m_sprite = std::move(sprite);
}

void RurezView::setSizeScale(double scale) {
    m_sizeScale = scale;
    update();
}

bool RurezView::slotChanged(const std::optional<SlotMeme>& before,
                            const std::optional<SlotMeme>& after) const {
    if (before.has_value() != after.has_value())
        return true;
    return before && before->id != after->id;
}

void RurezView::setDefaultMeme(std::optional<SlotMeme> meme) {
    const bool changed = slotChanged(m_defaultMeme, meme);
    m_defaultMeme = std::move(meme);
    if (!changed)
        return;
    const double now = m_clock.now();
    m_defaultMemeSetAt = now;
    updatePacing(now);
    update();
}

void RurezView::setSleepingMeme(std::optional<SlotMeme> meme) {
    const bool changed = slotChanged(m_sleepingMeme, meme);
    m_sleepingMeme = std::move(meme);
    if (!changed)
        return;
    const double now = m_clock.now();
    m_sleepingMemeSetAt = now;
    updatePacing(now);
    update();
}

void RurezView::showMeme(MemeAnimation animation, double duration) {
    const double now = m_clock.now();
    m_lastActivityAt = now;
    m_memeAnimation = std::move(animation);
    m_memeStartedAt = now;
    m_memeDuration = std::max(duration, 1.5);
    updatePacing(now);
}

void RurezView::pet() {
    const double now = m_clock.now();
    m_lastActivityAt = now;
    m_petUntil = now + 2;
    constexpr double kBase[] = {-16, 4, 18};
    constexpr double kDelay[] = {0, 0.12, 0.24};
    for (int i = 0; i < 3; ++i)
        m_hearts.append({kBase[i] + m_random.uniform(-4, 4), now + kDelay[i]});
    updatePacing(now);
}

void RurezView::beginDragging() {
    const double now = m_clock.now();
    m_lastActivityAt = now;
    m_isDragging = true;
    m_dragStartedAt = now;
    m_movementEnergy = std::max(m_movementEnergy, 0.75);
    m_movementUntil = now + 0.22;
    updatePacing(now);
}

void RurezView::endDragging() {
    m_isDragging = false;
    m_movementUntil = m_clock.now() + 0.06;
}

void RurezView::windowMoved(QPointF delta) {
    const double now = m_clock.now();
    m_lastActivityAt = now;
    if (std::hypot(delta.x(), delta.y()) > 0.05)
        m_movementUntil = now + 0.2;
}

// ---- Poses ------------------------------------------------------------------------------------

RurezPose RurezView::statePose(const RurezState& state, double t, double e) const {
    const double T = t - m_startTime;
    RurezPose pose;
    switch (state.kind) {
    case RurezState::Kind::notify: {
        const double s = std::sin(8 * e);
        const double a = std::abs(s);
        pose.sx = 1 - 0.05 * a;
        pose.sy = 1 + 0.06 * a;
        pose.xOff = 4 * s;
        pose.yOff = 3 * a;
        break;
    }
    case RurezState::Kind::done: {
        const double d = std::exp(-1.2 * e);
        const double a = std::abs(std::sin(9 * e));
        const double b = 2 * a - 1;
        pose.sx = 1 - 0.09 * d * b;
        pose.sy = 1 + 0.12 * d * b;
        pose.yOff = 14 * d * a;
        break;
    }
    case RurezState::Kind::idle: {
        const double s = std::sin(1.45 * T);
        pose.tilt = 0.008 * std::sin(1.1 * T);
        pose.sx = 1 - 0.012 * s;
        pose.sy = 1 + 0.016 * s;
        pose.yOff = 0.8 * std::sin(1.25 * T);
        break;
    }
    case RurezState::Kind::working:
        // A fast one-point jitter on the clock itself.
        pose.yOff = std::abs(std::sin(9 * M_PI * t));
        break;
    case RurezState::Kind::responding: {
        const double s = std::sin(2.6 * T);
        pose.tilt = 0.02 * std::sin(0.9 * T);
        pose.sx = 1 - 0.015 * s;
        pose.sy = 1 + 0.02 * s;
        pose.yOff = 1.2 * std::abs(std::sin(2.2 * T));
        break;
    }
    case RurezState::Kind::surprised:
        pose.sx = 0.96;
        pose.sy = 1.05;
        break;
    }
    return pose;
}

RurezPose RurezView::displayedStatePose(double t) const {
    const double p = std::clamp((t - m_stateTransitionStart) / kBlendSeconds, 0.0, 1.0);
    const double w = std::clamp(p * p * (3 - 2 * p), 0.0, 1.0);
    const RurezPose target = statePose(m_state, t, t - m_stateStart);
    const RurezPose& from = m_stateTransitionFrom;
    return {from.tilt + (target.tilt - from.tilt) * w, from.sx + (target.sx - from.sx) * w,
            from.sy + (target.sy - from.sy) * w, from.xOff + (target.xOff - from.xOff) * w,
            from.yOff + (target.yOff - from.yOff) * w};
}

// ---- Frame timer ------------------------------------------------------------------------------

void RurezView::tick() {
    const double now = m_clock.now();
    const double dt = now - m_lastTickAt;
    m_lastTickAt = now;

    if (m_state.kind == RurezState::Kind::done && now - m_stateStart > 3)
        changeState(RurezState::idle(), now);

    m_hearts.removeIf([now](const Heart& heart) { return now - heart.born > 1.4; });

    // Frames of 1/60 s since the last tick, capped so a tick after a long pause never overshoots.
    const double k = dt < 0 ? 0 : std::min(dt, 0.25) * 60;

    if (m_memeAnimation && now - m_memeStartedAt > m_memeDuration)
        m_memeAnimation.reset();

    const bool moving = m_isDragging || now < m_movementUntil;
    const double moveTarget = moving ? 1 : 0;
    const double moveRate = moving ? 0.28 : 0.3;
    approach(m_movementEnergy, moveTarget, 1 - moveRate, k);

    const bool dozing =
        m_state.kind == RurezState::Kind::idle && !m_isDragging && now - m_lastActivityAt >= m_sleepDelay;
    approach(m_sleepAmount, dozing ? 1 : 0, dozing ? 0.955 : 0.8, k);
    if (m_sleepAmount != m_lastReportedSleep) {
        m_lastReportedSleep = m_sleepAmount;
        if (onSleepAmountChange)
            onSleepAmountChange(m_sleepAmount);
    }

    const bool working = m_state.kind == RurezState::Kind::working;
    approach(m_matrixEnergy, working ? 1 : 0, working ? 0.95 : 0.9, k);

    if (m_dockScale != m_lastDockScale || m_dockSquashY != m_lastDockSquashY ||
        m_dockLift != m_lastDockLift) {
        m_dockMotionUntil = now + 0.15;
        m_lastDockScale = m_dockScale;
        m_lastDockSquashY = m_dockSquashY;
        m_lastDockLift = m_dockLift;
    }

    if (!m_lastOccluded)
        requestFrame(now);
    updatePacing(now);
}

RurezFramePacing::Input RurezView::pacingInput(double t) const {
    const auto animated = [](const std::optional<SlotMeme>& meme) {
        return meme && meme->animation.frames().size() > 1;
    };
    RurezFramePacing::Input input;
    input.isOccluded = m_lastOccluded; // kept by the window's show, hide, state and expose events
    input.isDragging = m_isDragging;
    input.isMoving = t < m_movementUntil || m_movementEnergy > 0.03;
    input.isPetting = t < m_petUntil;
    // A still meme in a slot does not keep the frame rate up.
    input.hasMeme = m_memeAnimation.has_value() || animated(m_defaultMeme) ||
                    (m_sleepAmount > 0.01 && animated(m_sleepingMeme));
    input.hasHearts = !m_hearts.isEmpty();
    input.isTransitioning =
        t - m_stateTransitionStart < kBlendSeconds || t < m_dockMotionUntil || m_matrixEnergy > 0.02;
    input.isActiveState = m_state.kind != RurezState::Kind::idle;
    input.sleepAmount = m_sleepAmount;
    return input;
}

void RurezView::updatePacing(double t) {
    // Restarting keeps the timer repeating and moves only its next firing; a running timer already
    // at this pace is left alone.
    // Out of sight the pace is one tick a second whatever else holds, and gathering the rest would
    // touch memory that a hidden tick otherwise leaves alone.
    const int interval = milliseconds(m_lastOccluded ? RurezFramePacing::occluded
                                                     : RurezFramePacing::interval(pacingInput(t)));
    if (m_frameTimer->isActive() && m_frameTimer->interval() == interval)
        return;
    if (m_lastOccluded) {
        // Out of sight the ticks land on whole seconds of the monotonic clock, as Qt's timers of
        // 20 s and more do (the poll, the menu's rebuild): those then share a tick's wake-up
        // instead of waking the app on their own. The first tick waits for the next whole second
        // and starts the full interval from there; Qt keeps a one-second timer started that
        // close after a whole second on whole seconds.
        constexpr int kSecondSlackMs = 40;
        const int wait = millisecondsToWholeSecond();
        m_frameTimer->start(wait > 1000 - kSecondSlackMs ? interval : wait);
        return;
    }
    m_frameTimer->start(interval);
}

// ---- Window and pointer -----------------------------------------------------------------------

bool RurezView::isOccluded() const {
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    if (!handle)
        return false; // never shown: nothing says it is out of sight
    return !top->isVisible() || top->isMinimized() || !handle->isExposed();
}

void RurezView::watchWindow() {
    QWidget* top = window();
    if (m_watchedWindow != top) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    QWindow* handle = top->windowHandle();
    if (m_watchedHandle != handle) {
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

void RurezView::windowVisibilityChanged() {
    m_lastOccluded = isOccluded();
    update();
    updatePacing(m_clock.now());
}

bool RurezView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // The mascot moves between the pet window and the chat panel's dock.
        watchWindow();
        windowVisibilityChanged();
    }
    return QWidget::event(event);
}

bool RurezView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            watchWindow(); // the native window exists once it is first shown
            windowVisibilityChanged();
            break;
        default:
            break;
        }
    } else if (watched == m_watchedHandle && event->type() == QEvent::Expose) {
        // A window that stays in sight (its shape changed, another window moved off it) is
        // redrawn from the backing store; only coming into or going out of sight asks for a frame.
        if (isOccluded() != m_lastOccluded)
            windowVisibilityChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void RurezView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const double right = pos.x() - width() / 2.0;
    const double up = height() / 2.0 - pos.y();
    m_look = QPoint(right < -8 ? -1 : right > 8 ? 1 : 0, up > 8 ? 1 : up < -8 ? -1 : 0);
    QWidget::mouseMoveEvent(event); // the window behind handles drags
}

void RurezView::leaveEvent(QEvent* event) {
    m_look = QPoint();
    QWidget::leaveEvent(event);
}

} // namespace wobblefen
