#pragma once

#include "ui/kit/DynamicColor.h"

#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace wobblefen {

// The look of the kit's buttons: heavy text on a rounded face with a 2-pixel ink border; a
// prominent button has a filled face resting on an ink slab that shows 2 pixels below it and that
// the face sinks onto while pressed. Disabled buttons are drawn at 0.45 opacity.
struct StampedButtonStyle {
    bool prominent = false;
    DynamicColor fill; // the face of a prominent button

    // How far the slab shows below the face; the button reserves it in its height.
    static constexpr qreal kSlabDepth = 2;
    static constexpr qreal kBorderWidth = 2;
    static constexpr qreal kDisabledOpacity = 0.45;
    static QMarginsF padding() { return {14, 5, 14, 5}; }
    static QFont font();

    // The whole button for a label of `labelSize`: padded face plus the slab's depth.
    static QSizeF size(QSizeF labelSize);

    // Paints into `bounds` (face plus slab depth). `fillColour` is `fill` resolved for the widget.
    void paint(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font, bool pressed,
               bool enabled, const QColor& fillColour) const;
};

} // namespace wobblefen
