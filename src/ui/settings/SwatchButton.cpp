#include "ui/settings/SwatchButton.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wobblefen {

namespace {

QFont nameFont() {
    return DormFonts::system(11);
}

} // namespace

SwatchButton::SwatchButton(QList<DynamicColor> dots, int dotDiameter, const QString& name, QWidget* parent)
    : FocusRingButton(parent), m_dots(std::move(dots)), m_diameter(dotDiameter), m_name(name) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setText(name);
    setAccessibleName(name);
    setFont(nameFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwatchButton::setSelected(bool selected) {
    if (selected == isChecked())
        return;
    setChecked(selected);
    update();
}

QSizeF SwatchButton::dotsSize() const {
    const int count = int(m_dots.size());
    return {count * m_diameter + std::max(0, count - 1) * kDotSpacing * 1.0, double(m_diameter)};
}

QSize SwatchButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QSizeF dots = dotsSize();
    const qreal width = std::max(dots.width(), metrics.horizontalAdvance(m_name));
    const qreal height = dots.height() + kNameSpacing + metrics.height();
    return {int(std::ceil(width)) + 2 * kPadding, int(std::ceil(height)) + 2 * kPadding};
}

QColor SwatchButton::borderColour() const {
    return ThemeEnvironment::resolve(
        isSelected() ? ThemeEnvironment::ravezUvador(this) : RevizUvera::hairline(), this);
}

QPointF SwatchButton::dotCentre(int index) const {
    const QSizeF dots = dotsSize();
    const QFontMetricsF metrics(font());
    const qreal contentHeight = dots.height() + kNameSpacing + metrics.height();
    const qreal top = (height() - contentHeight) / 2;
    const qreal left = (width() - dots.width()) / 2;
    return {left + index * (m_diameter + kDotSpacing) + m_diameter / 2.0, top + m_diameter / 2.0};
}

void SwatchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor hairline = ThemeEnvironment::resolve(RevizUvera::hairline(), this);
    for (int i = 0; i < m_dots.size(); ++i) {
        painter.setPen(QPen(hairline, 0.5));
        painter.setBrush(ThemeEnvironment::resolve(m_dots[i], this));
        const qreal r = m_diameter / 2.0;
        painter.drawEllipse(dotCentre(i), r - 0.25, r - 0.25);
    }

    const QFontMetricsF metrics(font());
    const qreal nameTop = dotCentre(0).y() + m_diameter / 2.0 + kNameSpacing;
    painter.setPen(ThemeEnvironment::resolve(RevizUvera::onBackground(), this));
    painter.setFont(font());
    painter.drawText(QRectF(0, nameTop, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, m_name);

    const qreal line = borderWidth();
    const QRectF frame = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setPen(QPen(borderColour(), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, RevizUvera::cardRadius, RevizUvera::cardRadius);
    if (showsFocusRing()) {
        painter.setPen(QPen(ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this), 1.5));
        painter.drawRoundedRect(frame.adjusted(3, 3, -3, -3), RevizUvera::cardRadius - 2,
                                RevizUvera::cardRadius - 2);
    }
}

} // namespace wobblefen
