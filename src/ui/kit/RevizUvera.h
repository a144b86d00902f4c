#pragma once

#include "ui/kit/DynamicColor.h"

#include <QColor>

namespace wobblefen {

// The one closed set of colours and corner radii every screen draws with: paper on a desk that
// follows the window's light or dark appearance. Base colours are fixed; the two-sided ones are
// resolved for the appearance of the widget that draws them (see ThemeEnvironment).
namespace RevizUvera {

// A colour whose side is chosen each time it is resolved.
DynamicColor dynamic(const QColor& light, const QColor& dark);

// Base colours.
const QColor& paper();
const QColor& paperWhite();
const QColor& paperCream();
const QColor& ink();
const QColor& inkSoft();
const QColor& markerBlue();
const QColor& highlighter();
const QColor& highlighterHover();
const QColor& redInk();
const QColor& tape();
const QColor& stickyYellow();
const QColor& wall();

// Two-sided colours.
const DynamicColor& background();
const DynamicColor& surface();
const DynamicColor& surfaceAlt();
const DynamicColor& hairline();
const DynamicColor& onBackground();
const DynamicColor& onBackgroundSoft();
const DynamicColor& annotationOnBackground();
const DynamicColor& success();
const DynamicColor& warning();
const DynamicColor& error();

// Corner radii, in device-independent pixels.
inline constexpr qreal paperRadius = 3;
inline constexpr qreal cardRadius = 8;
inline constexpr qreal bubbleRadius = 14;
inline constexpr qreal fieldRadius = 6;
inline constexpr qreal bannerRadius = 8;

} // namespace RevizUvera

} // namespace wobblefen
