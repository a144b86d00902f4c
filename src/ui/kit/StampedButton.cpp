#include "ui/kit/StampedButton.h"

#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

namespace wobblefen {

StampedButton::StampedButton(const QString& text, StampedButtonStyle style, QWidget* parent)
    : FocusRingButton(parent), m_style(std::move(style)) {
    setObjectName(QStringLiteral("stampedButton"));
    setText(text);
    setFont(StampedButtonStyle::font());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StampedButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QSizeF label(metrics.horizontalAdvance(text()), metrics.height());
    const QSizeF size = StampedButtonStyle::size(label);
    return QSize(qCeil(size.width()), qCeil(size.height()));
}

QSize StampedButton::minimumSizeHint() const {
    return sizeHint();
}

void StampedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_style.paint(painter, QRectF(rect()), text(), font(), isDown(), isEnabled(),
                  ThemeEnvironment::resolve(m_style.fill, this));
    if (showsFocusRing()) {
        // Keyboard focus: a ring in the accent just inside the border.
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF face(0, 0, width(), height() - StampedButtonStyle::kSlabDepth);
        if (m_style.prominent && isDown())
            face.translate(0, StampedButtonStyle::kSlabDepth);
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(face.adjusted(3, 3, -3, -3), 3, 3);
    }
}

} // namespace wobblefen
