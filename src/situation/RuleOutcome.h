#pragma once

#include "situation/SuppressionReason.h"

#include <optional>
#include <variant>

namespace wobblefen {

// What evaluating one rule decided: fire, with the seconds that counted towards its threshold, or
// stay quiet for a reason.
struct RuleOutcome {
    struct Fire {
        double durationSeconds = 0;
        bool operator==(const Fire&) const = default;
    };
    struct Suppressed {
        SuppressionReason reason = SuppressionReason::noMatch;
        bool operator==(const Suppressed&) const = default;
    };

    std::variant<Fire, Suppressed> value;

    static RuleOutcome fire(double durationSeconds) { return RuleOutcome{Fire{durationSeconds}}; }
    static RuleOutcome suppressed(SuppressionReason reason) { return RuleOutcome{Suppressed{reason}}; }

    bool fires() const { return std::holds_alternative<Fire>(value); }
    // The matched seconds of a firing; nothing when suppressed.
    std::optional<double> durationSeconds() const {
        if (const auto* f = std::get_if<Fire>(&value))
            return f->durationSeconds;
        return std::nullopt;
    }
    // The reason of a suppression; nothing when the rule fires.
    std::optional<SuppressionReason> reason() const {
        if (const auto* s = std::get_if<Suppressed>(&value))
            return s->reason;
        return std::nullopt;
    }

    bool operator==(const RuleOutcome&) const = default;
};

} // namespace wobblefen
