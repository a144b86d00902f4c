#include "ui/kit/RevizUvera.h"

namespace wobblefen::RevizUvera {

namespace {

QColor hex(QRgb rgb, qreal alpha = 1) {
    QColor colour = QColor::fromRgb(rgb);
    colour.setAlphaF(float(alpha));
    return colour;
}

// The named colour with `alpha` in place of its own.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor decimals(float red, float green, float blue) {
    return QColor::fromRgbF(red, green, blue);
}

} // namespace

DynamicColor dynamic(const QColor& light, const QColor& dark) {
    return {light, dark};
}

// Each token is built on first use and kept for the life of the process (function-local statics
// are initialised once, also under concurrent first use).
#define WOBBLEFEN_TOKEN(type, name, ...)                                                                     \
    const type& name() {                                                                                     \
        static const type value = __VA_ARGS__;                                                               \
        return value;                                                                                        \
    }

WOBBLEFEN_TOKEN(QColor, paper, hex(0xF7F0DD))
WOBBLEFEN_TOKEN(QColor, paperWhite, hex(0xFDFAF1))
WOBBLEFEN_TOKEN(QColor, paperCream, hex(0xEFE4C8))
WOBBLEFEN_TOKEN(QColor, ink, hex(0x241C12))
WOBBLEFEN_TOKEN(QColor, inkSoft, hex(0x4D4132))
WOBBLEFEN_TOKEN(QColor, markerBlue, hex(0x2F56B3))
WOBBLEFEN_TOKEN(QColor, highlighter, hex(0xF2E14C))
WOBBLEFEN_TOKEN(QColor, highlighterHover, hex(0xFFE95E))
WOBBLEFEN_TOKEN(QColor, redInk, hex(0xB3402F))
WOBBLEFEN_TOKEN(QColor, tape, hex(0xE2CA98, 0.92))
WOBBLEFEN_TOKEN(QColor, stickyYellow, hex(0xFFF1A8))
WOBBLEFEN_TOKEN(QColor, wall, hex(0x241C15))

WOBBLEFEN_TOKEN(DynamicColor, background, dynamic(paper(), wall()))
WOBBLEFEN_TOKEN(DynamicColor, surface, dynamic(paperWhite(), hex(0x2F2519)))
WOBBLEFEN_TOKEN(DynamicColor, surfaceAlt, dynamic(paperCream(), hex(0x3A2D1E)))
WOBBLEFEN_TOKEN(DynamicColor, hairline, dynamic(withAlpha(ink(), 0.16), withAlpha(paper(), 0.14)))
WOBBLEFEN_TOKEN(DynamicColor, onBackground, dynamic(ink(), paper()))
WOBBLEFEN_TOKEN(DynamicColor, onBackgroundSoft, dynamic(inkSoft(), withAlpha(paper(), 0.72)))
WOBBLEFEN_TOKEN(DynamicColor, annotationOnBackground, dynamic(redInk(), withAlpha(paper(), 0.72)))
WOBBLEFEN_TOKEN(DynamicColor, success, dynamic(decimals(0.15f, 0.58f, 0.33f), decimals(0.38f, 0.78f, 0.55f)))
WOBBLEFEN_TOKEN(DynamicColor, warning, dynamic(decimals(0.78f, 0.50f, 0.10f), decimals(0.95f, 0.72f, 0.35f)))
WOBBLEFEN_TOKEN(DynamicColor, error, dynamic(decimals(0.80f, 0.22f, 0.20f), decimals(0.95f, 0.48f, 0.45f)))

#undef WOBBLEFEN_TOKEN

} // namespace wobblefen::RevizUvera
