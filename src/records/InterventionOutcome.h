#pragma once

#include "core/Json.h"

namespace wobblefen {

// How the user answered a check-in.
enum class InterventionOutcome { accepted, dismissed, contextCorrected, snoozed, ignored };

template <> struct EnumNames<InterventionOutcome> {
    static constexpr std::array names{
        std::pair{InterventionOutcome::accepted, "accepted"},
        std::pair{InterventionOutcome::dismissed, "dismissed"},
        std::pair{InterventionOutcome::contextCorrected, "contextCorrected"},
        std::pair{InterventionOutcome::snoozed, "snoozed"},
        std::pair{InterventionOutcome::ignored, "ignored"},
    };
};

} // namespace wobblefen
