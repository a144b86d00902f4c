#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// Why a recording is paused; a closed window cannot be resumed.
enum class MeetingPauseReason { manual, contentIdle, windowClosed };

template <> struct EnumNames<MeetingPauseReason> {
    static constexpr std::array names{std::pair{MeetingPauseReason::manual, "manual"},
                                      std::pair{MeetingPauseReason::contentIdle, "contentIdle"},
                                      std::pair{MeetingPauseReason::windowClosed, "windowClosed"}};
};

inline bool isResumable(MeetingPauseReason reason) {
    return reason != MeetingPauseReason::windowClosed;
}

} // namespace wobblefen
