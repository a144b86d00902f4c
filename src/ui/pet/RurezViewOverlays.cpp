// What is drawn besides the figure: the working glyph rain, the sleep glyphs, hearts, the badge
// and the meme card, plus the small text images they are made of.
#include "ui/pet/RurezView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wobblefen {

namespace {

// Fixed stand-ins for the platform's indigo, pink and red.
const QColor kSleepGlyphIndigo(0x58, 0x56, 0xD6);
const QColor kHeartPink(0xFF, 0x2D, 0x55);
const QColor kBadgeRed(0xFF, 0x3B, 0x30);

// Rain colours by level: end of a trail, middle, start of a trail, leading glyph.
const QColor kRainLevels[] = {
    QColor::fromRgbF(0.04f, 0.32f, 0.09f),
    QColor::fromRgbF(0.08f, 0.58f, 0.16f),
    QColor::fromRgbF(0.16f, 0.85f, 0.28f),
    QColor::fromRgbF(0.75f, 1.0f, 0.78f),
};

// Text images are drawn one pixel per point: at 72 dots per inch a point size is a pixel size.
constexpr int kOnePixelPerPointDpm = 2835;

QImage pointImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDotsPerMeterX(kOnePixelPerPointDpm);
    image.setDotsPerMeterY(kOnePixelPerPointDpm);
    image.fill(Qt::transparent);
    return image;
}

const QImage& measuringDevice() {
    static const QImage device = pointImage(1, 1);
    return device;
}

constexpr double kReferenceSize = 48;

RurezView::TextFont makeTextFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    font.setPointSizeF(kReferenceSize);
    return {font, QFontMetricsF(font, &measuringDevice())};
}

// False when no installed font has a glyph for some character of the text (it would show as a box).
bool fontsCover(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return false;
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0)
                return false;
        }
    }
    return true;
}

// The text at `size` points with 2 points of padding on every side; nothing when it cannot be
// drawn. Every size is drawn from the glyphs' outlines at the reference size, scaled: a font engine
// of its own for each quarter point the sleep glyphs pass through as the mascot dozes off would stay
// in Qt's font cache.
std::optional<RurezView::TextImage> prerenderText(const QString& text, const RurezView::TextFont& reference,
                                                  double size, const QColor& colour) {
    if (!(size > 0))
        return std::nullopt;
    const double k = size / kReferenceSize;
    const QFontMetricsF& metrics = reference.metrics;
    const int w = int(std::ceil(k * metrics.horizontalAdvance(text))) + 4;
    const int h = int(std::ceil(k * metrics.height())) + 4;
    if (w < 1 || h < 1)
        return std::nullopt;
    QImage image = pointImage(w, h);
    if (image.isNull())
        return std::nullopt;
    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    QPainterPath outline;
    outline.addText(0, 0, reference.font, text);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The text box's lower-left corner sits at (2, 2) from the image's lower-left corner.
    painter.translate(2, h - 2 - k * metrics.descent());
    painter.scale(k, k);
    painter.fillPath(outline, colour);
    painter.end();
    return RurezView::TextImage{image, QSizeF(w, h)};
}

double fract(double x) {
    return x - std::floor(x);
}

} // namespace

// ---- Text images ------------------------------------------------------------------------------

QImage RurezView::rainGlyphImage(int index, int level) {
    const int key = index * 4 + level;
    const auto cached = m_rainGlyphCache.constFind(key);
    if (cached != m_rainGlyphCache.cend())
        return cached.value();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(true);
    font.setPointSizeF(10);
    const QString glyph(m_rainGlyphs.at(index));
    if (!fontsCover(glyph, font)) {
        // No installed font can draw it: remember that, so no frame lays the glyph out again.
        m_rainGlyphCache.insert(key, QImage());
        return QImage();
    }
    QImage image = pointImage(11, 12);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    if (!painter.isActive())
        return QImage();
    const QFontMetricsF metrics(font, &image);
    painter.setFont(font);
    painter.setPen(kRainLevels[level]);
    // The glyph's line box sits one point below the image's bottom edge.
    painter.drawText(QPointF(0, 12 + 1 - metrics.descent()), glyph);
    painter.end();
    m_rainGlyphCache.insert(key, image);
    return image;
}

void RurezView::prepareText() {
    prerenderText(QStringLiteral("z"), makeTextFont(), 20, kSleepGlyphIndigo);
}

const RurezView::TextFont& RurezView::textFont() {
    if (!m_textFont)
        m_textFont = makeTextFont();
    return *m_textFont;
}

void RurezView::holdText() {
    // Both glyphs drawn once: the font is loaded for measuring and for outlines alike.
    prerenderText(QStringLiteral("z!"), textFont(), 20, kSleepGlyphIndigo);
}

std::optional<RurezView::TextImage> RurezView::zGlyphImage(int index, double size) {
    // The index only keeps the three glyphs' entries apart; the image depends on the size.
    const int key = index * 4096 + int(std::floor(4 * size));
    const auto cached = m_zGlyphCache.constFind(key);
    if (cached != m_zGlyphCache.cend())
        return cached.value();
    auto image = prerenderText(QStringLiteral("z"), textFont(), size, kSleepGlyphIndigo);
    if (image) {
        // A dozing mascot's glyphs grow a quarter point at a time and never shrink back while it
        // sleeps: each glyph keeps only its current size, or the sizes it passed would stay.
        m_zGlyphCache.removeIf([index](const auto& entry) { return entry.key() / 4096 == index; });
        m_zGlyphCache.insert(key, *image);
    }
    return image;
}

std::optional<RurezView::TextImage> RurezView::badgeMarkImage(double size) {
    const int key = int(std::floor(4 * size));
    const auto cached = m_badgeMarkCache.constFind(key);
    if (cached != m_badgeMarkCache.cend())
        return cached.value();
    auto image = prerenderText(QStringLiteral("!"), textFont(), size, Qt::white);
    if (image)
        m_badgeMarkCache.insert(key, *image);
    return image;
}

// ---- Rain, sleep glyphs, hearts, badge -------------------------------------------------------

void RurezView::drawMatrixRain(QPainter& painter, double t) {
    const double W = width();
    const double H = height();
    const int columns = std::max(int(std::floor(W / 13)), 1);
    if (m_rainSeed.size() != columns) {
        // Seeds depend only on the column index, so they are the same in every run.
        m_rainSeed.clear();
        for (int i = 0; i < columns; ++i) {
            RainColumn column;
            column.phase = fract(std::sin(12.9898 * i) * 43758.5453);
            column.speed = fract(std::sin(78.233 * i) * 12543.123) * 50 + 55;
            column.trail = int(std::floor(6 * column.phase)) + 9;
            m_rainSeed.append(column);
        }
    }
    const std::uint64_t g = std::uint64_t(std::int64_t(std::floor(2.5 * t)));
    const std::uint64_t glyphCount = std::uint64_t(m_rainGlyphs.size());
    for (int c = 0; c < columns; ++c) {
        const RainColumn& column = m_rainSeed.at(c);
        const double period = 12.0 * column.trail + H + 40;
        const double head = std::fmod(column.speed * t + column.phase * period, period);
        for (int j = 0; j < column.trail; ++j) {
            const double y = H + 20 - head + 12.0 * j;
            if (!(y > -12 && y < H))
                continue;
            // Wrapping 64-bit arithmetic, read as unsigned.
            const std::uint64_t mix =
                g * 2654435761ULL + std::uint64_t(c) * 82287508591ULL + std::uint64_t(j) * 18581050327ULL;
            const int index = int(mix % glyphCount);
            const double fade = 1.0 - double(j) / column.trail;
            const int level = j == 0 ? 3 : std::min(int(std::floor(3 * fade)), 2);
            const double alpha = m_matrixEnergy * (j == 0 ? 0.95 : 0.8 * fade);
            const QImage image = rainGlyphImage(index, level);
            if (image.isNull())
                continue;
            painter.setOpacity(alpha);
            painter.drawImage(toWidget(QRectF(13.0 * c + 1, y, 11, 12)), image);
        }
    }
    painter.setOpacity(1);
}

QList<QRectF> RurezView::sleepGlyphRects(const FrameValues& f) {
    const double H = height();
    QList<QRectF> rects;
    for (int i = 0; i < 3; ++i) {
        const double size = 20 + 9 * i + 14 * m_sleepAmount;
        const auto glyph = zGlyphImage(i, size);
        if (!glyph) {
            rects << QRectF();
            continue;
        }
        const double phase = fract(0.3 * f.T + 0.33 * i);
        const double x = f.cx + 0.28 * f.S + 1.1 * i * f.P + 1.2 * phase * f.P - 2;
        const double y =
            std::min(H - 1.25 * size, f.cy + 1.6 * f.P + phase * std::max(0.42 * H - size, 20.0)) - 2;
        rects << toWidget(QRectF(QPointF(x, y), glyph->size));
    }
    return rects;
}

void RurezView::drawSleepGlyphs(QPainter& painter, const FrameValues& f) {
    const QList<QRectF> rects = sleepGlyphRects(f);
    for (int i = 0; i < 3; ++i) {
        const auto glyph = zGlyphImage(i, 20 + 9 * i + 14 * m_sleepAmount);
        if (!glyph)
            continue;
        const double phase = fract(0.3 * f.T + 0.33 * i);
        painter.save();
        painter.setOpacity(0.85 * std::sin(M_PI * phase) * m_sleepAmount);
        painter.drawImage(rects[i], glyph->image);
        painter.restore();
    }
}

void RurezView::drawHearts(QPainter& painter, const FrameValues& f) {
    static constexpr int kHeartShape[3][3] = {{1, 0, 1}, {1, 1, 1}, {0, 1, 0}};
    for (const Heart& heart : m_hearts) {
        if (heart.born > f.now)
            continue;
        const double age = f.now - heart.born;
        const double alpha = std::max(1 - age / 1.4, 0.0);
        const double c = 0.8 * f.P;
        const double left = f.cx + heart.x - 1.5 * c;
        const double base = f.cy + 0.18 * f.S + 22 * age;
        QPainterPath path;
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) {
                if (kHeartShape[r][j])
                    path.addRect(toWidget(QRectF(left + j * c, base + (2 - r) * c, c, c)));
            }
        }
        QColor colour = kHeartPink;
        colour.setAlphaF(float(alpha));
        painter.fillPath(path, colour);
    }
}

void RurezView::drawBadge(QPainter& painter, const FrameValues& f) {
    const double r = 1.8 * f.P;
    const double bx = f.cx + 0.42 * f.S;
    const double by = f.cy + 4.6 * f.P;
    QPainterPath circle;
    circle.addEllipse(QPointF(bx, height() - by), r, r);
    painter.fillPath(circle, kBadgeRed);
    if (const auto mark = badgeMarkImage(1.5 * r)) {
        const double w = mark->size.width();
        const double h = mark->size.height();
        // Centres the text box (the image less its padding) on the badge.
        painter.drawImage(toWidget(QRectF(bx - (w - 4) / 2 - 2, by - (h - 4) / 2 - 2, w, h)), mark->image);
    }
}

// ---- Meme card --------------------------------------------------------------------------------

QRectF RurezView::memeCardRect() const {
    const double W = width();
    const double H = height();
    const QSizeF C = kMemeCardSize;
    const auto centred = [](const QPointF& centre, double w, double h) {
        return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
    };
    if (m_memeAnimation || !m_defaultMeme) {
        const QRectF stage = m_memeStage ? *m_memeStage : QRectF(0.05 * W, 0.06 * H, 0.9 * W, 0.88 * H);
        return centred(stage.center(), std::min(stage.width(), C.width()),
                       std::min(stage.height(), C.height()));
    }
    if (!m_memeStage) {
        // The bounds less the room the window grew for sleep.
        const double bw = W - kSleepGrowth.width() * m_sleepAmount;
        const double bh = H - kSleepGrowth.height() * m_sleepAmount;
        const QRectF stage = centred(QPointF(W / 2, H / 2), 0.9 * bw, 0.88 * bh);
        const double f = std::min(stage.width() / C.width(), stage.height() / C.height());
        return centred(stage.center(), C.width() * f, C.height() * f);
    }
    const QRectF stage = *m_memeStage;
    const double f = std::min({stage.width() / C.width(), stage.height() / C.height(), 1.0});
    // Laid out larger by the dock scale, which the figure's transform then applies.
    const double d = m_dockScale <= 0.01 ? 0.01 : m_dockScale;
    return centred(stage.center(), C.width() * f / d, C.height() * f / d);
}

void RurezView::drawCard(QPainter& painter, const QImage& frame, const QRectF& area, double scale,
                         double alpha) {
    const double iw = frame.width();
    const double ih = frame.height();
    if (iw < 1 || ih < 1)
        return;
    const double fit = std::min(area.width() / iw, area.height() / ih);
    const double w = scale * fit * iw;
    const double h = scale * fit * ih;
    const QRectF card(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    const double radius = std::min(0.12 * std::min(w, h), 10.0);
    QPainterPath outline;
    outline.addRoundedRect(card, radius, radius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(alpha);
    // Shows behind the transparent parts of the image.
    painter.fillPath(outline, QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    painter.setClipPath(outline);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(card, frame);
    painter.restore();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(alpha);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.3f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

void RurezView::drawMeme(QPainter& painter, const MemeAnimation& animation, double t) {
    const double e = t - m_memeStartedAt;
    const double remaining = m_memeDuration - e;
    // A 0.45 s pop-in that overshoots a little and settles at full size.
    const double p = std::min(e / 0.45, 1.0);
    const double pop = (1 - std::pow(1 - p, 3)) * (1 + 0.18 * (1 - p) * std::sin(M_PI * p));
    const double scale = std::max(pop, 0.01);
    const double alpha = remaining >= 0.35 ? 1.0 : std::max(remaining / 0.35, 0.0);
    drawCard(painter, animation.frame(e), toWidget(memeCardRect()), scale, alpha);
}

void RurezView::drawMemeBody(QPainter& painter, const FrameValues& f) {
    // The painter stands at the figure's centre with y downward; the card's place comes from the
    // card area, and the pose rotates and scales it around the figure's centre.
    const QRectF area = memeCardRect();
    const QRectF local(area.x() - f.cx, -(area.y() - f.cy + area.height()), area.width(), area.height());
    const double w = m_sleepingMeme && m_sleepAmount >= 0 ? m_sleepAmount / 0.9 : 0;
    if (w < 1)
        drawCard(painter, m_defaultMeme->animation.frame(f.now - m_defaultMemeSetAt), local, 1, 1 - w);
    if (w > 0)
        drawCard(painter, m_sleepingMeme->animation.frame(f.now - m_sleepingMemeSetAt), local, 1,
                 std::min(w, 1.0));
}

} // namespace wobblefen
