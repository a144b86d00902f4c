#include "ui/chat/RurezDocking.h"

#include "core/MonotonicClock.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/RurezDockHostView.h"
#include "ui/kit/SettledHide.h"
#include "ui/pet/RurezView.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

constexpr int kCaptionTop = 2;
constexpr int kCaptionHeight = 26;
constexpr int kCaptionBand = 30;

QGraphicsOpacityEffect* captionOpacity(QWidget* caption) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(caption->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(caption);
        effect->setOpacity(1);
        caption->setGraphicsEffect(effect);
    }
    return effect;
}

} // namespace

QRect RurezDocking::petMascotRect(QSize size) {
    // The caption's band runs along the window's bottom edge.
    return QRect(0, 0, size.width(), std::max(0, size.height() - kCaptionBand));
}

QRect RurezDocking::petCaptionRect(QSize size) {
    return QRect(0, size.height() - kCaptionTop - kCaptionHeight, size.width(), kCaptionHeight);
}

QRect RurezDocking::dockTarget(const QRect& panelFrame) {
    const int bottom = panelFrame.y() + panelFrame.height();
    return QRect(panelFrame.x() + kTargetInsetX, bottom + kTargetDrop - kTargetSize.height(),
                 kTargetSize.width(), kTargetSize.height());
}

double RurezDocking::scaleEase(double p, bool easeIn) {
    p = std::clamp(p, 0.0, 1.0);
    return easeIn ? p * p * p : 1 - std::pow(1 - p, 3);
}

RurezDocking::RurezDocking(Pet pet, const MonotonicClock& clock, QObject* parent)
    : QObject(parent), m_pet(std::move(pet)), m_clock(clock) {
    m_scaleTimer = new QTimer(this);
    m_scaleTimer->setTimerType(Qt::PreciseTimer);
    m_scaleTimer->setInterval(1000 / 60);
    connect(m_scaleTimer, &QTimer::timeout, this, &RurezDocking::stepScale);
}

RurezDocking::~RurezDocking() {
    if (m_flight)
        m_flight->stop();
}

void RurezDocking::setPanel(QWidget* panel, ChatOverlayModel* model) {
    m_panel = panel;
    m_model = model;
}

QWidget* RurezDocking::petContent() const {
    return m_pet.content ? m_pet.content.data() : m_pet.window.data();
}

bool RurezDocking::isScaleTweening() const {
    return m_scaleTimer->isActive();
}

void RurezDocking::dockRurez(std::optional<QRect> panelFrame, int retriesRemaining) {
    if (!m_panel || !m_panel->isVisible() || !m_model || m_model->collapsed() || m_docked)
        return;
    if (!m_pet.window || !m_pet.rurez)
        return;
    if (m_animating && !panelFrame)
        return;
    const QRect frame = panelFrame.value_or(m_panel->geometry());
    const QRect target = dockTarget(frame);
    if (frame.height() < kMinPanelHeight) {
        if (retriesRemaining >= 1) {
            QPointer<RurezDocking> self(this);
            QTimer::singleShot(0, this, [self, panelFrame, retriesRemaining] {
                if (self)
                    self->dockRurez(panelFrame, retriesRemaining - 1);
            });
        }
        return;
    }
    if (!m_preDockFrame)
        m_preDockFrame = m_pet.window->geometry();
    m_pet.rurez->setState(RurezState::surprised());
    m_pet.window->raise();
    ++m_generation;
    m_animating = true;
    QPointer<RurezDocking> self(this);
    animatePetWindow(target, true, kDockedScale, true, kFlightMs, [self] {
        if (self)
            self->land();
    });
}

void RurezDocking::land() {
    RurezView* mascot = m_pet.rurez;
    if (!mascot)
        return;
    RurezDockHostView* host = m_model ? m_model->hostView.data() : nullptr;
    if (host) {
        host->attachRurez(mascot);
        m_docked = true;
        if (m_pet.window) {
            const QPointer<RurezDocking> self(this);
            hideOnceSettled(m_pet.window, [self] { return self && self->m_docked; });
        }
        ++m_landings;
        if (mascot->state().kind == RurezState::Kind::surprised)
            mascot->setState(RurezState::idle());
        host->playLandingBounce();
        return;
    }
    // No place in the panel: the pet stays small at the panel's corner, undocked.
    if (mascot->state().kind == RurezState::Kind::surprised)
        mascot->setState(RurezState::idle());
    reattachRurezToPetWindow(false);
}

void RurezDocking::undockRurez() {
    if (!m_docked && !m_animating)
        return;
    m_docked = false;
    ++m_generation;
    m_animating = false;
    if (!m_pet.window || !m_pet.rurez)
        return;
    const bool inHost = qobject_cast<RurezDockHostView*>(m_pet.rurez->parentWidget()) != nullptr;
    QRect hostRect;
    if (m_model && m_model->hostView)
        hostRect = m_model->hostView->screenRect();
    const QRect source =
        m_model && m_model->dockScreenRect ? m_model->dockScreenRect->toRect() : m_pet.window->geometry();
    QRect home;
    if (m_preDockFrame) {
        home = *m_preDockFrame;
    } else {
        const double s = std::clamp(m_pet.sizeScale ? m_pet.sizeScale() : 1.0, 0.5, 2.0);
        home = QRect(0, 0, int(std::lround(s * 180)), int(std::lround(s * 190)));
        home.moveCenter(source.center());
    }
    m_preDockFrame = home;
    // A mascot that is not in its pet window (still in the panel, or let go by a host torn down)
    // goes back into it before the flight home.
    if (inHost || m_pet.rurez->parentWidget() != petContent()) {
        m_programmaticResize = true;
        m_pet.window->setGeometry(hostRect.width() > 1 ? hostRect : source);
        if (m_pet.content && m_pet.content != m_pet.window)
            m_pet.content->setGeometry(m_pet.window->rect());
        m_programmaticResize = false;
        reattachRurezToPetWindow(true);
        if (!(m_pet.isMinimized && m_pet.isMinimized())) {
            m_pet.window->show();
            m_pet.window->raise();
        }
    }
    ++m_generation;
    m_animating = true;
    QPointer<RurezDocking> self(this);
    animatePetWindow(home, false, 1.0, false, kFlightMs, [self] {
        QWidget* content = self ? self->petContent() : nullptr;
        if (!content)
            return;
        const QSize size = content->size();
        if (self->m_pet.rurez)
            self->m_pet.rurez->setGeometry(petMascotRect(size));
        if (self->m_pet.caption)
            self->m_pet.caption->setGeometry(petCaptionRect(size));
    });
}

void RurezDocking::reattachRurezToPetWindow(bool fillingWindow) {
    RurezView* mascot = m_pet.rurez;
    if (!mascot)
        return;
    mascot->setDockSquashY(1);
    mascot->setDockLift(0);
    mascot->setMemeStage(std::nullopt);
    if (!fillingWindow) {
        stopScale();
        mascot->setDockScale(1);
        if (m_pet.caption)
            captionOpacity(m_pet.caption)->setOpacity(1);
    }
    QWidget* content = petContent();
    if (!content || mascot->parentWidget() == content)
        return;
    mascot->setParent(content);
    mascot->setGeometry(fillingWindow ? content->rect() : petMascotRect(content->size()));
    if (m_pet.caption)
        mascot->stackUnder(m_pet.caption);
    mascot->show();
}

void RurezDocking::animatePetWindow(QRect target, bool rurezFillsWindow, double scale, bool easeIn,
                                    int durationMs, std::function<void()> completion) {
    if (m_flight) {
        m_flight->stop();
        m_flight->deleteLater();
    }
    const quint64 generation = m_generation;
    const QEasingCurve curve(easeIn ? QEasingCurve::InCubic : QEasingCurve::OutCubic);
    auto* group = new QParallelAnimationGroup(this);
    auto add = [&](QObject* target, const QByteArray& property, const QVariant& end) {
        auto* animation = new QPropertyAnimation(target, property, group);
        animation->setDuration(durationMs);
        animation->setEasingCurve(curve);
        animation->setEndValue(end);
        group->addAnimation(animation);
    };
    add(m_pet.window, "geometry", target);
    // A container that holds the mascot keeps filling the window.
    if (m_pet.content && m_pet.content != m_pet.window)
        add(m_pet.content, "geometry", QRect(QPoint(0, 0), target.size()));
    if (m_pet.rurez && m_pet.rurez->parentWidget() == petContent())
        add(m_pet.rurez, "geometry",
            rurezFillsWindow ? QRect(QPoint(0, 0), target.size()) : petMascotRect(target.size()));
    if (m_pet.caption) {
        add(m_pet.caption, "geometry", petCaptionRect(target.size()));
        add(captionOpacity(m_pet.caption), "opacity", rurezFillsWindow ? 0.0 : 1.0);
    }
    m_flight = group;
    QPointer<RurezDocking> self(this);
    connect(group, &QAbstractAnimation::finished, this, [self, generation, scale, completion] {
        if (!self || self->m_generation != generation)
            return;
        self->m_animating = false;
        self->stopScale();
        if (self->m_pet.rurez)
            self->m_pet.rurez->setDockScale(scale);
        if (completion)
            completion();
    });
    group->start();

    // The mascot's own scale follows on a cubic tween beside the window's flight.
    stopScale();
    if (m_pet.rurez) {
        m_scaleFrom = m_pet.rurez->dockScale();
        m_scaleTo = scale;
        m_scaleStart = m_clock.now();
        m_scaleDuration = durationMs / 1000.0;
        m_scaleEaseIn = easeIn;
        m_scaleTimer->start();
    }
}

void RurezDocking::stepScale() {
    if (!m_pet.rurez) {
        stopScale();
        return;
    }
    const double p = m_scaleDuration > 0 ? (m_clock.now() - m_scaleStart) / m_scaleDuration : 1;
    const double e = scaleEase(p, m_scaleEaseIn);
    m_pet.rurez->setDockScale(m_scaleFrom + (m_scaleTo - m_scaleFrom) * e);
    if (p >= 1)
        stopScale();
}

void RurezDocking::stopScale() {
    m_scaleTimer->stop();
}

} // namespace wobblefen
