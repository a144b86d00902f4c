#pragma once

#include "ui/kit/Appearance.h"

#include <QColor>

namespace wobblefen {

// A colour with a light and a dark side. Which side is drawn is decided each time the colour is
// resolved for the appearance of the widget that draws it, so a window that changes its appearance
// only has to repaint.
class DynamicColor {
public:
    DynamicColor() = default;
    DynamicColor(const QColor& light, const QColor& dark) : m_light(light), m_dark(dark) {}
    // A fixed colour: the same on both sides.
    DynamicColor(const QColor& both) : m_light(both), m_dark(both) {} // NOLINT: implicit on purpose

    const QColor& light() const { return m_light; }
    const QColor& dark() const { return m_dark; }
    const QColor& resolve(Appearance appearance) const {
        return appearance == Appearance::Dark ? m_dark : m_light;
    }

    // Both sides with their alpha multiplied by `opacity`, as a view drawn at that opacity shows them.
    DynamicColor opacity(qreal opacity) const;

    bool operator==(const DynamicColor&) const = default;

private:
    QColor m_light;
    QColor m_dark;
};

// `colour` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, qreal opacity);

} // namespace wobblefen
