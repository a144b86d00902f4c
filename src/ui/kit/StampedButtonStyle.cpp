#include "ui/kit/StampedButtonStyle.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

namespace wobblefen {

QFont StampedButtonStyle::font() {
    return DormFonts::system(13, QFont::ExtraBold);
}

QSizeF StampedButtonStyle::size(QSizeF labelSize) {
    const QMarginsF pad = padding();
    return {labelSize.width() + pad.left() + pad.right(),
            labelSize.height() + pad.top() + pad.bottom() + kSlabDepth};
}

void StampedButtonStyle::paint(QPainter& painter, const QRectF& bounds, const QString& text,
                               const QFont& font, bool pressed, bool enabled,
                               const QColor& fillColour) const {
    if (!enabled) {
        // The whole button fades as one picture, so the slab does not show through the face.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QImage layer((bounds.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            paint(layerPainter, QRectF(QPointF(0, 0), bounds.size()), text, font, pressed, true, fillColour);
        }
        painter.save();
        painter.setOpacity(painter.opacity() * kDisabledOpacity);
        painter.drawImage(bounds.topLeft(), layer);
        painter.restore();
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QRectF face(bounds.left(), bounds.top(), bounds.width(), bounds.height() - kSlabDepth);
    // Pressed, a prominent face sinks onto its slab; a plain button has no slab and does not move.
    if (prominent && pressed)
        face.translate(0, kSlabDepth);
    const qreal radius = RevizUvera::fieldRadius;

    if (prominent) {
        const QRectF slab = pressed ? face : face.translated(0, kSlabDepth);
        painter.setPen(Qt::NoPen);
        painter.setBrush(RevizUvera::ink());
        painter.drawRoundedRect(slab, radius, radius);
        painter.setBrush(fillColour);
        painter.drawRoundedRect(face, radius, radius);
    }

    // The border lies inside the face's edge.
    const qreal inset = kBorderWidth / 2;
    QPen border(RevizUvera::ink(), kBorderWidth);
    border.setJoinStyle(Qt::MiterJoin);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);

    painter.setFont(font);
    painter.setPen(prominent ? RevizUvera::ink() : RevizUvera::inkSoft());
    painter.drawText(face.marginsRemoved(padding()), Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

} // namespace wobblefen
