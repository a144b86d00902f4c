// The frame: how the state, the clock and the view's fields become one drawn picture.
#include "ui/pet/RurezView.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wobblefen {

RurezView::FrameValues RurezView::frameValues(double now) const {
    FrameValues f;
    f.now = now;
    f.T = now - m_startTime;
    const double T = f.T;

    switch (m_state.kind) {
    case RurezState::Kind::notify:
        f.eyeStyle = EyeStyle::wide;
        f.badge = true;
        break;
    case RurezState::Kind::done:
    case RurezState::Kind::surprised:
        f.eyeStyle = EyeStyle::happy;
        break;
    case RurezState::Kind::idle:
        f.eyeStyle = m_sleepAmount > 0.55 ? EyeStyle::closed : EyeStyle::normal;
        f.sleepGlyphs = m_sleepAmount > 0.02;
        break;
    case RurezState::Kind::working:
        f.accessories = true;
        f.gait = std::int64_t(std::floor(9 * T)) % 2 != 0 ? MascotGait::walkB : MascotGait::walkA;
        break;
    case RurezState::Kind::responding:
        f.eyeStyle = EyeStyle::wide;
        break;
    }

    RurezPose pose = displayedStatePose(now);
    const bool idle = m_state.kind == RurezState::Kind::idle;

    if (idle && !m_sleepingMeme) {
        // Slow, deep breathing takes over as the mascot falls asleep.
        const double k = std::clamp(m_sleepAmount, 0.0, 1.0);
        const RurezPose breath{0.018 * std::sin(0.78 * T), 1 - 0.016 * std::sin(1.45 * T),
                               1 + 0.022 * std::sin(1.45 * T), 0, 1.4 * std::sin(0.72 * T) - 1};
        pose.tilt += (breath.tilt - pose.tilt) * k;
        pose.sx += (breath.sx - pose.sx) * k;
        pose.sy += (breath.sy - pose.sy) * k;
        pose.xOff += (breath.xOff - pose.xOff) * k;
        pose.yOff += (breath.yOff - pose.yOff) * k;
    }

    if (m_movementEnergy > 0.03 && !m_defaultMeme) {
        // Walking: walkA, walkB, walkC, walkB, 5.6 steps a second, with a bob.
        const double D = now - m_dragStartedAt;
        const std::int64_t n = std::int64_t(5.6 * D) % 4;
        f.gait = n == 0 ? MascotGait::walkA : n == 2 ? MascotGait::walkC : MascotGait::walkB;
        const double b = m_movementEnergy * std::abs(std::sin(2.4 * M_PI * D));
        pose.yOff += 8 * b;
        pose.sx -= 0.03 * b;
        pose.sy += 0.05 * b;
        f.sleepGlyphs = false;
        if (idle)
            f.eyeStyle = EyeStyle::normal;
    }

    if (now < m_petUntil) {
        pose.yOff += 3 * std::abs(std::sin(10 * now));
        f.eyeStyle = EyeStyle::happy;
    }

    if (m_dockSquashY != 1 || m_dockLift != 0) {
        pose.sx *= 1 + 0.6 * (1 - m_dockSquashY);
        pose.sy *= m_dockSquashY;
        pose.yOff += m_dockLift;
    }

    if (f.eyeStyle == EyeStyle::normal && std::fmod(T, 3.7) < 0.12)
        f.eyeStyle = EyeStyle::closed; // a blink of 0.12 s every 3.7 s

    f.pose = pose;
    const double W = width();
    const double H = height();
    const double p = std::min({8 * m_sizeScale, H / 9.5, W / 17});
    f.P = std::max(0, int(std::floor(p)));
    f.S = 16.0 * f.P;
    f.cx = W / 2 + pose.xOff;
    f.cy = H / 2 + pose.yOff + 2;
    return f;
}

const QImage& RurezView::spriteBitmap(const BitmapKey& key) {
    auto it = m_bitmapCache.find(key);
    if (it == m_bitmapCache.end())
        it = m_bitmapCache.insert(key, renderMascotBitmap(m_sprite, key));
    return it.value();
}

QRectF RurezView::toWidget(const QRectF& rect) const {
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

std::optional<QRegion> RurezView::quietFrameBounds(const FrameValues& f) {
    if (m_matrixEnergy > 0.02 || m_memeAnimation || m_defaultMeme || !m_hearts.isEmpty() || f.badge)
        return std::nullopt;
    const double H = height();
    QTransform figure;
    figure.translate(f.cx, H - f.cy);
    figure.rotate(-f.pose.tilt * 180 / M_PI);
    figure.scale(f.pose.sx * m_dockScale, f.pose.sy * m_dockScale);
    // Whole pixels, and a margin for antialiased edges and the few milliseconds between the
    // request and the paint. The glyphs rise away from the figure: a rectangle each, not one
    // around them all, keeps the empty window between them out of the repaint.
    const auto cover = [this](const QRectF& area) {
        return area.toAlignedRect().adjusted(-3, -3, 3, 3) & rect();
    };
    QRegion bounds(cover(figure.mapRect(QRectF(-8.0 * f.P, -4.0 * f.P, 16.0 * f.P, 8.0 * f.P))));
    if (f.sleepGlyphs) {
        for (const QRectF& glyph : sleepGlyphRects(f)) {
            if (!glyph.isEmpty())
                bounds |= cover(glyph);
        }
    }
    return bounds;
}

void RurezView::requestFrame(double now) {
    // Only a frame at rest is clipped; anything quicker repaints the whole view.
    if (RurezFramePacing::interval(pacingInput(now)) == RurezFramePacing::idle && m_lastDrawn) {
        if (const std::optional<QRegion> next = quietFrameBounds(frameValues(now))) {
            update(*m_lastDrawn | *next);
            return;
        }
    }
    update();
}

void RurezView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    renderFrame(&painter);
}

void RurezView::renderFrame(QPainter* painter) {
    const FrameValues f = frameValues(m_clock.now());
    if (!painter || !painter->isActive())
        return;
    m_lastDrawn = quietFrameBounds(f);
    const double H = height();
    painter->setRenderHint(QPainter::Antialiasing, true);

    if (m_matrixEnergy > 0.02)
        drawMatrixRain(*painter, f.now);

    painter->save();
    painter->translate(f.cx, H - f.cy);
    painter->rotate(-f.pose.tilt * 180 / M_PI); // counter-clockwise with y upward
    painter->scale(f.pose.sx * m_dockScale, f.pose.sy * m_dockScale);
    painter->setRenderHint(QPainter::Antialiasing, false);
    int pawFrame = 0;
    if (f.accessories) {
        const std::int64_t beat = std::int64_t(std::floor(9 * f.T)) % 2;
        pawFrame = int(beat < 0 ? beat + 2 : beat);
    }
    const BitmapKey key{m_sprite.id, f.gait,        f.eyeStyle,    m_look.x(),
                        m_look.y(),  f.accessories, f.accessories, pawFrame};
    // Built and kept even while a meme hides the figure.
    const QImage& bitmap = spriteBitmap(key);
    if (!m_memeAnimation) {
        if (!m_defaultMeme) {
            // Every cell exactly P by P before the pose scaling, and crisp.
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter->drawImage(QRectF(-8.0 * f.P, -4.0 * f.P, 16.0 * f.P, 8.0 * f.P), bitmap);
        } else {
            drawMemeBody(*painter, f);
        }
    }
    painter->restore();

    if (m_memeAnimation) {
        drawMeme(*painter, *m_memeAnimation, f.now);
        return; // a reaction covers the figure, the sleep glyphs, the hearts and the badge
    }
    if (f.sleepGlyphs)
        drawSleepGlyphs(*painter, f);
    else
        m_zGlyphCache.clear();
    drawHearts(*painter, f);
    if (f.badge)
        drawBadge(*painter, f);
}

} // namespace wobblefen
