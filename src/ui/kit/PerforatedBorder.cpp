#include "ui/kit/PerforatedBorder.h"

#include "ui/kit/DynamicColor.h"
#include "ui/kit/RevizUvera.h"

#include <QEvent>
#include <QPainter>

namespace wobblefen {

namespace {
constexpr qreal kLineWidth = 2;
}

PerforatedBorder::PerforatedBorder(QWidget* view, qreal radius) : QWidget(view), m_radius(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(view->rect());
    view->installEventFilter(this);
    raise();
}

QPen PerforatedBorder::pen() {
    QPen pen(withOpacity(RevizUvera::ink(), 0.45), kLineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt counts dashes in pen widths: 3 and 2 widths are 6 and 4 pixels.
    pen.setDashPattern({6 / kLineWidth, 4 / kLineWidth});
    pen.setDashOffset(0);
    return pen;
}

bool PerforatedBorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void PerforatedBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen());
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kLineWidth / 2;
    const qreal radius = std::max<qreal>(0, m_radius - inset);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}

PerforatedBorder* perforatedBorder(QWidget* view, qreal radius) {
    return new PerforatedBorder(view, radius);
}

} // namespace wobblefen
