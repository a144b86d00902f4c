#pragma once

#include "meetings/MeetingPauseReason.h"
#include "notes/NoteTakerState.h"

#include <optional>

namespace wobblefen {

// A snapshot of the note taker for the chat panel.
struct NoteTakerProgress {
    NoteTakerState state;
    double elapsedSeconds = 0; // recording time without pauses; never negative
    bool isStalled = false;
    bool isTabMismatched = false;
    bool isPaused = false;
    std::optional<MeetingPauseReason> pauseReason;

    bool operator==(const NoteTakerProgress&) const = default;
};

} // namespace wobblefen
