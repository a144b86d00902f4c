#pragma once

#include "records/Mascot.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>

namespace wobblefen {

// One mascot pixel colour.
struct PixelRGB {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr PixelRGB hex(std::uint32_t rgb) {
        return {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
    }
    bool operator==(const PixelRGB&) const = default;
};

// Colour of each sprite grid character; a character without an entry is not drawn.
using MascotPalette = std::map<QChar, PixelRGB>;

// A recolouring of a mascot: its palette replaces the sprite's palette as a whole.
struct MascotColorScheme {
    QString id;
    QString displayName;
    MascotPalette palette;
    PixelRGB eyeColor;
    PixelRGB pawColor;

    bool operator==(const MascotColorScheme&) const = default;

    static const QList<MascotColorScheme>& mouseSchemes();
    static const QList<MascotColorScheme>& axolotlSchemes();
    // The mouse's first scheme, the settings' default.
    static const MascotColorScheme& original();

    // The axolotl list for the axolotl, the mouse list for every other kind; never empty.
    static const QList<MascotColorScheme>& schemes(Mascot mascot);
    // The scheme with exactly this id in the kind's list, else that list's first scheme.
    static MascotColorScheme forID(const QString& id, Mascot mascot);
    static MascotColorScheme forID(const QString& id) { return forID(id, Mascot::mouse); }
};

} // namespace wobblefen
