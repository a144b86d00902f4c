#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// The state of a calendar or reminders permission.
enum class PermissionState { notRequested, granted, denied };

template <> struct EnumNames<PermissionState> {
    static constexpr std::array names{
        std::pair{PermissionState::notRequested, "notRequested"},
        std::pair{PermissionState::granted, "granted"},
        std::pair{PermissionState::denied, "denied"},
    };
};

// Access that is granted wins; otherwise having asked before means the user said no.
PermissionState resolvePermissionState(bool granted, bool requestedBefore);

} // namespace wobblefen
