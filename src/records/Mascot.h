#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// The mascot kinds. `tarvo` is the legacy crab: it still reads back but is never offered; `meme`
// shows memes instead of the pixel figure and borrows the mouse wherever a sprite is needed.
enum class Mascot { tarvo, mouse, axolotl, meme };

template <> struct EnumNames<Mascot> {
    static constexpr std::array names{
        std::pair{Mascot::tarvo, "tarvo"},
        std::pair{Mascot::mouse, "mouse"},
        std::pair{Mascot::axolotl, "axolotl"},
        std::pair{Mascot::meme, "meme"},
    };
};

// Stored as its case name (enumName / enumFromName, exact and case-sensitive).
QString displayName(Mascot mascot);
// What a stored mascot id shows: "axolotl" and "meme" as themselves, everything else as the mouse.
Mascot userFacingMascot(const QString& storedID);

} // namespace wobblefen
