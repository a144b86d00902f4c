#include "ui/kit/DynamicColor.h"

namespace wobblefen {

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

DynamicColor DynamicColor::opacity(qreal opacity) const {
    return {withOpacity(m_light, opacity), withOpacity(m_dark, opacity)};
}

} // namespace wobblefen
