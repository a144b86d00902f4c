#pragma once

#include "core/Json.h"

namespace wobblefen {

// Where a memory note came from.
enum class MemorySource {
    explicitUser,
    systemObserved,
    assistantConfirmed,
    librarianSynthesis,
    meetingNotes
};

template <> struct EnumNames<MemorySource> {
    static constexpr std::array names{
        std::pair{MemorySource::explicitUser, "explicitUser"},
        std::pair{MemorySource::systemObserved, "systemObserved"},
        std::pair{MemorySource::assistantConfirmed, "assistantConfirmed"},
        std::pair{MemorySource::librarianSynthesis, "librarianSynthesis"},
        std::pair{MemorySource::meetingNotes, "meetingNotes"},
    };
};

} // namespace wobblefen
