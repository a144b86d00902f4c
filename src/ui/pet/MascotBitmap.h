#pragma once

#include "records/MascotSprite.h"

#include <QHashFunctions>
#include <QImage>
#include <QString>

namespace wobblefen {

enum class EyeStyle { normal, closed, wide, happy };

// Everything a sprite bitmap depends on; the view caches one image per key.
struct BitmapKey {
    QString sprite; // the sprite's id
    MascotGait gait = MascotGait::idle;
    EyeStyle eyeStyle = EyeStyle::normal;
    int dx = 0; // gaze, -1, 0 or 1 (y grows upward)
    int dy = 0;
    bool showGlasses = false;
    bool showLaptop = false; // always equal to showGlasses
    int pawFrame = 0;        // 0 or 1: which paw is down on the keyboard

    bool operator==(const BitmapKey&) const = default;
};

inline size_t qHash(const BitmapKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.sprite, int(key.gait), int(key.eyeStyle), key.dx, key.dy, key.showGlasses,
                      key.showLaptop, key.pawFrame);
}

// The figure as pixels: 16 x 8 (one pixel per cell), or 48 x 24 (three per cell) when the
// glasses and the laptop show, since the laptop is drawn finer than a cell. Unwritten pixels stay
// transparent; writes outside the image are dropped, never wrapped.
QImage renderMascotBitmap(const MascotSprite& sprite, const BitmapKey& key);

} // namespace wobblefen
