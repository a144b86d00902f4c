#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

namespace wobblefen {

// Where a memory note belongs. The case order is the listing order: the resident memory shows one
// section per category in this order.
enum class MemoryCategory { preferences, currentContext, goals, aspirations, history, misc, journeys };

template <> struct EnumNames<MemoryCategory> {
    static constexpr std::array names{
        std::pair{MemoryCategory::preferences, "preferences"},
        std::pair{MemoryCategory::currentContext, "currentContext"},
        std::pair{MemoryCategory::goals, "goals"},
        std::pair{MemoryCategory::aspirations, "aspirations"},
        std::pair{MemoryCategory::history, "history"},
        std::pair{MemoryCategory::misc, "misc"},
        std::pair{MemoryCategory::journeys, "journeys"},
    };
};

// The heading shown for a category, e.g. "Current Context".
QString displayName(MemoryCategory category);

// Every category, in listing order.
QList<MemoryCategory> allMemoryCategories();

} // namespace wobblefen
