#pragma once

#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>

namespace wobblefen {

// The shadow under a sheet of paper: a tight one (black 0.24, blur 1.5, 2 px down) and a soft one
// (black 0.26, blur 16, 10 px down), cast by a shape the widget gives, drawn outside the widget
// without taking layout space. The blurred shadow is cached until the shape changes; the widget is
// drawn as it would be without the effect, only where it needs drawing, so that what the shadow
// costs has nothing to do with what the widget holds (a long text, many children).
class PaperShadowEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    struct Shadow {
        qreal opacity;
        qreal blurRadius;
        QPointF offset;
    };
    static constexpr Shadow kShadows[] = {{0.24, 1.5, {0, 2}}, {0.26, 16, {0, 10}}};

    explicit PaperShadowEffect(QObject* parent = nullptr);

    // `shape` in the widget's coordinates.
    void setShape(const QPainterPath& shape);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    void buildShadow(qreal devicePixelRatio);

    QPainterPath m_shape;
    QImage m_shadow; // premultiplied, device pixels
    QPointF m_shadowOrigin;
    qreal m_shadowRatio = 0;
};

// Blurs an Alpha8 image in place with a Gaussian of `sigma` pixels (three box passes).
void blurAlpha(QImage& image, qreal sigma);

} // namespace wobblefen
