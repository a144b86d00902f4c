#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// The state of a calendar or reminders permission. `checking`: the user agreed, and whether the
// store can be reached is not known yet; not shown as access, though a read may go ahead and find
// out for itself.
enum class PermissionState { notRequested, granted, denied, checking };

template <> struct EnumNames<PermissionState> {
    static constexpr std::array names{
        std::pair{PermissionState::notRequested, "notRequested"},
        std::pair{PermissionState::granted, "granted"},
        std::pair{PermissionState::denied, "denied"},
        std::pair{PermissionState::checking, "checking"},
    };
};

// Access that is granted wins; otherwise having asked before means the user said no.
PermissionState resolvePermissionState(bool granted, bool requestedBefore);

// Whether the store may be used: access granted, or agreed to and still being checked (the use
// itself then finds out whether the store answers).
inline bool mayUse(PermissionState state) {
    return state == PermissionState::granted || state == PermissionState::checking;
}

} // namespace wobblefen
