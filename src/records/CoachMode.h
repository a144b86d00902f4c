#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <utility>

namespace wobblefen {

// What the user is doing; it changes how the companion behaves and which rules apply.
enum class CoachMode { openEnded, focus, studying, relaxing, exercising, doNotDisturb };

template <> struct EnumNames<CoachMode> {
    static constexpr std::array names{
        std::pair{CoachMode::openEnded, "openEnded"},   std::pair{CoachMode::focus, "focus"},
        std::pair{CoachMode::studying, "studying"},     std::pair{CoachMode::relaxing, "relaxing"},
        std::pair{CoachMode::exercising, "exercising"}, std::pair{CoachMode::doNotDisturb, "doNotDisturb"},
    };
};

// Shown to people and printed into prompts; files and tool arguments use the case name instead.
QString displayName(CoachMode mode);

} // namespace wobblefen
