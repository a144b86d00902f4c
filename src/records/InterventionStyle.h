#pragma once

#include "core/Json.h"

namespace wobblefen {

// The tone of a check-in. The case order is the order in which the styles are offered.
enum class InterventionStyle { gentle, direct, playful };

template <> struct EnumNames<InterventionStyle> {
    static constexpr std::array names{
        std::pair{InterventionStyle::gentle, "gentle"},
        std::pair{InterventionStyle::direct, "direct"},
        std::pair{InterventionStyle::playful, "playful"},
    };
};

} // namespace wobblefen
