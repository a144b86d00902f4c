#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// Why a rule did not fire. Rules are checked in another order than this one (see RuleEngine).
enum class SuppressionReason {
    observationPaused,
    doNotDisturbMode,
    ruleDisabled,
    modeExcluded,
    outsideTimeWindow,
    withinCooldown,
    alreadyFiredThisSession,
    belowThreshold,
    noMatch,
};

template <> struct EnumNames<SuppressionReason> {
    static constexpr std::array names{
        std::pair{SuppressionReason::observationPaused, "observationPaused"},
        std::pair{SuppressionReason::doNotDisturbMode, "doNotDisturbMode"},
        std::pair{SuppressionReason::ruleDisabled, "ruleDisabled"},
        std::pair{SuppressionReason::modeExcluded, "modeExcluded"},
        std::pair{SuppressionReason::outsideTimeWindow, "outsideTimeWindow"},
        std::pair{SuppressionReason::withinCooldown, "withinCooldown"},
        std::pair{SuppressionReason::alreadyFiredThisSession, "alreadyFiredThisSession"},
        std::pair{SuppressionReason::belowThreshold, "belowThreshold"},
        std::pair{SuppressionReason::noMatch, "noMatch"},
    };
};

} // namespace wobblefen
