#include "ui/kit/ToggleSwitch.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace wobblefen {

ToggleSwitch::ToggleSwitch(const QString& label, QWidget* parent) : FocusRingButton(parent) {
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setFont(DormFonts::system(13));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::setOn(bool on) {
    if (on == isChecked())
        return;
    setChecked(on);
    update();
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    return {kTrackWidth + kLabelSpacing + metrics.horizontalAdvance(text()) + 2,
            std::max(kTrackHeight + 4, metrics.height())};
}

QRect ToggleSwitch::trackRect() const {
    return {1, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(trackRect());
    const qreal radius = track.height() / 2;
    const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
    const QColor hairline = ThemeEnvironment::resolve(RevizUvera::hairline(), this);
    const QColor off = ThemeEnvironment::resolve(RevizUvera::surfaceAlt(), this);
    painter.setPen(QPen(isOn() ? accent : hairline, 1));
    painter.setBrush(isOn() ? accent : off);
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const qreal knob = track.height() - 4;
    const qreal knobX = isOn() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(withOpacity(RevizUvera::ink(), 0.2), 0.5));
    painter.setBrush(RevizUvera::paperWhite());
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
    painter.setOpacity(1);

    if (showsFocusRing()) {
        painter.setPen(QPen(accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }

    painter.setPen(ThemeEnvironment::resolve(
        isEnabled() ? RevizUvera::onBackground() : RevizUvera::onBackgroundSoft(), this));
    painter.setFont(font());
    painter.drawText(QRect(kTrackWidth + kLabelSpacing + 1, 0, width(), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace wobblefen
