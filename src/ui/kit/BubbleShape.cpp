#include "ui/kit/BubbleShape.h"

#include "ui/kit/RevizUvera.h"

#include <algorithm>

namespace wobblefen {

BubbleShape::Radii BubbleShape::radii() const {
    const qreal big = RevizUvera::bubbleRadius;
    if (m_tail == BubbleTail::Leading)
        return {big, big, big, kTailRadius};
    return {big, big, kTailRadius, big};
}

QPainterPath BubbleShape::path(const QRectF& rect) const {
    return unevenRoundedRect(rect.adjusted(m_insetAmount, m_insetAmount, -m_insetAmount, -m_insetAmount),
                             radii());
}

QPainterPath unevenRoundedRect(const QRectF& rect, BubbleShape::Radii radii) {
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    const qreal tl = std::clamp<qreal>(radii.topLeft, 0, limit);
    const qreal tr = std::clamp<qreal>(radii.topRight, 0, limit);
    const qreal br = std::clamp<qreal>(radii.bottomRight, 0, limit);
    const qreal bl = std::clamp<qreal>(radii.bottomLeft, 0, limit);
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();

    path.moveTo(l + tl, t);
    path.lineTo(r - tr, t);
    path.arcTo(QRectF(r - 2 * tr, t, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r, b - br);
    path.arcTo(QRectF(r - 2 * br, b - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(l + bl, b);
    path.arcTo(QRectF(l, b - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(l, t + tl);
    path.arcTo(QRectF(l, t, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace wobblefen
