#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace wobblefen {

// The kit's fonts for the whole process: the stamp face Courier Prime and the handwriting face
// Dancing Script, from the resources' "fonts" folder or installed on the system, with fallbacks.
// The first font request registers the folder; nothing else needs to.
namespace DormFonts {

// Registers the fonts once per process; `overrideDir` replaces the resources folder. Later calls
// do nothing.
void registerFonts(const std::optional<QString>& overrideDir = std::nullopt);
bool handAvailable();
bool stampAvailable();
QFont stamp(qreal size, bool bold);
QFont hand(qreal size);

// The desktop's interface font at `size` pixels and `weight`; the kit's plain text is set in it.
QFont system(qreal size, QFont::Weight weight = QFont::Normal);

} // namespace DormFonts

} // namespace wobblefen
