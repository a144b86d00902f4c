#pragma once

// Initial values of the meeting capture's idle-content monitor, until that type exists.
// Durations in seconds.

namespace wobblefen {

// The monitor a new MeetingCaptureService holds starts from these values.
struct ContentStopMonitorConstants {
    static constexpr double kPauseAfterSeconds = 45;
    static constexpr double kResumeAfterSeconds = 2;
    static constexpr float kRmsSilenceThreshold = 0.002f;
    static constexpr int kMotionHammingThreshold = 5;
};

} // namespace wobblefen
