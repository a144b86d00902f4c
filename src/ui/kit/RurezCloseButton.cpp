#include "ui/kit/RurezCloseButton.h"

#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>

namespace wobblefen {

namespace {
constexpr int kCloseSymbolSize = 10;
}

RurezCloseButton::RurezCloseButton(QWidget* parent) : FocusRingButton(parent) {
    setObjectName(QStringLiteral("rurezCloseButton"));
    setAccessibleName(QStringLiteral("Close"));
    setToolTip(QStringLiteral("Close"));
    setFixedSize(kSize, kSize);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &RurezCloseButton::dismiss);
}

void RurezCloseButton::dismiss() {
    QWidget* presenter = window();
    if (presenter && presenter != this)
        presenter->close();
}

void RurezCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this));
    painter.drawEllipse(circle);
    if (showsFocusRing()) {
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    const QColor ink = ThemeEnvironment::resolve(RevizUvera::onBackgroundSoft(), this);
    const QPixmap mark = SymbolIcons::tinted(
        QStringLiteral("xmark"), QSize(kCloseSymbolSize, kCloseSymbolSize), ink, devicePixelRatioF());
    const QPointF topLeft = circle.center() - QPointF(kCloseSymbolSize / 2.0, kCloseSymbolSize / 2.0);
    painter.drawPixmap(topLeft, mark);
}

} // namespace wobblefen
