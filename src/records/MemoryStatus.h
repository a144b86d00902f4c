#pragma once

#include "core/Json.h"

namespace wobblefen {

// Whether a memory note still holds.
enum class MemoryStatus { active, archived, superseded };

template <> struct EnumNames<MemoryStatus> {
    static constexpr std::array names{
        std::pair{MemoryStatus::active, "active"},
        std::pair{MemoryStatus::archived, "archived"},
        std::pair{MemoryStatus::superseded, "superseded"},
    };
};

} // namespace wobblefen
