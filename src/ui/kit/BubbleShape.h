#pragma once

#include <QPainterPath>
#include <QRectF>

namespace wobblefen {

// The side of a speech bubble whose bottom corner is pointed.
enum class BubbleTail { Leading, Trailing };

// The outline of a speech bubble: 14-pixel corners except a 4-pixel bottom corner on the tail's
// side. Insetting shrinks the outline on every side, so a border can be stroked inside it.
class BubbleShape {
public:
    static constexpr qreal kTailRadius = 4;

    explicit BubbleShape(BubbleTail tail, qreal insetAmount = 0) : m_tail(tail), m_insetAmount(insetAmount) {}

    BubbleTail tail() const { return m_tail; }
    qreal insetAmount() const { return m_insetAmount; }

    struct Radii {
        qreal topLeft;
        qreal topRight;
        qreal bottomRight;
        qreal bottomLeft;
    };
    Radii radii() const;

    QPainterPath path(const QRectF& rect) const;
    BubbleShape inset(qreal amount) const { return BubbleShape(m_tail, m_insetAmount + amount); }

    bool operator==(const BubbleShape&) const = default;

private:
    BubbleTail m_tail;
    qreal m_insetAmount;
};

// A rectangle with its own radius at each corner (each clamped to half the shorter side).
QPainterPath unevenRoundedRect(const QRectF& rect, BubbleShape::Radii radii);

} // namespace wobblefen
