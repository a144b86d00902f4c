#pragma once

// Initial values of the meeting capture's planners and monitors. Durations in seconds.

namespace wobblefen {

struct ChunkPlannerConstants {
    static constexpr double kChunkSeconds = 1200;
    static constexpr double kOverlapSeconds = 30;
    static constexpr double kMinFinalChunkSeconds = 60;
};

struct FrameSamplingPolicyConstants {
    static constexpr double kCandidateInterval = 3;
    static constexpr double kMinKeepInterval = 10;
    static constexpr int kBaseHammingThreshold = 10;
    static constexpr int kMaxKeptPerWindow = 40;
    static constexpr double kWindowSeconds = 3600;
    static constexpr double kAdaptiveFactor = 1.5;
    static constexpr int kMaxRaises = 8;
};

// The monitor a new MeetingCaptureService holds starts from these same values.
struct ContentStopMonitorConstants {
    static constexpr double kPauseAfterSeconds = 45;
    static constexpr double kResumeAfterSeconds = 2;
    static constexpr float kRmsSilenceThreshold = 0.002f;
    static constexpr int kMotionHammingThreshold = 5;
};

} // namespace wobblefen
