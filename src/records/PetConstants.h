#pragma once

// Initial values of the desktop pet's windows and mascot view, for the pet area's types.

#include <QSize>

namespace wobblefen {

struct VovDelegateConstants {
    static constexpr QSize kBaseWinSize{180, 190};
    static constexpr double kChatCollapsedContentHeight = 34;
    static constexpr QSize kChatDefaultSize{480, 608};
    static constexpr QSize kChatMinSize{440, 420};
};

struct RurezViewConstants {
    // Seconds without activity before the mascot falls asleep.
    static constexpr double kSleepDelay = 300;
    // sizeScale, dockScale, dockSquashY, lastDockScale and lastDockSquashY all start here.
    static constexpr double kUnitScale = 1;
    // The pose a first transition starts from: upright, unscaled, not moved.
    static constexpr double kRestTilt = 0;
    static constexpr double kRestScaleX = 1;
    static constexpr double kRestScaleY = 1;
    static constexpr double kRestOffsetX = 0;
    static constexpr double kRestOffsetY = 0;
    // Fifteen half-width katakana, the ten digits, then = + * < >.
    static constexpr char16_t kRainGlyphs[] = u"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ0123456789=+*<>";
    // The view shows MascotSprite::tarvo() until the settings are first applied.
};

} // namespace wobblefen
