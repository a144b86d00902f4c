#pragma once

#include "core/Json.h"
#include "records/VovCategory.h"

#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace wobblefen {

// What an accountability rule watches, and how many minutes of it are enough to fire.
struct RuleTrigger {
    enum class Kind {
        application, // the current frontmost-application session
        category,    // today's total time in one application category
    };

    Kind kind = Kind::application;
    // Application triggers: names matched as substrings of the application's name or window title,
    // identifiers compared for equality, domains matched in the window title (all ignoring case).
    QStringList applicationNames;
    QStringList bundleIdentifiers;
    QStringList domains;
    // Category triggers: the measured category; a category trigger without one never matches.
    std::optional<VovCategory> category;
    int thresholdMinutes = 0;

    bool operator==(const RuleTrigger&) const = default;

    // Strict: the three lists must be present even when empty.
    static RuleTrigger fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<RuleTrigger::Kind> {
    static constexpr std::array names{
        std::pair{RuleTrigger::Kind::application, "application"},
        std::pair{RuleTrigger::Kind::category, "category"},
    };
};

} // namespace wobblefen
