#pragma once

#include "core/Json.h"

namespace wobblefen {

// What sort of statement a memory note is.
enum class MemoryKind {
    fact,
    preference,
    goal,
    event,
    pattern,
    inference,
    correction,
    strategy,
    unresolvedIntent
};

template <> struct EnumNames<MemoryKind> {
    static constexpr std::array names{
        std::pair{MemoryKind::fact, "fact"},
        std::pair{MemoryKind::preference, "preference"},
        std::pair{MemoryKind::goal, "goal"},
        std::pair{MemoryKind::event, "event"},
        std::pair{MemoryKind::pattern, "pattern"},
        std::pair{MemoryKind::inference, "inference"},
        std::pair{MemoryKind::correction, "correction"},
        std::pair{MemoryKind::strategy, "strategy"},
        std::pair{MemoryKind::unresolvedIntent, "unresolvedIntent"},
    };
};

} // namespace wobblefen
