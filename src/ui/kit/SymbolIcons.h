#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace wobblefen {

// The symbols the screens name ("xmark", "info.circle.fill", …), drawn from the desktop's icon
// theme where it has a fitting monochrome icon, else from the small SVGs in resources/icons.
// The one place that maps symbol names to icons.
namespace SymbolIcons {

// A null icon for a name the map does not know.
QIcon icon(const QString& symbolName);
// The symbol as a one-colour silhouette in `colour`, `size` device-independent pixels.
QPixmap tinted(const QString& symbolName, QSize size, const QColor& colour, qreal devicePixelRatio);

} // namespace SymbolIcons

} // namespace wobblefen
