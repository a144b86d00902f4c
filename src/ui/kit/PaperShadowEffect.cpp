#include "ui/kit/PaperShadowEffect.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>
#include <vector>

namespace wobblefen {

namespace {

// The blur of a shadow of radius r is a Gaussian of sigma r/2; it fades out within three sigma.
qreal sigmaFor(qreal blurRadius) {
    return blurRadius / 2;
}

qreal reach(const PaperShadowEffect::Shadow& shadow) {
    return std::ceil(3 * sigmaFor(shadow.blurRadius)) + 1;
}

// One box pass along a line of `count` values `step` apart; outside the image is transparent.
void boxLine(uchar* line, int count, int step, int radius, std::vector<int>& prefix,
             std::vector<uchar>& copy) {
    prefix.assign(count + 1, 0);
    copy.resize(count);
    for (int i = 0; i < count; ++i) {
        copy[i] = line[i * step];
        prefix[i + 1] = prefix[i] + copy[i];
    }
    const int width = 2 * radius + 1;
    for (int i = 0; i < count; ++i) {
        const int from = std::max(0, i - radius);
        const int to = std::min(count, i + radius + 1);
        line[i * step] = uchar((prefix[to] - prefix[from] + width / 2) / width);
    }
}

} // namespace

void blurAlpha(QImage& image, qreal sigma) {
    if (sigma <= 0 || image.isNull())
        return;
    // Three boxes whose sizes average out to the Gaussian's variance.
    constexpr int passes = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int lowerCount =
        int(std::round((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
                       (-4.0 * lower - 4)));
    std::vector<int> prefix;
    std::vector<uchar> copy;
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine());
    uchar* bits = image.bits();
    for (int pass = 0; pass < passes; ++pass) {
        const int radius = ((pass < lowerCount ? lower : upper) - 1) / 2;
        if (radius <= 0)
            continue;
        for (int y = 0; y < h; ++y)
            boxLine(bits + y * stride, w, 1, radius, prefix, copy);
        for (int x = 0; x < w; ++x)
            boxLine(bits + x, h, stride, radius, prefix, copy);
    }
}

PaperShadowEffect::PaperShadowEffect(QObject* parent) : QGraphicsEffect(parent) {}

void PaperShadowEffect::setShape(const QPainterPath& shape) {
    if (shape == m_shape)
        return;
    m_shape = shape;
    m_shadow = QImage();
    updateBoundingRect();
    update();
}

QRectF PaperShadowEffect::boundingRectFor(const QRectF& rect) const {
    QRectF bounds = rect;
    for (const Shadow& shadow : kShadows) {
        const qreal r = reach(shadow);
        bounds |= rect.translated(shadow.offset).adjusted(-r, -r, r, r);
    }
    return bounds;
}

void PaperShadowEffect::buildShadow(qreal devicePixelRatio) {
    qreal margin = 0;
    for (const Shadow& shadow : kShadows)
        margin = std::max(margin, reach(shadow));
    const QRectF shapeBounds = m_shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    m_shadowRatio = devicePixelRatio;

    QRectF withOffsets = shapeBounds;
    for (const Shadow& shadow : kShadows)
        withOffsets |= shapeBounds.translated(shadow.offset);
    const QSize pixels = (withOffsets.size() * devicePixelRatio).toSize() + QSize(1, 1);
    m_shadow = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_shadow.fill(Qt::transparent);

    QPainter target(&m_shadow);
    for (const Shadow& shadow : kShadows) {
        QImage layer((shapeBounds.size() * devicePixelRatio).toSize() + QSize(1, 1), QImage::Format_Alpha8);
        layer.fill(0);
        {
            QPainter painter(&layer);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(devicePixelRatio, devicePixelRatio);
            painter.translate(-shapeBounds.topLeft());
            painter.fillPath(m_shape, Qt::black);
        }
        blurAlpha(layer, sigmaFor(shadow.blurRadius) * devicePixelRatio);
        target.setOpacity(shadow.opacity);
        target.drawImage((shadow.offset + shapeBounds.topLeft() - withOffsets.topLeft()) * devicePixelRatio,
                         layer);
    }
    target.end();
    m_shadow.setDevicePixelRatio(devicePixelRatio);
    m_shadowOrigin = withOffsets.topLeft();
}

void PaperShadowEffect::draw(QPainter* painter) {
    if (m_shape.isEmpty()) {
        drawSource(painter);
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (m_shadow.isNull() || !qFuzzyCompare(ratio, m_shadowRatio))
        buildShadow(ratio);

    painter->drawImage(m_shadowOrigin, m_shadow);
    // Straight onto the painter, with the region being drawn: rendering the widget into an image
    // of its own would draw all of it, children and text, at every paint of any part of it.
    drawSource(painter);
}

} // namespace wobblefen
