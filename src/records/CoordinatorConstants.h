#pragma once

// Initial values of the coordinator's state; its other published records start from their own
// types' defaults (VovSettings(), the sync states, an idle notes progress).

#include "records/PermissionState.h"

namespace wobblefen {

struct VovCoordinatorConstants {
    // The librarian extracts memory after every this many chat turns.
    static constexpr int kExtractionIntervalTurns = 14;
    // calendarPermission and remindersPermission until the calendar store has been asked.
    static constexpr PermissionState kInitialPermission = PermissionState::notRequested;
};

} // namespace wobblefen
