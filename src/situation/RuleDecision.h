#pragma once

#include "records/AccountabilityRule.h"
#include "situation/RuleOutcome.h"

namespace wobblefen {

// One rule with what evaluating it decided.
struct RuleDecision {
    AccountabilityRule rule;
    RuleOutcome outcome;

    bool operator==(const RuleDecision&) const = default;
};

} // namespace wobblefen
