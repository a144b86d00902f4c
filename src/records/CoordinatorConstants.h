#pragma once

// Initial values of the coordinator's state that are plain numbers; its published records start
// from their own types' defaults (VovSettings(), the sync states, notRequested permissions, an
// idle notes progress).

namespace wobblefen {

struct VovCoordinatorConstants {
    // The librarian extracts memory after every this many chat turns.
    static constexpr int kExtractionIntervalTurns = 14;
};

} // namespace wobblefen
