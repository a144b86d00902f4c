#include "ui/chat/BubbleBody.h"

#include "ui/kit/BubbleShape.h"
#include "ui/kit/RevizUvera.h"

#include <QPainter>

namespace wobblefen {

void BubbleBody::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const BubbleShape shape(m_isUser ? BubbleTail::Trailing : BubbleTail::Leading);
    const QRectF bounds = rect();
    painter.fillPath(shape.path(bounds), m_isUser ? RevizUvera::markerBlue() : RevizUvera::paperCream());
    if (!m_isUser) {
        painter.setPen(QPen(withOpacity(RevizUvera::ink(), kBorderOpacity), kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.inset(kBorderWidth / 2).path(bounds));
    }
}

} // namespace wobblefen
