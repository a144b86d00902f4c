#pragma once

#include "meetings/MeetingPauseReason.h"

#include <QString>

namespace wobblefen {

// The state of a window recording. `reason` matters only when paused, `message` only when failed.
struct MeetingCaptureState {
    enum class Kind { paused, failed, idle, recording, stalled };

    Kind kind = Kind::idle;
    MeetingPauseReason reason = MeetingPauseReason::manual;
    QString message;

    static MeetingCaptureState idle() { return make(Kind::idle); }
    static MeetingCaptureState recording() { return make(Kind::recording); }
    static MeetingCaptureState stalled() { return make(Kind::stalled); }
    static MeetingCaptureState paused(MeetingPauseReason reason) {
        MeetingCaptureState state = make(Kind::paused);
        state.reason = reason;
        return state;
    }
    static MeetingCaptureState failed(QString message) {
        MeetingCaptureState state = make(Kind::failed);
        state.message = std::move(message);
        return state;
    }
    static MeetingCaptureState make(Kind kind) {
        MeetingCaptureState state;
        state.kind = kind;
        return state;
    }

    bool isPaused() const { return kind == Kind::paused; }
    bool isPaused(MeetingPauseReason r) const { return kind == Kind::paused && reason == r; }
    bool isRecordingOrStalled() const { return kind == Kind::recording || kind == Kind::stalled; }

    bool operator==(const MeetingCaptureState& other) const {
        if (kind != other.kind)
            return false;
        if (kind == Kind::paused)
            return reason == other.reason;
        if (kind == Kind::failed)
            return message == other.message;
        return true;
    }
};

} // namespace wobblefen
